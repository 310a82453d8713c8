// What the gate costs a scan of a remote volume: a FUSE tree that answers
// each request after a fixed delay (a slow network volume) is scanned by the
// parallel engine through the gate and with direct reads, alternated in
// every round. Prints the geometric mean and median of the per-round ratios
// (gate / direct) and the cost per folder. Needs root (the tree is mounted in
// a private mount namespace of this process).
//
//   gate_cost [folders=200] [files per folder=10] [delay us=100] [rounds=7]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cache/scan_cache.hpp"
#include "common/fuse_servers.hpp"
#include "common/temp_dir.hpp"
#include "scanner/engines.hpp"
#include "walk/scan_gate.hpp"

namespace {

int arg(int argc, char** argv, int i, int fallback) {
  return argc > i ? std::atoi(argv[i]) : fallback;
}

void put(const std::string& path) {
  if (std::FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs("data", f);
    std::fclose(f);
  }
}

double scan_ms(const std::string& root, bool direct, std::uint64_t& files) {
  walk::testing::set_direct_reads(direct);
  cache::clear_scan_cache();
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = scanner::scan_with_parallel(root, 64, {}, nullptr);
  const auto t1 = std::chrono::steady_clock::now();
  walk::testing::set_direct_reads(false);
  files = r.ok() ? r.data->files_found : 0;
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = arg(argc, argv, 1, 200);
  const int files = arg(argc, argv, 2, 10);
  const int delay_us = arg(argc, argv, 3, 100);
  const int rounds = arg(argc, argv, 4, 7);
  if (!fuse_test::private_mount_namespace()) {
    std::fprintf(stderr, "gate_cost: no private mount namespace (run as root)\n");
    return 2;
  }
  test_common::TempDir t;
  for (int d = 0; d < folders; ++d) {
    const std::string dir = t / ("back/d" + std::to_string(d));
    std::filesystem::create_directories(dir);
    for (int f = 0; f < files; ++f) put(dir + "/f" + std::to_string(f));
  }
  std::unique_ptr<fuse_test::FuseServer> server;
  try {
    server = fuse_test::FuseServer::tree(t / "vol", t / "back",
                                         {.delay = std::chrono::microseconds(delay_us)});
  } catch (const fuse_test::Unavailable& e) {
    std::fprintf(stderr, "gate_cost: %s\n", e.what());
    return 2;
  }
  const std::string root = t / "vol";
  std::uint64_t found = 0;
  scan_ms(root, false, found);  // warm: the pool's threads, the gate's workers
  std::vector<double> ratios, gated_ms, direct_ms;
  for (int r = 0; r < rounds; ++r) {
    std::uint64_t a = 0, b = 0;
    const double g = scan_ms(root, false, a);
    const double d = scan_ms(root, true, b);
    if (a != b || a != static_cast<std::uint64_t>(folders) * files) {
      std::fprintf(stderr, "gate_cost: the scans disagree (%llu, %llu files)\n",
                   static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
      return 1;
    }
    gated_ms.push_back(g);
    direct_ms.push_back(d);
    ratios.push_back(g / d);
    std::printf("round=%d gate_ms=%.1f direct_ms=%.1f ratio=%.3f\n", r, g, d, g / d);
  }
  double log_sum = 0;
  for (double x : ratios) log_sum += std::log(x);
  std::sort(ratios.begin(), ratios.end());
  std::sort(gated_ms.begin(), gated_ms.end());
  std::sort(direct_ms.begin(), direct_ms.end());
  const double per_folder_us =
      (gated_ms[gated_ms.size() / 2] - direct_ms[direct_ms.size() / 2]) * 1000.0 / (folders + 1);
  std::printf(
      "folders=%d files=%d delay_us=%d gate/direct geomean=%.3f median=%.3f "
      "per_folder_us=%.1f\n",
      folders, files, delay_us, std::exp(log_sum / static_cast<double>(rounds)),
      ratios[ratios.size() / 2], per_folder_us);
  return 0;
}
