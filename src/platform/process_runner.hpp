// Starts a program with an argument vector (never through a shell), found on
// the search path, and waits for it. Standard input is empty (/dev/null);
// output and error are captured or inherited. No other descriptor of ours
// reaches the child. Captured output is read until every holder closes it, so
// a program that leaves a background process behind (a launcher) should run
// with inherited streams.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ProcessOptions {
  bool capture_output = true;  // false: the child writes to our own streams
};

struct ProcessResult {
  // errno of the failure to start or wait for the program; 0 when it ran.
  int start_error = 0;
  bool exited = false;  // ended normally; exit_code holds its status
  int exit_code = -1;
  int signal = 0;  // the signal that ended it, when it did not exit
  std::string out;
  std::string err;

  bool started() const { return start_error == 0; }
  bool succeeded() const { return started() && exited && exit_code == 0; }
};

// argv[0] is the program's name or path; an empty argv fails with EINVAL.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace platform
