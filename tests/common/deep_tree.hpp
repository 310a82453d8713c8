// A chain of nested folders deeper than any path may be long: built and
// checked through descriptors, one level at a time.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace test_common {

// Makes `levels` folders "d" one inside the other below `top` (which must
// exist), with a file of `file_bytes` bytes in the deepest one.
inline void make_deep_tree(const std::string& top, int levels, std::size_t file_bytes = 4096) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + top);
  for (int i = 0; i < levels; ++i) {
    if (::mkdirat(fd, "d", 0755) != 0) throw std::runtime_error("mkdirat failed");
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (next < 0) throw std::runtime_error("openat failed");
    fd = next;
  }
  const int file = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const std::string data(file_bytes, 'x');
  const bool ok =
      file >= 0 && ::write(file, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  if (file >= 0) ::close(file);
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write the deepest file");
}

}  // namespace test_common
