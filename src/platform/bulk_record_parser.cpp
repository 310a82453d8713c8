// The record layout of macOS bulk attribute reads for our attribute request:
//   0  u32 record length (name bytes included)
//   4  5 x u32 returned attribute sets: common, volume, folder, file, fork
//   24 u32 per-entry error, only when the common set holds ATTR_CMN_ERROR
//   B  i32 name offset (relative to B) + u32 name length (NUL included)
//   B+8 u32 device, B+12 u32 object type, B+16 u64 file id
//   B+24 u32 link count, B+28 i64 allocated size: only with a file set
// with B = 28 when the error is present, else 24. Fields may be unaligned.
#include <cstring>

#include "platform/bulk_reader.hpp"
#include "platform/path_text.hpp"

namespace platform {

namespace {

constexpr std::uint32_t kAttrCmnError = 0x20000000;

template <typename T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::size_t parse_bulk_records(const unsigned char* buf, std::size_t size, std::size_t count,
                               std::vector<BulkEntry>& out) {
  std::size_t appended = 0;
  std::size_t off = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (off > size || size - off < 4) break;
    const unsigned char* rec = buf + off;
    const std::uint32_t len = load<std::uint32_t>(rec);
    if (len == 0 || len > size - off) break;
    off += len;
    if (len < 24) continue;
    const std::uint32_t common = load<std::uint32_t>(rec + 4);
    const std::uint32_t fileset = load<std::uint32_t>(rec + 16);
    std::uint32_t error = 0;
    std::size_t b = 24;
    if (common & kAttrCmnError) {
      if (len < 28) continue;
      error = load<std::uint32_t>(rec + 24);
      b = 28;
    }
    if (len < b + 24) continue;
    BulkEntry e;
    e.error = error;
    const std::int32_t name_off = load<std::int32_t>(rec + b);
    const std::uint32_t name_len = load<std::uint32_t>(rec + b + 4);
    e.dev_id = load<std::uint32_t>(rec + b + 8);
    e.obj_type = load<std::uint32_t>(rec + b + 12);
    e.file_id = load<std::uint64_t>(rec + b + 16);
    if (fileset == 0 || len < b + 28) {
      e.link_count = 1;
      e.alloc_size = 0;
    } else {
      e.link_count = load<std::uint32_t>(rec + b + 24);
      e.alloc_size = len >= b + 36 ? load<std::int64_t>(rec + b + 28) : 0;
    }
    // The name's range, cut at the record's end.
    const std::int64_t start = static_cast<std::int64_t>(b) + name_off;
    if (start < 0 || start >= static_cast<std::int64_t>(len)) continue;
    const std::size_t avail = len - static_cast<std::size_t>(start);
    const std::size_t n = name_len < avail ? name_len : avail;
    if (n == 0) continue;
    std::string_view raw(reinterpret_cast<const char*>(rec + start), n);
    if (const auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
    if (is_plain_text(raw)) {
      e.name.assign(raw);
    } else {
      e.name = lossy_utf8(raw);
      e.raw_name.assign(raw);
    }
    out.push_back(std::move(e));
    ++appended;
  }
  return appended;
}

}  // namespace platform
