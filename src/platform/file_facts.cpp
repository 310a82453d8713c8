/*
 * Compares paths by their components alone and reads small regular files whole, checking the size
 * limit both before and during the read.
 */
#include "platform/file_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/path_text.hpp"

namespace platform {

bool lies_within_dir(std::string_view dir, std::string_view path) {
  const auto dc = path_components(dir);
  const auto pc = path_components(path);
  // The size test comes first because std::equal takes its length from dc and would run past a
  // shorter pc.
  return pc.size() >= dc.size() && std::equal(dc.begin(), dc.end(), pc.begin());
}

std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer; with it the open returns and
  // the S_ISREG test rejects the pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > max_bytes) {
    return std::nullopt;
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // The file grew while being read.
    if (data.size() > max_bytes) return std::nullopt;
  }
  return data;
}

}  // namespace platform
