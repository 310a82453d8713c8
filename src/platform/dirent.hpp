// Raw folder reading with getdents64: the kernel's record layout and the one
// read buffer each thread owns.
//
// The buffer is shared by every reader on a thread, so a caller must finish
// with it (copy out what it needs) before calling anything that may read
// another folder on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// One record as getdents64 writes it; d_reclen leads to the next one.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Size of the per-thread read buffer.
inline constexpr std::size_t kDirentBufferSize = 262'144;

// The calling thread's buffer of kDirentBufferSize bytes, zero-filled at first
// use and freed when the thread ends.
char* dirent_buffer();

}  // namespace platform
