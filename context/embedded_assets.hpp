// The front end compiled into the program: a table of files, each stored as
// one Brotli stream under the URL path the web view asks for, and the script
// hash data the content security policy needs. The table itself is generated
// at build time (brenvik_assets); this header only describes it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

struct EmbeddedFile {
  std::string_view path;        // "/index.html"
  std::string_view compressed;  // Brotli, window 22
  std::size_t plain_size;
};

struct ScriptHashes {
  // Sources added to "script-src" for every HTML page ("'sha256-…'").
  std::vector<std::string> all_pages;
  // Inline-script hashes per page path.
  std::map<std::string, std::vector<std::string>> per_page;
};

struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  ScriptHashes hashes;

  // The entry for a URL path, falling back to path + ".html" and then to
  // "/index.html"; null only when the table has no page file at all.
  const EmbeddedFile* resolve(std::string_view path) const;
};

// The plain bytes of an entry; nullopt when the stream is corrupt.
std::optional<std::string> decompress(const EmbeddedFile& file);

// MIME type by the path's extension ("text/html", "application/javascript", …).
std::string_view mime_type(std::string_view path);

// Generated at build time by the front end's build (brenvik_assets).
const EmbeddedAssets& embedded();

}  // namespace assets
