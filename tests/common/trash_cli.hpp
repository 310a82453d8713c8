// trash-cli, another program that reads and writes the freedesktop Trash
// layout: the tests ask it what was trashed and have it put items back.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process_runner.hpp"

namespace test_common {

inline bool trash_cli_installed() {
  return platform::run_process({"trash-list", "--version"}).succeeded();
}

// The original paths trash-list shows below `folder`, sorted. trash-list
// reads the trash folders of every mounted volume, so what other test runs
// have trashed on their volumes at the same time shows up in it too. It finds
// the volumes in /proc/self/mounts, whose reading may skip a mount while
// other tests mount and unmount theirs: a listing can only miss items, so
// the union of a few listings is what is there.
inline std::vector<std::string> trash_list(const std::string& folder) {
  std::vector<std::string> items;
  for (int round = 0; round < 3; ++round) {
    const auto r = platform::run_process({"trash-list"});
    std::size_t start = 0;
    while (start < r.out.size()) {
      auto end = r.out.find('\n', start);
      if (end == std::string::npos) end = r.out.size();
      // "YYYY-MM-DD HH:MM:SS /the/path"
      const std::string line = r.out.substr(start, end - start);
      const auto path = line.find(' ' + folder + '/');
      if (path != std::string::npos) items.push_back(line.substr(path + 1));
      start = end + 1;
    }
  }
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// Puts back the one trashed item from below `folder`: trash-restore lists
// the matches and asks which, and the one match is number 0.
inline platform::ProcessResult trash_restore(const std::string& folder) {
  return platform::run_process(
      {"sh", "-c", "cd \"$1\" && echo 0 | trash-restore \"$1\"", "sh", folder});
}

}  // namespace test_common
