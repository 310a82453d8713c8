/*
 * Lifts the soft limit on open descriptors to the hard one, which needs no privilege; a failing
 * call reports its errno as text.
 */
#include "platform/open_files_limit.hpp"

#include <sys/resource.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace platform {

std::optional<std::string> raise_open_files_limit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return os_error_text(errno);
  if (lim.rlim_cur == lim.rlim_max) return std::nullopt;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return os_error_text(errno);
  return std::nullopt;
}

}  // namespace platform
