// Times the cleaners' folder sizing and the junk scan, warm, in process.
//
//   cleaners_bench size ROOT [runs]   compute_dir_size_accurate(ROOT)
//   cleaners_bench junk [runs]        scan_cleanable_items of $HOME, reply included
//   cleaners_bench clear DIR          empties DIR as a permanent clean does, once
//
// Prints one "run N: X ms" line per run, then the result: the byte total, or
// the reply's JSON.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "cleanup/dir_size.hpp"
#include "cleanup/junk_scan.hpp"
#include "platform/removal_batch.hpp"
#include "platform/safe_removal.hpp"
#include "platform/unique_fd.hpp"

namespace {

template <typename F>
void timed(int runs, F&& f) {
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("run %d: %.1f ms\n", i + 1, ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "size") == 0) {
    const std::string root = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    std::uint64_t total = 0;
    timed(runs, [&] { total = cleanup::compute_dir_size_accurate(root); });
    std::printf("bytes %llu\n", static_cast<unsigned long long>(total));
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "junk") == 0) {
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string reply;
    std::string error;
    timed(runs, [&] {
      auto r = cleanup::scan_cleanable_items_blocking();
      if (r.ok()) {
        reply = cleanup::category_list_to_json(*r.value);
      } else {
        error = r.error;
      }
    });
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", reply.c_str());
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "clear") == 0) {
    std::optional<std::string> error;
    timed(1, [&] {
      platform::UniqueFd dir(::open(argv[2], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir.valid()) {
        error = platform::read_message(argv[2], errno);
        return;
      }
      const int err = platform::empty_folder(
          dir.get(), argv[2], [&](const std::string&, const platform::EntryRemoval& one) {
            if (one.left && !error) error = platform::left_message(*one.left);
          });
      if (err) error = platform::read_message(argv[2], err);
    });
    if (error) {
      std::fprintf(stderr, "%s\n", error->c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: %s size ROOT [runs] | junk [runs] | clear DIR\n", argv[0]);
  return 2;
}
