// Times each scan engine on a folder (warm cache), then the depth-3 reply
// (tree + JSON) and get_node_children of the largest folders, and prints the
// counts so that they can be compared with du/find. Peak memory of a run is
// measured from outside (/usr/bin/time -v), one engine per process.
//
//   scan_bench ROOT [engine: parallel|bulk-attrs|both] [runs]
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Resident memory now, from /proc/self/statm.
double resident_mb() {
  // The first two fields of statm are total and resident size in pages. A file that cannot be
  // opened or parsed gives 0. With 4096-byte pages, 2560 resident pages give 2560 * 4096 / 1048576
  // = 10.0.
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// Each round scans afresh, times the reply, then times get_node_children on the largest folders
// and prints two lines of figures. A failed scan ends the whole process with status 1, so later
// rounds and engines do not run.
void run(const std::string& root, const std::string& engine, int runs) {
  for (int i = 0; i < runs; ++i) {
    // Emptied outside the timed span, so the clearing is not charged to the scan.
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
    // SCAN_BENCH_DUMP=FILE: the reply and get_node_children of every folder
    // in it, to compare two builds byte for byte.
    if (const char* dump = std::getenv("SCAN_BENCH_DUMP"); dump && i == 0) {
      // The engine's name is appended so that a run of both engines keeps two dumps: FILE.parallel
      // and FILE.bulk-attrs.
      std::FILE* out = std::fopen((std::string(dump) + "." + engine).c_str(), "w");
      std::fprintf(out, "%s\n", json.c_str());
      std::vector<nlohmann::json> stack{nlohmann::json::parse(json)["tree"]};
      int visited = 0;
      // Depth first, last pushed child first. The limit of 3000 counts popped nodes, files
      // included, since it is raised before the is_dir test.
      while (!stack.empty() && visited++ < 3000) {
        nlohmann::json n = std::move(stack.back());
        stack.pop_back();
        if (!n["is_dir"].get<bool>()) continue;
        nlohmann::json args = {{"scanRoot", root}, {"nodePath", n["path"]}};
        lib::Payload payload = args;
        lib::ArgReader reader("get_node_children", payload);
        lib::AppHandle app;
        auto reply = lib::commands::get_node_children(reader, app);
        std::fprintf(out, "%s\n", reply.body.c_str());
        // A node without children reads as null here, and looping over null does nothing.
        for (auto& c : n["children"]) stack.push_back(c);
        for (auto& c : nlohmann::json::parse(reply.body)) stack.push_back(c);
      }
      std::fclose(out);
    }
    double reply_again_ms = 1e9;  // the same reply built again: data already in cache
    // The fastest of five builds is kept; 1e9 is just a start value that the first one replaces.
    for (int k = 0; k < 5; ++k) {
      const auto t = clock_type::now();
      (void)scanner::scan_reply_json(*r.data);
      reply_again_ms = std::min(reply_again_ms, ms_since(t));
    }

    // get_node_children of the folders with the most entries.
    std::vector<std::pair<std::size_t, cache::ScanData::FolderId>> big;
    const auto& data = *r.data;
    for (cache::ScanData::FolderId f = 0; f < data.folder_count(); ++f) {
      if (data.entry_count(f) > 0) big.emplace_back(data.entry_count(f), f);
    }
    // Only the five largest need ordering. The bound is cut to the list's size: with 3 folders the
    // sorted part ends at begin + 3, not past the end.
    std::partial_sort(big.begin(), big.begin() + std::min<std::size_t>(5, big.size()), big.end(),
                      [](auto& a, auto& b) { return a.first > b.first; });
    double worst_children_ms = 0;
    for (std::size_t k = 0; k < std::min<std::size_t>(5, big.size()); ++k) {
      nlohmann::json args = {{"scanRoot", root}, {"nodePath", data.key_text(big[k].second)}};
      lib::Payload payload = args;
      lib::ArgReader reader("get_node_children", payload);
      lib::AppHandle app;
      // Started after the arguments are built, so only the command itself is timed.
      const auto t2 = clock_type::now();
      auto reply = lib::commands::get_node_children(reader, app);
      worst_children_ms = std::max(worst_children_ms, ms_since(t2));
      // A body of "null" counts as a failure even when the reply is ok. The run goes on, and the
      // time taken still counts towards the maximum.
      if (!reply.ok || reply.body == "null") std::printf("get_node_children failed\n");
    }
    // The ratio uses the first reply, not the fastest repeat: 5 ms after a 500 ms scan prints
    // 0.0100. Resident memory is read while the scan result and the JSON text are still alive, so
    // both are in it.
    std::printf(
        "engine=%s run=%d scan_ms=%.1f reply_ms=%.2f reply_again_ms=%.2f reply_bytes=%zu "
        "reply_ratio=%.4f "
        "children_ms_max=%.2f (largest folder %zu entries) files_found=%llu dirs_found=%llu "
        "total_size=%llu large_files=%zu dir_sizes=%zu compute_dir_sizes_ms=%llu rss_mb=%.1f\n",
        engine.c_str(), i, scan_ms, reply_ms, reply_again_ms, json.size(), reply_ms / scan_ms,
        worst_children_ms, big.empty() ? 0 : big[0].first, (unsigned long long)r.data->files_found,
        (unsigned long long)r.data->dirs_found, (unsigned long long)r.data->total_size,
        r.data->large_files.size(), r.data->dir_size_count(),
        (unsigned long long)r.data->compute_dir_sizes_ms, resident_mb());
    // Where the bytes go: the layout's own parts, and what the allocator holds.
    const auto fp = r.data->footprint();
    // These figures cover the whole process's heap, not just the scan result, so they can exceed
    // the sum of the layout's parts.
    const auto mi = mallinfo2();
    // Files and folders together: 48,000,000 bytes over 1,000,000 entries print as 48.0.
    const double n = static_cast<double>(r.data->files_found + r.data->dirs_found);
    std::printf(
        "bytes_per_entry: names=%.1f entries=%.1f folders=%.1f table=%.1f | heap in use=%.1f "
        "free=%.1f mmapped=%.1f (MB: in use %.1f, free %.1f, mmapped %.1f)\n",
        fp.names / n, fp.entries / n, fp.folders / n, fp.table / n, mi.uordblks / n,
        mi.fordblks / n, mi.hblkhd / n, mi.uordblks / 1048576.0, mi.fordblks / 1048576.0,
        mi.hblkhd / 1048576.0);
    // Output to a pipe or file is buffered in blocks; the flush makes each round's lines appear as
    // it ends.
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
  // With "both", the parallel rounds all finish before the bulk-attrs rounds start.
  if (engine == "both" || engine == "parallel") run(root, "parallel", runs);
  if (engine == "both" || engine == "bulk-attrs") run(root, "bulk-attrs", runs);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in KiB, hence 1024. It is the peak of the whole process, so after "both"
  // it cannot be assigned to one engine.
  std::printf("peak_rss_mb=%.1f\n", ru.ru_maxrss / 1024.0);
  return 0;
}
