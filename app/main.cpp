// The desktop program: everything happens in lib::run, which never returns.
#include <cstdio>
#include <cstring>

#include "context/settings.hpp"
#include "platform/open_files_limit.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  // Answered before any window or toolkit starts: the updater starts a new
  // build this way before it installs it.
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("brenvik ", stdout);
    std::puts(lib::settings::kVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // A failure leaves the old limit; a walk that runs short still says so.
  (void)platform::raise_open_files_limit();
  lib::run();
}
