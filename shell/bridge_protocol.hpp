// The page side of the command bridge and the messages it posts.
//
// The shell injects bridge_script() into the top frame of its own pages at
// document start. It defines window.__BRENVIK__ = { invoke(cmd, args) ->
// Promise, listen(event, handler) -> Promise<unlisten> } over the script
// message handler "brenvik". Each message is the JSON text
//   {"token": T, "cmd": name, "args": {...}}   or   {..., "bytes": [0-255...]}
// where T is a secret of this process that only the injected script knows, so
// a frame of another origin cannot post a call. Events reach the page as
// window.__BRENVIK_DISPATCH__({event, payload}).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/command.hpp"

namespace shell {

inline constexpr const char* kMessageHandler = "brenvik";

struct BridgeCall {
  std::string cmd;
  lib::Payload args;
};

// Messages nested deeper than this (arrays and objects) are refused.
inline constexpr std::size_t kMaxMessageNesting = 64;

// A parsed call, or the text of the error the caller gets.
std::variant<BridgeCall, std::string> parse_bridge_message(std::string_view text,
                                                           std::string_view token);

std::string bridge_script(std::string_view token);

// A random secret for the bridge (hex).
std::string make_bridge_token();

// A plug-in call "plugin:<module>|<command>" split in two; nullopt for any
// other name.
struct PluginName {
  std::string module, command;
};
std::optional<PluginName> split_plugin_name(std::string_view cmd);

// The script that delivers one event to the page's listeners.
std::string event_script(std::string_view event, std::string_view json_payload);

}  // namespace shell
