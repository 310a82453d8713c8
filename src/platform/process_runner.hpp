// Starts a program with an argument vector (never through a shell), found on
// the search path, and waits for it (or, with start_process, reaps it later). Standard input is empty (/dev/null);
// output and error are captured or inherited. No other descriptor of ours
// reaches the child. Captured output is read until every holder closes it, so
// a program that leaves a background process behind (a launcher) should run
// with inherited streams.
#pragma once

#include <functional>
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

// Starts a program the same way, with our own output streams, and does not
// wait for it: a thread of its own reaps it and then calls `done` (when set)
// with how it ended. Returns 0 once it runs, else the errno of the failure.
int start_process(const std::vector<std::string>& argv,
                  std::function<void(const ProcessResult&)> done = {});

}  // namespace platform
