// Times the whole `scan_dev_projects` command on a folder (warm cache): the
// search, the parallel measuring, grouping and the JSON reply. Prints one
// line per run and, for the comparison with npkill, a JSON file of every
// node_modules artefact with its size.
//
//   projects_bench ROOT [runs] [OUT.json]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "developer/project_search.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [runs] [OUT.json]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string reply;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    reply = developer::dev_project_list_to_json(developer::scan_dev_projects_blocking({root}));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("run %d: %.1f ms\n", i + 1, ms);
  }
  const auto j = nlohmann::json::parse(reply);
  std::size_t artefacts = 0;
  nlohmann::json node = nlohmann::json::array();
  for (const auto& p : j["projects"]) {
    for (const auto& a : p["artifacts"]) {
      ++artefacts;
      if (a["artifact_type"] == "node_modules")
        node.push_back({{"path", a["path"]}, {"size", a["size"]}});
    }
  }
  std::printf("projects %zu, artefacts %zu, total_reclaimable %llu, dirs_scanned %llu\n",
              j["projects"].size(), artefacts,
              static_cast<unsigned long long>(j["total_reclaimable"].get<std::uint64_t>()),
              static_cast<unsigned long long>(j["dirs_scanned"].get<std::uint64_t>()));
  if (argc > 3) std::ofstream(argv[3]) << node.dump() << "\n";
  return 0;
}
