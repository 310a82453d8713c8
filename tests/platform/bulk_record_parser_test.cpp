/*
 * Feeds hand-built byte buffers to the bulk record parser and checks the entries it yields. Rec
 * describes one record, its bytes() packs it, and parse() joins several into one buffer. Tests
 * that need a layout Rec cannot express patch the packed bytes afterwards. Two kinds of damage are
 * told apart: a bad record with a usable length is skipped, while an unusable length ends the
 * parse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bulk_reader.hpp"

namespace {

using platform::BulkEntry;
using platform::parse_bulk_records;

constexpr std::uint32_t kCmnError = 0x20000000;
constexpr std::uint32_t kCommon = 0x8200000B;  // returned set without the error bit

// Builds one record as the system packs it.
struct Rec {
  bool with_error = false;
  std::uint32_t error = 0;
  bool with_file_attrs = true;
  // The defaults give a 68-byte record: a 24-byte header, 36 bytes of fields, "a.txt" with its
  // NUL, and two bytes of padding.
  std::uint32_t dev = 7, type = 1, links = 1;
  std::uint64_t file_id = 42;
  std::int64_t alloc = 4096;
  std::string name = "a.txt";
  // Whether the name is followed by a NUL, which the stored name length then counts.
  bool nul = true;
  std::int32_t name_off_adjust = 0;
  // -1 means not forced, so that 0 remains usable as a forced length.
  std::int64_t override_len = -1;  // record length field, when forced
  std::size_t truncate_to = 0;     // cut the record's bytes (0: keep all)

  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> r;
    // Values are appended byte by byte in the machine's own order, without alignment gaps.
    auto put32 = [&](std::uint32_t v) {
      unsigned char b[4];
      std::memcpy(b, &v, 4);
      r.insert(r.end(), b, b + 4);
    };
    auto put64 = [&](std::uint64_t v) {
      unsigned char b[8];
      std::memcpy(b, &v, 8);
      r.insert(r.end(), b, b + 8);
    };
    put32(0);  // length, patched below
    put32(with_error ? (kCommon | kCmnError) : kCommon);
    put32(0);
    put32(0);
    put32(with_file_attrs ? 0x5 : 0);
    put32(0);
    if (with_error) put32(error);
    // Start of the fields, called B in the tests below: byte 24, or 28 when the error field comes
    // first.
    const std::size_t b = r.size();
    // Name reference 8, device 4, type 4 and file id 8 make 24 bytes; link count 4 and allocated
    // size 8 make 36.
    const std::size_t name_at = b + (with_file_attrs ? 36 : 24);
    // The offset counts from the name reference itself, not from the record's start. With file
    // attributes it is 36, which is byte 60 in a record without the error field.
    put32(static_cast<std::uint32_t>(static_cast<std::int32_t>(name_at - b) + name_off_adjust));
    put32(static_cast<std::uint32_t>(name.size() + (nul ? 1 : 0)));
    put32(dev);
    put32(type);
    put64(file_id);
    if (with_file_attrs) {
      put32(links);
      put64(static_cast<std::uint64_t>(alloc));
    }
    r.insert(r.end(), name.begin(), name.end());
    if (nul) r.push_back(0);
    while (r.size() % 4) r.push_back(0);
    if (truncate_to) r.resize(truncate_to);
    // The length includes the padding, since the next record begins right where this one ends.
    const std::uint32_t len = override_len >= 0 ? static_cast<std::uint32_t>(override_len)
                                                : static_cast<std::uint32_t>(r.size());
    std::memcpy(r.data(), &len, 4);
    return r;
  }
};

// A count of 0 stands for the number of records given, and a buffer_size of 0 for the exact size
// of their bytes.
std::vector<BulkEntry> parse(const std::vector<Rec>& recs, std::size_t count = 0,
                             std::size_t buffer_size = 0) {
  std::vector<unsigned char> buf;
  for (const auto& r : recs) {
    auto b = r.bytes();
    buf.insert(buf.end(), b.begin(), b.end());
  }
  if (buffer_size) buf.resize(buffer_size);
  std::vector<BulkEntry> out;
  parse_bulk_records(buf.data(), buf.size(), count ? count : recs.size(), out);
  return out;
}

TEST(BulkRecordParser, ReadsPlainRecordWithFileAttributes) {
  Rec r;
  r.links = 3;
  // In a record without the error field the size sits at byte 52, so this read is not 8-byte
  // aligned either.
  r.alloc = 1 << 20;
  auto out = parse({r});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "a.txt");
  EXPECT_EQ(out[0].file_id, 42u);
  EXPECT_EQ(out[0].alloc_size, 1 << 20);
  EXPECT_EQ(out[0].obj_type, 1u);
  EXPECT_EQ(out[0].dev_id, 7u);
  EXPECT_EQ(out[0].link_count, 3u);
  EXPECT_EQ(out[0].error, 0u);
}

TEST(BulkRecordParser, ErrorFieldShiftsTheRestAndUnalignedFieldsRead) {
  Rec r;
  r.with_error = true;
  r.error = 13;
  r.file_id = 0x1122334455667788ULL;  // at byte 44: not 8-byte aligned
  // Every byte differs, so a value read from a shifted position or with swapped halves cannot
  // match.
  r.alloc = 0x0102030405060708LL;
  auto out = parse({r});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].error, 13u);
  EXPECT_EQ(out[0].file_id, 0x1122334455667788ULL);
  EXPECT_EQ(out[0].alloc_size, 0x0102030405060708LL);
  EXPECT_EQ(out[0].name, "a.txt");
}

TEST(BulkRecordParser, FolderWithoutFileAttributesHasOneLinkAndNoSize) {
  Rec r;
  r.with_file_attrs = false;
  r.type = 2;
  r.name = "dir";
  auto out = parse({r});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].obj_type, 2u);
  // bytes() wrote neither field, so the 1 and the 0 are the parser's own defaults.
  EXPECT_EQ(out[0].link_count, 1u);
  EXPECT_EQ(out[0].alloc_size, 0);
}

TEST(BulkRecordParser, SkipsMalformedRecordsOneByOne) {
  struct Case {
    const char* what;
    Rec bad;
  };
  Rec short_rec;
  short_rec.override_len = 20;  // shorter than the fixed header
  short_rec.truncate_to = 20;
  Rec error_too_short;
  error_too_short.with_error = true;
  // The header fits, but the error field would end at byte 28.
  error_too_short.override_len = 24;
  error_too_short.truncate_to = 24;
  Rec no_file_id;
  // The file id would take bytes 40 to 47, so the record stops right before it.
  no_file_id.override_len = 40;  // ends before B + 24
  no_file_id.truncate_to = 40;
  Rec empty_name;
  empty_name.name = "";
  empty_name.nul = false;
  Rec name_outside;
  name_outside.name_off_adjust = 4096;  // points past the record
  const Case cases[] = {{"shorter than 24 bytes", short_rec},
                        {"error set but shorter than 28", error_too_short},
                        {"cannot hold the file id", no_file_id},
                        {"empty name", empty_name},
                        {"name outside the record", name_outside}};
  for (const auto& c : cases) {
    Rec good;
    good.name = "kept";
    // The good record comes second: it is found only if the parser steps over the bad one by its
    // length.
    auto out = parse({c.bad, good});
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].name, "kept") << c.what;
  }
}

TEST(BulkRecordParser, StopsAtZeroLengthOrRecordPastTheBuffer) {
  Rec zero;
  // A length of 0 gives no way to reach the next record, so the good one behind it is not read.
  zero.override_len = 0;
  Rec good;
  EXPECT_TRUE(parse({zero, good}).empty());

  Rec past;
  past.override_len = 4000;  // claims more than the buffer holds
  EXPECT_TRUE(parse({past, good}).empty());

  // Fewer than 4 bytes left: nothing is read past the buffer.
  const auto bytes = good.bytes();
  std::vector<unsigned char> buf(bytes.begin(), bytes.end());
  buf.push_back(9);
  buf.push_back(9);
  std::vector<BulkEntry> out;
  // The count promises two records, but the two spare bytes cannot hold a length field, so one is
  // reported.
  EXPECT_EQ(parse_bulk_records(buf.data(), buf.size(), 2, out), 1u);
}

TEST(BulkRecordParser, RecordWithoutRoomForAllocSizeReportsZero) {
  // A record that ends at B + 32: the link count fits, the size does not.
  // Its name sits in the last four bytes.
  Rec r;
  auto b = r.bytes();
  // In these 56 bytes the fields up to the file id end at 48 and the link count at 52, leaving
  // four bytes where the size needs eight.
  b.resize(24 + 32);
  const std::uint32_t len = static_cast<std::uint32_t>(b.size());
  std::memcpy(b.data(), &len, 4);
  const std::int32_t name_off = 28;  // the last four bytes, relative to B
  std::memcpy(b.data() + 24, &name_off, 4);
  const std::uint32_t name_len = 4;
  std::memcpy(b.data() + 28, &name_len, 4);
  std::memcpy(b.data() + 24 + 28, "zz\0\0", 4);
  std::vector<BulkEntry> out;
  parse_bulk_records(b.data(), b.size(), 1, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].alloc_size, 0);
  EXPECT_EQ(out[0].name, "zz");
}

TEST(BulkRecordParser, NameEndsAtNulAndInvalidBytesBecomeReplacement) {
  Rec r;
  // The explicit length keeps the embedded NUL; built from the literal alone, the string would end
  // at "ab".
  r.name = std::string("ab\0cd", 5);
  Rec bad;
  bad.name =
      "x\xff"
      "y";
  auto out = parse({r, bad});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "ab");
  EXPECT_EQ(out[1].name, "x\xEF\xBF\xBDy");
  // The name shown carries U+FFFD for the invalid byte, while bytes() still gives the name as
  // stored on disk.
  EXPECT_EQ(out[1].bytes(), "x\xffy");
}

TEST(BulkRecordParser, NameCutAtRecordEnd) {
  Rec r;
  r.name = "abcdef";
  r.nul = false;
  auto b = r.bytes();
  // Claim a longer name than the record holds.
  const std::uint32_t name_len = 100;
  // Byte 28 holds the name length, the second half of the name reference. The name starts at byte
  // 60 and the record ends at 68, so 100 reaches far past it.
  std::memcpy(b.data() + 24 + 4, &name_len, 4);
  std::vector<BulkEntry> out;
  parse_bulk_records(b.data(), b.size(), 1, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "abcdef");
}

}  // namespace
