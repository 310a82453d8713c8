// An Opener that hands a folder or URL to the desktop's default application
// through xdg-open, started with an argument vector and not waited for (it
// may run the file manager in the foreground); it is reaped in the background
// and a failure it reports then is logged. A failure to start is the reply.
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
