// poltrane with a scripted run function, for tests of the command line.
// POLTRANE_FAKE_RUNS lists one item per run, separated by ",": a number of
// milliseconds, or "!" and an error text. Runs past the list take 0 ms.
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_main.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> script;
  if (const char* s = std::getenv("POLTRANE_FAKE_RUNS")) {
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');) script.push_back(item);
  }
  auto next = std::make_shared<std::size_t>(0);
  auto run = [script, next](const std::string&, std::uint64_t, const std::vector<std::string>&,
                            const std::string& engine) -> scanner::BenchmarkOutcome {
    const std::string item = *next < script.size() ? script[(*next)++] : "0";
    if (!item.empty() && item.front() == '!') return item.substr(1);
    scanner::BenchmarkResult r;
    r.engine = engine;
    r.elapsed_ms = std::stoull(item);
    r.files_found = 1200;
    r.dirs_found = 140;
    r.total_size = 4915200;
    r.compute_dir_sizes_ms = 3;
    r.large_files_count = 1;
    return r;
  };
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return poltrane::bench_main(args, poltrane::default_env(run));
}
