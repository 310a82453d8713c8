// lib::invoke_handler: matches a command name exactly (byte for byte) against
// the program's 21 commands and answers the call through its responder, now
// (immediate commands) or from the runtime (background commands). Exactly one
// reply per recognised call; an unrecognised name returns false unanswered.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/args.hpp"
#include "lib/command.hpp"

namespace lib {

bool invoke_handler(CommandCall call, AppHandle app);

// The shell's text for a name invoke_handler does not know.
std::string command_not_found(std::string_view name);

enum class CommandKind { Immediate, Background };
struct CommandInfo {
  std::string_view name;
  CommandKind kind;
};
std::span<const CommandInfo> command_table();

// One row of a command table. Immediate rows run `immediate` on the calling
// thread, or with `off_caller` on the blocking pool, so that a row that may
// wait on a volume never holds the calls behind it; background rows run
// `background` (argument reading) on a runtime task and the work it returns
// on the blocking pool, replying `failure_prefix` + the failure when that
// work throws.
struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::function<Reply(const ArgReader&, AppHandle&)> immediate;
  std::function<std::function<Reply()>(const ArgReader&, AppHandle&)> background;
  const char* failure_prefix;
  bool off_caller = false;
};

// invoke_handler over any table; the table must outlive every call.
bool dispatch(std::span<const CommandSpec> table, CommandCall call, AppHandle app);

}  // namespace lib
