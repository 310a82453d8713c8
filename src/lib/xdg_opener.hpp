// An Opener that hands a folder or URL to the desktop's default application
// through xdg-open, started with an argument vector and waited for. The shell
// may use it where GIO cannot launch anything itself.
#pragma once

#include <optional>
#include <string>

#include "lib/app_handle.hpp"

namespace lib {

class XdgOpener : public Opener {
 public:
  // program: the opener to start, found on the search path.
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  std::optional<std::string> open(const std::string& path_or_url) override;

 private:
  std::string program_;
};

}  // namespace lib
