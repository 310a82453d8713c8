#include "dataset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/json_depth.hpp"
#include "platform/path_text.hpp"

namespace poltrane {

std::string dataset_file_for(const std::string& root) {
  std::string beside = root + kDatasetFileName;
  struct stat st;
  if (::stat(beside.c_str(), &st) == 0) return beside;
  return platform::join_path(root, kDatasetFileName);
}

namespace {

bool read_whole_file(const std::string& path, std::string& out) {
  // Non-blocking open, no link followed and a regular-file test, so a FIFO,
  // device or link named like the description cannot hang or flood the run.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kMaxDatasetFileBytes)) {
    ::close(fd);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxDatasetFileBytes) {  // it grew while we read
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

nlohmann::json read_dataset_metadata(const std::string& root) {
  std::string text;
  if (!read_whole_file(dataset_file_for(root), text)) return nullptr;
  if (!platform::is_valid_utf8(text)) return nullptr;
  // A byte-order mark is no JSON white space.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return nullptr;
  if (platform::json_nesting_depth(text) > kMaxDatasetNesting) return nullptr;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return nullptr;
  return value;
}

}  // namespace poltrane
