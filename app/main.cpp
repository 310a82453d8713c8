// The desktop program: everything happens in lib::run, which never returns.
#include "platform/open_files_limit.hpp"
#include "run.hpp"

int main() {
  // A failure leaves the old limit; a walk that runs short still says so.
  (void)platform::raise_open_files_limit();
  lib::run();
}
