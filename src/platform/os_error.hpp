// Operating-system error texts in the one form every message uses:
// "Permission denied (os error 13)".
#pragma once

#include <string>

namespace platform {

std::string os_error_text(int err);

}  // namespace platform
