// Starts a program with an argument vector (never through a shell), found in
// the system's own program folders (never on PATH, whose entries may lie on
// a volume that does not answer), and waits for it (or, with start_process, reaps it later).
// Standard input is empty (/dev/null); output and error are captured or inherited. No other
// descriptor of ours reaches the child. Captured output is read until every holder closes it, so a
// program that leaves a background process behind (a launcher) should run with inherited streams,
// or with a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessOptions {
  bool capture_output = true;  // false: the child writes to our own streams
  // The child's whole environment; nullopt: ours.
  std::optional<std::vector<std::string>> environment;
  // Above zero: the child runs in a process group of its own, which is killed
  // when the limit passes and, whatever is left of it, once the child ends
  // (or by end_limited_processes); the call returns by then whoever still
  // holds the output open.
  std::chrono::milliseconds time_limit{0};
  // Above zero: at most this many bytes of each stream are kept; the rest is
  // read and dropped, so the child never blocks on a full pipe.
  std::size_t output_limit = 0;
};

struct ProcessResult {
  // errno of the failure to start or wait for the program; 0 when it ran.
  int start_error = 0;
  bool exited = false;  // ended normally; exit_code holds its status
  int exit_code = -1;
  int signal = 0;          // the signal that ended it, when it did not exit
  bool timed_out = false;  // the time limit passed and the child was killed
  std::string out;
  std::string err;

  bool started() const { return start_error == 0; }
  bool succeeded() const { return started() && exited && exit_code == 0; }
};

// The system's own program folders, searched in this order.
inline constexpr const char* kSystemProgramFolders[] = {
    "/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// Where a program named without a "/" is found: the first executable file
// of that name in the system's program folders (in builds for the tests,
// the folder BRENVIK_TEST_PROGRAM_DIR names comes first); a name holding a
// "/" is its own path. nullopt when there is none.
std::optional<std::string> system_program(const std::string& name);

// argv[0] is the program's name (see system_program) or path; an empty argv
// fails with EINVAL, a program that is nowhere with ENOENT.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Kills the process group of every time-limited child still running and
// lets none start (their calls fail with ECANCELED): the process is ending,
// and what it was waiting for goes with it rather than outliving it.
void end_limited_processes();

// Starts a program the same way, with our own output streams, and does not
// wait for it: a thread of its own reaps it and then calls `done` (when set)
// with how it ended. Returns 0 once it runs, else the errno of the failure.
int start_process(const std::vector<std::string>& argv,
                  std::function<void(const ProcessResult&)> done = {});

}  // namespace platform
