// The one thread on which the page's program commands are delivered to
// lib::invoke_handler. Immediate commands run to completion here, so a slow
// one never freezes the window, except those that may wait on a volume
// (lib::CommandSpec::off_caller), which the blocking pool runs so that no
// call queues behind them; background commands only start their task.
#pragma once

#include <functional>

#include "lib/app_handle.hpp"
#include "lib/command.hpp"

namespace shell {

using InvokeHandler = std::function<bool(lib::CommandCall, lib::AppHandle)>;

class CommandThread {
 public:
  CommandThread(InvokeHandler handler, lib::AppHandle app);
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues a call; an unrecognised name is answered with lib::command_not_found.
  void deliver(lib::CommandCall call);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace shell
