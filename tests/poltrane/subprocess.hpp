// Runs a program with an argument vector in a chosen folder and collects its
// exit code and both output streams.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace poltrane_test {

struct Outcome {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& cwd,
                    const std::vector<std::pair<std::string, std::string>>& extra_env = {});

}  // namespace poltrane_test
