#include "shell/icns.hpp"

#include <algorithm>
#include <cstdint>

namespace shell {

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

std::uint32_t be32(std::string_view s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) |
         (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

}  // namespace

std::optional<std::string> icns_png(std::string_view icns, unsigned max_side) {
  if (icns.size() < 8 || icns.substr(0, 4) != "icns") return std::nullopt;
  // The header's length wins when the file has trailing bytes; a file cut
  // short is read as far as it goes.
  const std::size_t end = std::min<std::size_t>(icns.size(), be32(icns, 4));
  std::string_view best;
  unsigned best_side = 0;
  for (std::size_t at = 8; at + 8 <= end;) {
    const std::uint32_t len = be32(icns, at + 4);
    if (len < 8 || len > end - at) break;
    const std::string_view data = icns.substr(at + 8, len - 8);
    // A PNG starts with its signature and the IHDR chunk: width, height.
    if (data.size() >= 24 && data.substr(0, 8) == kPngSignature && data.substr(12, 4) == "IHDR") {
      const unsigned side = std::max(be32(data, 16), be32(data, 20));
      if (side <= max_side && side > best_side) {
        best = data;
        best_side = side;
      }
    }
    at += len;
  }
  if (best.empty()) return std::nullopt;
  return std::string(best);
}

std::string_view image_mime(std::string_view bytes) {
  if (bytes.substr(0, 8) == kPngSignature) return "image/png";
  if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") return "image/gif";
  return {};
}

}  // namespace shell
