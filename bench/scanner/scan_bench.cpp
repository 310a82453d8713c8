// Times each scan engine on a folder (warm cache), then the depth-3 reply
// (tree + JSON) and get_node_children of the largest folders, and prints the
// counts so that they can be compared with du/find. Peak memory of a run is
// measured from outside (/usr/bin/time -v), one engine per process.
//
//   scan_bench ROOT [engine: parallel|bulk-attrs|both] [runs]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cache/result_tree.hpp"
#include "cache/scan_cache.hpp"
#include "lib/app_handle.hpp"
#include "lib/args.hpp"
#include "lib/commands.hpp"
#include "lib/log.hpp"
#include "scanner/engines.hpp"
#include "scanner/scan_command.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

void run(const std::string& root, const std::string& engine, int runs) {
  for (int i = 0; i < runs; ++i) {
    cache::clear_scan_cache();
    const auto t0 = clock_type::now();
    auto r = engine == "bulk-attrs" ? macos_walker::scan_with_bulk_attrs(root, 64, {}, nullptr)
                                    : scanner::scan_with_parallel(root, 64, {}, nullptr);
    const double scan_ms = ms_since(t0);
    if (!r.ok()) {
      std::printf("%s: error: %s\n", engine.c_str(), r.error.c_str());
      std::exit(1);
    }
    const auto t1 = clock_type::now();
    const std::string json = scanner::scan_reply_json(*r.data);
    const double reply_ms = ms_since(t1);
    double reply_again_ms = 1e9;  // the same reply built again: data already in cache
    for (int k = 0; k < 5; ++k) {
      const auto t = clock_type::now();
      (void)scanner::scan_reply_json(*r.data);
      reply_again_ms = std::min(reply_again_ms, ms_since(t));
    }

    // get_node_children of the folders with the most entries.
    std::vector<std::pair<std::size_t, std::string>> big;
    for (const auto& [k, v] : r.data->children_map) big.emplace_back(v.size(), k);
    std::partial_sort(big.begin(), big.begin() + std::min<std::size_t>(5, big.size()), big.end(),
                      [](auto& a, auto& b) { return a.first > b.first; });
    double worst_children_ms = 0;
    for (std::size_t k = 0; k < std::min<std::size_t>(5, big.size()); ++k) {
      nlohmann::json args = {{"scanRoot", root}, {"nodePath", big[k].second}};
      lib::Payload payload = args;
      lib::ArgReader reader("get_node_children", payload);
      lib::AppHandle app;
      const auto t2 = clock_type::now();
      auto reply = lib::commands::get_node_children(reader, app);
      worst_children_ms = std::max(worst_children_ms, ms_since(t2));
      if (!reply.ok || reply.body == "null") std::printf("get_node_children failed\n");
    }
    std::printf(
        "engine=%s run=%d scan_ms=%.1f reply_ms=%.2f reply_again_ms=%.2f reply_bytes=%zu "
        "reply_ratio=%.4f "
        "children_ms_max=%.2f (largest folder %zu entries) files_found=%llu dirs_found=%llu "
        "total_size=%llu large_files=%zu dir_sizes=%zu compute_dir_sizes_ms=%llu\n",
        engine.c_str(), i, scan_ms, reply_ms, reply_again_ms, json.size(), reply_ms / scan_ms,
        worst_children_ms, big.empty() ? 0 : big[0].first, (unsigned long long)r.data->files_found,
        (unsigned long long)r.data->dirs_found, (unsigned long long)r.data->total_size,
        r.data->large_files.size(), r.data->dir_sizes.size(),
        (unsigned long long)r.data->compute_dir_sizes_ms);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_bench ROOT [parallel|bulk-attrs|both] [runs]\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string engine = argc > 2 ? argv[2] : "both";
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  // A fourth argument "log" prints the engines' own timing lines.
  if (argc > 4 && std::string(argv[4]) == "log") lib::log::install({lib::log::stdout_target()});
  if (engine == "both" || engine == "parallel") run(root, "parallel", runs);
  if (engine == "both" || engine == "bulk-attrs") run(root, "bulk-attrs", runs);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak_rss_mb=%.1f\n", ru.ru_maxrss / 1024.0);
  return 0;
}
