// poltrane: times the scan engines on a folder and writes a JSON report.
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.hpp"
#include "scanner/data_parallel_pool.hpp"
#include "scanner/poltranemark.hpp"

namespace {

// Brings up every worker of the data-parallel pool, so that the first timed
// run does not pay for starting threads. Each slot takes one task and waits,
// briefly, for the others to arrive; a pool that cannot fill every slot (a
// busy machine) gives up after a short while.
void start_pool_workers() {
  tbb::task_arena& pool = scanner::data_parallel_pool();
  const int slots = pool.max_concurrency();
  std::atomic<int> arrived{0};
  pool.execute([&] {
    tbb::parallel_for(
        0, slots,
        [&](int) {
          arrived.fetch_add(1);
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
          while (arrived.load() < slots && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
          }
        },
        tbb::static_partitioner());
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  poltrane::BenchEnv env = poltrane::default_env(scanner::run_poltranemark);
  env.before_runs = start_pool_workers;
  return poltrane::bench_main(args, env);
}
