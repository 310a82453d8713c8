/*
 * Finds the table entry for a URL path, expands its Brotli stream and picks a MIME type from a
 * path's ending. The functions share no state. The path of the entry found can differ from the one
 * asked for: "/" has no extension, yet it resolves to "/index.html".
 */
#include "context/embedded_assets.hpp"

#include <brotli/decode.h>

namespace assets {

const EmbeddedFile* EmbeddedAssets::resolve(std::string_view path) const {
  auto find = [this](std::string_view p) -> const EmbeddedFile* {
    for (const auto& f : files) {
      if (f.path == p) return &f;
    }
    return nullptr;
  };
  if (const auto* f = find(path)) return f;
  // "/index" matches here as "/index.html". The joined string is a temporary, but the returned
  // pointer refers to the table entry.
  if (const auto* f = find(std::string(path) + ".html")) return f;
  return find("/index.html");
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.plain_size, '\0');
  std::size_t size = out.size();
  const auto rc = BrotliDecoderDecompress(
      file.compressed.size(), reinterpret_cast<const std::uint8_t*>(file.compressed.data()), &size,
      reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream shorter than plain_size still decodes successfully, so the size is checked too.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != file.plain_size) return std::nullopt;
  return out;
}

std::string_view mime_type(std::string_view path) {
  struct Kind {
    std::string_view ext, mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".ico", "image/x-icon"},      {".woff2", "font/woff2"},   {".woff", "font/woff"},
      {".json", "application/json"}, {".txt", "text/plain"},     {".wasm", "application/wasm"},
  };
  for (const auto& k : kinds) {
    // The length test comes first because substr throws when its start wraps past the end.
    if (path.size() >= k.ext.size() && path.substr(path.size() - k.ext.size()) == k.ext) {
      return k.mime;
    }
  }
  return "application/octet-stream";
}

}  // namespace assets
