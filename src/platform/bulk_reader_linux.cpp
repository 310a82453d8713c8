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
#include "platform/file_facts.hpp"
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
bool needs_statx(const BulkItem& e) {
  return e.obj_type == kTypeFile || e.obj_type == kTypeDir || e.obj_type == 0;
}

void fill_from_statx(int dirfd, BulkItem& e, std::uint64_t folder_dev) {
  if (!needs_statx(e)) {
    e.dev_id = folder_dev;
    return;
  }
  struct statx sx;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
  if (::statx(dirfd, e.raw.data(), flags,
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
    e.alloc_size = static_cast<std::int64_t>(allocated_bytes(sx.stx_blocks));
  } else {
    e.link_count = 1;
    e.alloc_size = 0;
  }
}

}  // namespace

BulkRead read_dir_bulk(std::string_view path, ReadThreads threads) {
  return read_dir_bulk_at(AT_FDCWD, path, threads);
}

BulkRead read_dir_bulk_at(int dirfd, std::string_view name, ReadThreads threads) {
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
  return read_dir_bulk_fd(fd.get(), threads);
}

namespace {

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

int read_dir_bulk_items(int dir, const std::function<void(std::span<BulkItem>)>& part,
                        ReadThreads threads) {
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
      e.plain = is_plain_text(e.raw);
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
    if (threads == ReadThreads::Pool && read.size() > kParallelItemsAbove) {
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

BulkRead read_dir_bulk_fd(int dir, ReadThreads threads) {
  BulkRead out;
  out.error = read_dir_bulk_items(
      dir,
      [&](std::span<BulkItem> items) {
        out.entries.reserve(out.entries.size() + items.size());
        for (const auto& i : items) {
          BulkEntry& e = out.entries.emplace_back();
          if (i.plain) {
            e.name.assign(i.raw);
          } else {
            e.name = lossy_utf8(i.raw);
            e.raw_name.assign(i.raw);
          }
          e.file_id = i.file_id;
          e.alloc_size = i.alloc_size;
          e.obj_type = i.obj_type;
          e.dev_id = i.dev_id;
          e.link_count = i.link_count;
          e.error = i.error;
        }
      },
      threads);
  if (out.error) out.entries.clear();
  return out;
}

}  // namespace platform
