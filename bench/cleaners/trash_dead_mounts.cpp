// Times the Trash card (get_trash_size) with N network shares that stopped
// answering (FUSE file systems of type fuse.sshfs whose server never reads),
// in a mount namespace of its own, against the probe limit:
//
//   trash_dead_mounts [N]    (root; N defaults to 12)
//
// The first call meets every share fresh; the second meets them left alone.
// Prints each call's time and its ratio to the limit. Ends with 77 where no
// FUSE file system can be mounted.
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cleanup/trash.hpp"
#include "platform/home_locator.hpp"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
  return 77;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 12;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "mounting FUSE file systems needs root\n");
    return 77;
  }
  if (::unshare(CLONE_NEWNS) != 0) return fail("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("mount /");
  char pattern[] = "/tmp/brenvik-dead-XXXXXX";
  if (!::mkdtemp(pattern)) return fail("mkdtemp");
  const std::string root = pattern;
  const std::string home = root + "/home";
  std::filesystem::create_directories(home + "/.local/share/Trash/files");
  std::filesystem::create_directories(home + "/.local/share/Trash/info");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  std::ofstream table(root + "/mountinfo");
  std::vector<std::pair<int, std::string>> dead;
  for (int i = 0; i < count; ++i) {
    const std::string dir = root + "/share" + std::to_string(i);
    std::filesystem::create_directories(dir);
    const int server = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (server < 0) return fail("/dev/fuse");
    const std::string options =
        "fd=" + std::to_string(server) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("dead", dir.c_str(), "fuse.sshfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      return fail("mount fuse.sshfs");
    }
    table << 400 + i << " 1 0:" << 300 + i << " / " << dir << " rw - fuse.sshfs dead rw\n";
    dead.emplace_back(server, dir);
  }
  table.close();
  {
    cleanup::ScopedMountTable scoped(root + "/mountinfo");
    const double limit_ms =
        std::chrono::duration<double, std::milli>(platform::kProbeLimit).count();
    for (const char* round : {"fresh", "left alone"}) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto size = cleanup::get_trash_size_blocking();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%d dead shares, %s: %.0f ms, %.2fx the %.0f ms limit%s\n", count, round, ms,
                  ms / limit_ms, limit_ms, size.ok() ? "" : " (failed)");
    }
  }
  // Closing a server's end aborts its connection: the helpers still waiting end.
  for (const auto& [server, dir] : dead) {
    ::close(server);
    ::umount2(dir.c_str(), MNT_DETACH);
  }
  std::filesystem::remove_all(root);
  return 0;
}
