// Reading one folder in bulk: every entry with its name, file id, allocated
// size, object type, device and link count, in the order the file system
// returns them ("." and ".." never appear).
//
// On Linux a folder costs one open, getdents64 calls into a buffer of the
// read's own (64 KiB, then 256 KiB for a large folder), one statx per regular file, folder or entry
// of unknown type (never following links or triggering automounts), and one close. Symbolic links
// and other special files need no statx: they report size 0 and link count 1, like folders. A read
// that fails part-way returns its error and no entries; a failed statx only marks its entry's
// `error`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_text.hpp"

namespace platform {

// Object types as the bulk read reports them.
inline constexpr std::uint32_t kTypeFile = 1;
inline constexpr std::uint32_t kTypeDir = 2;
inline constexpr std::uint32_t kTypeBlock = 3;
inline constexpr std::uint32_t kTypeChar = 4;
inline constexpr std::uint32_t kTypeSymlink = 5;
inline constexpr std::uint32_t kTypeSocket = 6;
inline constexpr std::uint32_t kTypeFifo = 7;

struct BulkEntry {
  std::string name;      // lossy UTF-8 text of the name
  std::string raw_name;  // the name's bytes when they are not plain text, else empty
  std::uint64_t file_id = 0;
  std::int64_t alloc_size = 0;
  std::uint32_t obj_type = 0;
  std::uint64_t dev_id = 0;  // Linux device numbers do not fit 32 bits
  std::uint32_t link_count = 1;
  std::uint32_t error = 0;  // errno of a failed statx, else 0

  // The name as the file system spells it, for building paths to open.
  std::string_view bytes() const { return raw_name.empty() ? name : raw_name; }
  // The name as path text, the form scan keys are built from.
  std::string key_name() const { return raw_name.empty() ? name : path_text(raw_name); }
};

struct BulkRead {
  std::vector<BulkEntry> entries;
  int error = 0;  // errno; entries is empty when set
  bool ok() const { return error == 0; }
};

// Where a large folder's entries are measured: on the data-parallel pool, or
// all on the calling thread (a read on a volume that may stop answering runs
// on a gate worker, and must never make a pool thread wait with it).
enum class ReadThreads { Pool, Caller };

// Reads the folder at `path` completely. A path holding a NUL byte fails with
// EINVAL before anything is opened.
BulkRead read_dir_bulk(std::string_view path, ReadThreads threads = ReadThreads::Pool);
// Same, relative to an open folder descriptor (AT_FDCWD for plain paths). The
// descriptor `dirfd` is not closed.
BulkRead read_dir_bulk_at(int dirfd, std::string_view name,
                          ReadThreads threads = ReadThreads::Pool);
// Reads the freshly opened folder `fd`; the descriptor stays open.
BulkRead read_dir_bulk_fd(int fd, ReadThreads threads = ReadThreads::Pool);

// An entry as read_dir_bulk_items hands it over: the fields of BulkEntry,
// its name left in the read's own buffer instead of copied.
struct BulkItem {
  std::string_view raw;  // the name's bytes, followed by a NUL in the buffer
  bool plain = true;     // the bytes are their own path text (is_plain_text)
  std::uint32_t obj_type = 0;
  std::uint64_t file_id = 0;
  std::int64_t alloc_size = 0;
  std::uint64_t dev_id = 0;
  std::uint32_t link_count = 1;
  std::uint32_t error = 0;
};

// Reads the freshly opened folder `fd` without a copy of each name, handing
// the entries over in parts as they are read, so that a very large folder is
// never held whole: a part is the entries of one buffer the folder was read
// into, and their names stay good until `part` returns (each read has a
// buffer of its own, so `part` may read other folders). Returns 0, or the
// errno that stopped the read; parts handed over before a failure stay
// handed over. The descriptor stays open.
int read_dir_bulk_items(int fd, const std::function<void(std::span<BulkItem>)>& part,
                        ReadThreads threads = ReadThreads::Pool);

// True where the volume holding `path` is a local disk file system that the
// reader serves (ext2/3/4, xfs, btrfs, f2fs, bcachefs, tmpfs, overlay, hfs,
// hfsplus, apfs), judged by the type name in the mount table.
bool supports_bulk_attrs(const std::string& path);
// The rule itself, by file system type name.
bool is_bulk_fs_type(std::string_view fs_type);
// The type name of the mount that holds `path` ("" when unknown).
std::string fs_type_of(const std::string& path);

}  // namespace platform
