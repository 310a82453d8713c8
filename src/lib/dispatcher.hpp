// lib::invoke_handler: matches a command name exactly (byte for byte) against
// the program's 21 commands and answers the call through its responder, now
// (immediate commands) or from the runtime (background commands). Exactly one
// reply per recognised call; an unrecognised name returns false unanswered.
#pragma once

#include <span>
#include <string_view>

#include "lib/app_handle.hpp"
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

}  // namespace lib
