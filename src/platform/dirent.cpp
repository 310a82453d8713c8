/*
 * Gives each thread one folder read buffer, reused by later calls.
 */
#include "platform/dirent.hpp"

#include <memory>

namespace platform {

char* dirent_buffer() {
  thread_local std::unique_ptr<char[]> buf(new char[kDirentBufferSize]());
  return buf.get();
}

}  // namespace platform
