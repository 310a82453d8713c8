// Installs the update a feed offers over the running program, as the
// updater plug-in does, and prints "installed" or the error.
// Arguments: FEED_URL PUBLIC_KEY CA_FILE RUNNING_VERSION.
#include <cstdio>

#include "shell/self_update.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: update_probe FEED_URL PUBLIC_KEY CA_FILE RUNNING_VERSION\n");
    return 2;
  }
  shell::update::Source source;
  source.endpoint = argv[1];
  source.public_key = argv[2];
  source.ca_file = argv[3];
  const auto found = shell::update::check(source, argv[4]);
  if (!found.release) {
    std::printf("no update: %s\n", found.error.c_str());
    return 0;
  }
  const auto err =
      shell::update::install(source, *found.release, shell::update::running_target(), {});
  std::printf("%s\n", err ? err->c_str() : "installed");
  return 0;
}
