// The asynchronous runtime of the background commands: a few worker threads
// run the command tasks, and a blocking pool, which grows on demand, runs their
// work so that several long commands proceed at once. Created on first use and
// never shut down; its threads end with the process.
#pragma once

#include <functional>

namespace lib {

class Runtime {
 public:
  static Runtime& instance();

  // Runs a command task on a worker thread.
  void spawn(std::function<void()> task);
  // Runs blocking work on the blocking pool; a new thread is started when no
  // idle one is waiting.
  void spawn_blocking(std::function<void()> work);

 private:
  Runtime();
  struct Impl;
  Impl* impl_;
};

}  // namespace lib
