#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/bulk_reader.hpp"
#include "platform/data_parallel_pool.hpp"
#include "platform/dirent.hpp"
#include "platform/path_text.hpp"

namespace platform {

namespace {

std::uint32_t type_from_dirent(unsigned char t) {
  switch (t) {
    case DT_REG:
      return kTypeFile;
    case DT_DIR:
      return kTypeDir;
    case DT_LNK:
      return kTypeSymlink;
    case DT_BLK:
      return kTypeBlock;
    case DT_CHR:
      return kTypeChar;
    case DT_SOCK:
      return kTypeSocket;
    case DT_FIFO:
      return kTypeFifo;
    default:
      return 0;  // unknown: statx decides
  }
}

std::uint32_t type_from_mode(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return kTypeFile;
    case S_IFDIR:
      return kTypeDir;
    case S_IFLNK:
      return kTypeSymlink;
    case S_IFBLK:
      return kTypeBlock;
    case S_IFCHR:
      return kTypeChar;
    case S_IFSOCK:
      return kTypeSocket;
    case S_IFIFO:
      return kTypeFifo;
    default:
      return 0;
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Only entries that can carry a size or a device of their own need statx.
template <typename Entry>
bool needs_statx(const Entry& e) {
  return e.obj_type == kTypeFile || e.obj_type == kTypeDir || e.obj_type == 0;
}

const char* nul_name(const BulkEntry& e) {
  return (e.raw_name.empty() ? e.name : e.raw_name).c_str();
}
const char* nul_name(const BulkItem& e) {
  return e.raw.data();
}

template <typename Entry>
void fill_from_statx(int dirfd, Entry& e, std::uint64_t folder_dev) {
  if (!needs_statx(e)) {
    e.dev_id = folder_dev;
    return;
  }
  struct statx sx;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
  if (::statx(dirfd, nul_name(e), flags,
              STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_BLOCKS, &sx) != 0) {
    e.error = static_cast<std::uint32_t>(errno);
    e.dev_id = folder_dev;
    return;
  }
  e.dev_id = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  e.file_id = sx.stx_ino;
  const std::uint32_t t = type_from_mode(sx.stx_mode);
  if (t) e.obj_type = t;
  if (e.obj_type == kTypeFile) {
    e.link_count = sx.stx_nlink;
    e.alloc_size = static_cast<std::int64_t>(sx.stx_blocks * 512);
  } else {
    e.link_count = 1;
    e.alloc_size = 0;
  }
}

// Folders this large have their entries measured by several threads.
constexpr std::size_t kParallelStatxAbove = 2048;

}  // namespace

BulkRead read_dir_bulk(std::string_view path) {
  return read_dir_bulk_at(AT_FDCWD, path);
}

BulkRead read_dir_bulk_at(int dirfd, std::string_view name) {
  BulkRead out;
  if (name.find('\0') != std::string_view::npos) {
    out.error = EINVAL;
    return out;
  }
  const std::string cname(name);
  Fd fd(::openat(dirfd, cname.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    out.error = errno;
    return out;
  }
  return read_dir_bulk_fd(fd.get());
}

namespace {

// Lists of entries kept by each thread for its next reads: a list keeps its
// entries, and they keep their names' room, so that reading a folder
// allocates nothing once a thread has read a few. A thread may read a folder
// while reading another (a part's handler, or work the pool hands it while
// it waits), so each read takes a list of its own from the thread's stack.
constexpr std::size_t kKeptLists = 4;
constexpr std::size_t kKeptEntries = 1024;

class ThreadList {
 public:
  ThreadList() {
    if (!kept().empty()) {
      list_ = std::move(kept().back());
      kept().pop_back();
    }
  }
  ~ThreadList() {
    if (list_.capacity() <= kKeptEntries && kept().size() < kKeptLists) {
      kept().push_back(std::move(list_));
    }
  }
  ThreadList(const ThreadList&) = delete;
  ThreadList& operator=(const ThreadList&) = delete;
  std::vector<BulkEntry>& get() { return list_; }

 private:
  static std::vector<std::vector<BulkEntry>>& kept() {
    thread_local std::vector<std::vector<BulkEntry>> lists;
    return lists;
  }
  std::vector<BulkEntry> list_;
};

}  // namespace

int read_dir_bulk_parts(int dir, std::size_t part_size,
                        const std::function<void(std::span<BulkEntry>)>& part) {
  ThreadList kept;
  std::vector<BulkEntry>& entries = kept.get();
  std::size_t used = 0;  // entries[used..] are kept for reuse
  std::uint64_t folder_dev = 0;
  bool have_dev = false;
  // Measures the entries read so far and hands them over.
  const auto hand_over = [&] {
    if (used == 0) return;
    const std::span<BulkEntry> read(entries.data(), used);
    // Symbolic links and special files take the folder's own device.
    for (const auto& e : read) {
      if (!have_dev && !needs_statx(e)) {
        struct stat st;
        if (::fstat(dir, &st) == 0) folder_dev = st.st_dev;
        have_dev = true;
        break;
      }
    }
    if (used > kParallelStatxAbove) {
      parallel_chunks(used, 512, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) fill_from_statx(dir, read[i], folder_dev);
      });
    } else {
      for (auto& e : read) fill_from_statx(dir, e, folder_dev);
    }
    part(read);
    used = 0;
  };
  char* buf = dirent_buffer();
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, kBulkBufferSize);
    if (n < 0) return errno;
    if (n == 0) break;
    // Room for the whole buffer at once: growing entry by entry moved every
    // entry read so far several times.
    std::size_t count = 0;
    for (long off = 0; off < n; off += reinterpret_cast<LinuxDirent64*>(buf + off)->d_reclen) {
      ++count;
    }
    entries.reserve(used + count);
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      const char* nm = d->d_name;
      if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
      if (used == entries.size()) entries.emplace_back();
      BulkEntry& e = entries[used++];
      e = BulkEntry{std::move(e.name), std::move(e.raw_name)};
      const std::string_view raw(nm, std::strlen(nm));
      if (is_plain_text(raw)) {
        e.name.assign(raw);
        e.raw_name.clear();
      } else {
        e.name = lossy_utf8(raw);
        e.raw_name.assign(raw);
      }
      e.file_id = d->d_ino;
      e.obj_type = type_from_dirent(d->d_type);
    }
    // The buffer's names are copied: the part may read other folders.
    if (used >= part_size) hand_over();
  }
  hand_over();
  return 0;
}

namespace {

// True when no byte has its high bit set: such a name is its own path text.
bool is_ascii(std::string_view s) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    any |= w;
  }
  for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & 0x8080'8080'8080'8080ULL) == 0;
}

// Each read has a buffer of its own, so that a handler may read other
// folders on the same thread. 64 KiB hold about a thousand entries, more
// than most folders have.
constexpr std::size_t kItemBufferSize = 65'536;
constexpr std::size_t kLargeItemBufferSize = 262'144;
// A buffer of more entries (a large folder's) has them measured by several
// threads, in chunks small enough that every thread can take a share.
constexpr std::size_t kParallelItemsAbove = 256;
constexpr std::size_t kItemChunk = 128;

struct ItemRead {
  std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kItemBufferSize);
  std::size_t filled = 0;  // the most bytes one read wrote
  std::vector<BulkItem> items;
};

// Each thread keeps the read of its last small folder for the next one, so
// that most reads allocate nothing. Only a small one: what a thread keeps
// stays resident from scan to scan.
class ThreadItemRead {
 public:
  ThreadItemRead() : read_(std::move(kept())) {
    if (!read_) read_ = std::make_unique<ItemRead>();
  }
  ~ThreadItemRead() {
    if (read_->filled <= kKeptBytes && read_->items.capacity() <= kKeptItems && !kept()) {
      kept() = std::move(read_);
    }
  }
  ThreadItemRead(const ThreadItemRead&) = delete;
  ThreadItemRead& operator=(const ThreadItemRead&) = delete;
  ItemRead& get() { return *read_; }

 private:
  static constexpr std::size_t kKeptBytes = 16'384;
  static constexpr std::size_t kKeptItems = 256;
  static std::unique_ptr<ItemRead>& kept() {
    thread_local std::unique_ptr<ItemRead> read;
    return read;
  }
  std::unique_ptr<ItemRead> read_;
};

}  // namespace

int read_dir_bulk_items(int dir, const std::function<void(std::span<BulkItem>)>& part) {
  ThreadItemRead kept;
  char* buf = kept.get().buf.get();
  std::size_t buf_size = kItemBufferSize;
  // A folder that fills most of the buffer is large: the rest of it is read
  // into a larger one, so that fewer rounds of measuring wait on each other.
  std::unique_ptr<char[]> large;
  std::vector<BulkItem>& items = kept.get().items;
  std::uint64_t folder_dev = 0;
  bool have_dev = false;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, buf_size);
    if (n < 0) return errno;
    if (n == 0) break;
    kept.get().filled = std::max(kept.get().filled, static_cast<std::size_t>(n));
    std::size_t count = 0;
    for (long off = 0; off < n; off += reinterpret_cast<LinuxDirent64*>(buf + off)->d_reclen) {
      ++count;
    }
    items.clear();
    items.reserve(count);
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      const char* nm = d->d_name;
      if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
      BulkItem& e = items.emplace_back();
      e.raw = std::string_view(nm, std::strlen(nm));
      e.plain = is_ascii(e.raw) || is_plain_text(e.raw);
      e.file_id = d->d_ino;
      e.obj_type = type_from_dirent(d->d_type);
    }
    if (items.empty()) continue;
    // Symbolic links and special files take the folder's own device.
    if (!have_dev) {
      for (const auto& e : items) {
        if (!needs_statx(e)) {
          struct stat st;
          if (::fstat(dir, &st) == 0) folder_dev = st.st_dev;
          have_dev = true;
          break;
        }
      }
    }
    const std::span<BulkItem> read(items);
    if (read.size() > kParallelItemsAbove) {
      parallel_chunks(read.size(), kItemChunk, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) fill_from_statx(dir, read[i], folder_dev);
      });
    } else {
      for (auto& e : read) fill_from_statx(dir, e, folder_dev);
    }
    part(read);
    if (!large && static_cast<std::size_t>(n) > kItemBufferSize / 2) {
      large = std::make_unique_for_overwrite<char[]>(kLargeItemBufferSize);
      buf = large.get();
      buf_size = kLargeItemBufferSize;
    }
  }
  return 0;
}

BulkRead read_dir_bulk_fd(int dir) {
  BulkRead out;
  out.error = read_dir_bulk_parts(dir, SIZE_MAX, [&](std::span<BulkEntry> entries) {
    out.entries.insert(out.entries.end(), std::make_move_iterator(entries.begin()),
                       std::make_move_iterator(entries.end()));
  });
  if (out.error) out.entries.clear();
  return out;
}

}  // namespace platform
