// Build-time generator of the embedded front-end table: every file of the
// front end's build output, Brotli-compressed (quality 11, window 22), as a
// C++ source implementing assets::embedded(), plus the script hashes the
// content security policy needs. Each stream is decoded again and compared
// before anything is written, so a broken table never reaches the program.
//
// usage: embed_assets DIST_DIR OUT_CPP [PATH ...]
//   PATHs ("/icon.png", ...) come first in the table in the given order;
//   every other file follows in byte order of its path.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;  // URL path, "/assets/index.js"
  std::string plain;
  std::string compressed;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

BrotliEncoderMode mode_for(const std::string& path) {
  if (ends_with(path, ".woff2") || ends_with(path, ".woff")) return BROTLI_MODE_FONT;
  for (auto ext : {".html", ".js", ".css", ".svg", ".json", ".txt"}) {
    if (ends_with(path, ext)) return BROTLI_MODE_TEXT;
  }
  return BROTLI_MODE_GENERIC;
}

std::string compress(const std::string& path, const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, mode_for(path), plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli could not compress " + path);
  }
  out.resize(size);

  std::string check(plain.size(), '\0');
  std::size_t check_size = check.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()),
                              &check_size, reinterpret_cast<std::uint8_t*>(check.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      check_size != plain.size() || check != plain) {
    throw std::runtime_error("the Brotli stream of " + path + " does not decode to the file");
  }
  return out;
}

// "'sha256-<base64>'", a source of a policy's script-src.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// Hashes of the inline scripts of a page (script elements without src).
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> out;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    const auto tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    const auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    const std::string tag = lower.substr(pos, tag_end - pos);
    if (tag.find(" src=") == std::string::npos && tag.find("\tsrc=") == std::string::npos &&
        tag.find("\nsrc=") == std::string::npos) {
      out.push_back(sha256_source(html.substr(tag_end + 1, close - tag_end - 1)));
    }
    pos = close;
  }
  return out;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The bytes as adjacent string literals of hex escapes: every byte is
// escaped, so no escape can swallow the next character.
void write_bytes(std::ostream& out, const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  constexpr std::size_t per_line = 40;
  if (bytes.empty()) out << "    \"\"\n";
  for (std::size_t i = 0; i < bytes.size(); i += per_line) {
    out << "    \"";
    for (std::size_t j = i; j < std::min(bytes.size(), i + per_line); ++j) {
      const auto b = static_cast<unsigned char>(bytes[j]);
      out << "\\x" << hex[b >> 4] << hex[b & 15];
    }
    out << "\"\n";
  }
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 3) {
    std::cerr << "usage: embed_assets DIST_DIR OUT_CPP [PATH ...]\n";
    return 2;
  }
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  const fs::path dist = argv[1];
  const fs::path out_path = argv[2];
  std::vector<std::string> first(argv + 3, argv + argc);

  std::vector<Entry> entries;
  for (const auto& f : fs::recursive_directory_iterator(dist)) {
    if (!f.is_regular_file()) continue;
    Entry e;
    e.path = "/" + fs::relative(f.path(), dist).generic_string();
    e.plain = read_file(f.path());
    entries.push_back(std::move(e));
  }
  if (entries.empty()) throw std::runtime_error(dist.string() + " holds no files");
  auto rank = [&](const std::string& p) {
    auto it = std::find(first.begin(), first.end(), p);
    return static_cast<std::size_t>(it - first.begin());
  };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const auto ra = rank(a.path), rb = rank(b.path);
    return ra != rb ? ra < rb : a.path < b.path;
  });
  for (const auto& p : first) {
    if (std::none_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == p; })) {
      throw std::runtime_error("the build output lacks " + p);
    }
  }

  std::vector<std::string> all_pages;
  std::map<std::string, std::vector<std::string>> per_page;
  for (auto& e : entries) {
    e.compressed = compress(e.path, e.plain);
    if (ends_with(e.path, ".js")) all_pages.push_back(sha256_source(e.plain));
    if (ends_with(e.path, ".html")) per_page[e.path] = inline_script_hashes(e.plain);
  }

  std::ostringstream out;
  out << "// Generated by embed_assets from the front end's build output. Do not edit.\n"
         "#include \"context/embedded_assets.hpp\"\n\n"
         "namespace assets {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "// " << entries[i].path << ": " << entries[i].plain.size() << " bytes, "
        << entries[i].compressed.size() << " compressed\n";
    out << "constexpr char kData" << i << "[] =\n";
    write_bytes(out, entries[i].compressed);
    out << ";\n\n";
  }
  out << "constexpr EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "    {" << cpp_string(entries[i].path) << ", {kData" << i << ", sizeof kData" << i
        << " - 1}, " << entries[i].plain.size() << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "const EmbeddedAssets& embedded() {\n"
         "  static const EmbeddedAssets table{\n"
         "      std::span<const EmbeddedFile>(kFiles),\n"
         "      ScriptHashes{\n          {";
  for (std::size_t i = 0; i < all_pages.size(); ++i) {
    out << (i ? ", " : "") << cpp_string(all_pages[i]);
  }
  out << "},\n          {";
  bool first_page = true;
  for (const auto& [page, hashes] : per_page) {
    out << (first_page ? "" : ", ") << "{" << cpp_string(page) << ", {";
    for (std::size_t i = 0; i < hashes.size(); ++i) out << (i ? ", " : "") << cpp_string(hashes[i]);
    out << "}}";
    first_page = false;
  }
  out << "}}};\n  return table;\n}\n\n}  // namespace assets\n";

  // Write through a temporary file so an interrupted run leaves no half table.
  const fs::path tmp = out_path.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    if (!f) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, out_path);

  std::size_t plain = 0, packed = 0;
  for (const auto& e : entries) {
    plain += e.plain.size();
    packed += e.compressed.size();
  }
  std::cout << "embedded " << entries.size() << " front-end files: " << plain << " bytes, "
            << packed << " compressed\n";
  return 0;
} catch (const std::exception& e) {
  std::cerr << "embed_assets: " << e.what() << "\n";
  return 1;
}
