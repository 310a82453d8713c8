// poltrane: times the scan engines on a folder and writes a JSON report.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.hpp"
#include "platform/data_parallel_pool.hpp"
#include "platform/open_files_limit.hpp"
#include "scanner/poltranemark.hpp"

namespace {

// Brings up every worker of the data-parallel pool, so that the first timed
// run does not pay for starting threads. Each slot takes one chunk and waits
// for the others to arrive; on a machine too busy to fill every slot it gives
// up after a short while.
void start_pool_workers() {
  const auto slots = static_cast<std::size_t>(platform::data_parallel_pool().max_concurrency());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  std::atomic<std::size_t> arrived{0};
  platform::parallel_chunks(slots, 1, [&](std::size_t, std::size_t) {
    arrived.fetch_add(1);
    while (arrived.load() < slots && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  // A failure leaves the old limit; a walk that runs short still says so.
  (void)platform::raise_open_files_limit();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  poltrane::BenchEnv env = poltrane::default_env(scanner::run_poltranemark);
  env.before_runs = start_pool_workers;
  return poltrane::bench_main(args, env);
}
