// The scan of a slow volume: a tree of FOLDERS folders (two small files in
// each) served by a FUSE server that answers every request DELAY_US late,
// scanned by scan_directory's work with each engine, beside the same tree on
// the local disk. Runs in a mount namespace of its own (root).
//
//   fuse_scan_bench [folders=3000] [delay_us=200] [runs=3]
//
// Prints one line per scan (engine, where, scan_ms, us_per_folder and the
// counts) and whether the counts of the volume and of the disk agree. On a
// FUSE root the bulk-attrs engine falls back to the parallel walk, as it
// does in the program. Ends with 77 where nothing can be mounted. run.py
// alternates two builds (before and after a change) and gives the ratios.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "cache/scan_cache.hpp"
#include "common/fuse_servers.hpp"
#include "scanner/scan_command.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

void put(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!::write(fd, "data", 4);
    ::close(fd);
  }
}

// FOLDERS folders in two levels (about the square root at the top).
void make_tree(const std::string& root, int folders) {
  if (std::filesystem::exists(root + "/done")) return;
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  int top = 1;
  while (top * top < folders) ++top;
  for (int i = 0, made = 0; made < folders; ++i) {
    const std::string t = root + "/t" + std::to_string(i);
    ::mkdir(t.c_str(), 0755);
    ++made;
    for (int j = 0; j + 1 < top && made < folders; ++j, ++made) {
      const std::string d = t + "/d" + std::to_string(j);
      ::mkdir(d.c_str(), 0755);
      put(d + "/a");
      put(d + "/b");
    }
    put(t + "/a");
    put(t + "/b");
  }
  put(root + "/done");
}

struct Counts {
  unsigned long long files = 0, dirs = 0, size = 0;
  bool operator==(const Counts&) const = default;
};

Counts scan(const std::string& root, const char* engine, const char* where, int folders) {
  cache::clear_scan_cache();
  const auto t0 = clock_type::now();
  auto r = scanner::scan_directory_blocking(root, 64, {}, std::string(engine), nullptr);
  const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
  if (!r.ok()) {
    std::printf("engine=%s where=%s error: %s\n", engine, where, r.error.c_str());
    std::exit(1);
  }
  const Counts c{r.data->files_found, r.data->dirs_found, r.data->total_size};
  std::printf("engine=%s where=%s scan_ms=%.1f us_per_folder=%.2f files=%llu dirs=%llu size=%llu\n",
              engine, where, ms, ms * 1000.0 / folders, c.files, c.dirs, c.size);
  std::fflush(stdout);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int delay_us = argc > 2 ? std::atoi(argv[2]) : 200;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (::geteuid() != 0 || !fuse_test::private_mount_namespace()) {
    std::fprintf(stderr, "needs root and a mount namespace of its own\n");
    return 77;
  }
  const char* work = std::getenv("WORK");
  const std::string base = work ? work : "/tmp/brenvik-bench";
  const std::string tree = base + "/fuse-scan-" + std::to_string(folders);
  const std::string point = base + "/fuse-scan-mount";
  make_tree(tree, folders);
  std::unique_ptr<fuse_test::FuseServer> server;
  try {
    server =
        fuse_test::FuseServer::tree(point, tree, {.delay = std::chrono::microseconds(delay_us)});
  } catch (const fuse_test::Unavailable& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 77;
  }
  std::printf("folders=%d delay_us=%d\n", folders, delay_us);
  bool agree = true;
  for (int i = 0; i < runs; ++i) {
    for (const char* engine : {"parallel", "bulk-attrs"}) {
      const Counts local = scan(tree, engine, "local", folders);
      const Counts fuse = scan(point, engine, "fuse", folders);
      agree = agree && local.files == fuse.files && local.dirs == fuse.dirs;
    }
  }
  std::printf("counts_agree=%s\n", agree ? "yes" : "no");
  server.reset();
  return agree ? 0 : 1;
}
