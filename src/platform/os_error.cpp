#include "platform/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace platform {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

}  // namespace platform
