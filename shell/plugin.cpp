/*
 * Builds the grant name of a command and reads typed arguments from a call. The three readers
 * share find, so a missing key and a null count alike as absent, while a value of the wrong type
 * throws PluginArgError even where the argument is optional.
 */
#include "shell/plugin.hpp"

#include <fmt/format.h>

namespace shell {

// The command "open_url" of "opener" becomes "opener:open-url".
std::string Plugin::permission(std::string_view command) const {
  std::string out = name() + ":";
  for (char c : command) out += (c == '_') ? '-' : c;
  return out;
}

namespace {

// The pointer leads into call.args, so it holds only while the call is alive and unchanged.
const nlohmann::json* find(const PluginCall& call, const char* key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::string arg_string(const PluginCall& call, const char* key) {
  const auto* v = find(call, key);
  if (!v) throw PluginArgError(fmt::format("{}: missing required key {}", call.command, key));
  if (!v->is_string())
    throw PluginArgError(fmt::format("{}: {} must be a string", call.command, key));
  return v->get<std::string>();
}

std::optional<std::string> opt_string(const PluginCall& call, const char* key) {
  const auto* v = find(call, key);
  if (!v) return std::nullopt;
  if (!v->is_string())
    throw PluginArgError(fmt::format("{}: {} must be a string", call.command, key));
  return v->get<std::string>();
}

bool opt_bool(const PluginCall& call, const char* key, bool fallback) {
  const auto* v = find(call, key);
  if (!v) return fallback;
  if (!v->is_boolean())
    throw PluginArgError(fmt::format("{}: {} must be a boolean", call.command, key));
  return v->get<bool>();
}

}  // namespace shell
