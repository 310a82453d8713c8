// A module of the shell that the page calls as "plugin:<name>|<command>":
// the core modules (app, event, path, window) and the plug-ins (log, opener,
// dialog, process, updater). Calls reach handle() on the GTK main thread and
// only after the bridge has admitted them against the context's grants.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/command.hpp"

namespace shell {

class App;

struct PluginCall {
  std::string command;  // "open", "reveal_item_in_dir"
  nlohmann::json args;  // an object; {} when the page sent none
  lib::Responder responder;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Once, when the application is built (or when registered later); an error
  // fails the build or the registration.
  virtual std::optional<std::string> init(App&) { return std::nullopt; }
  // Page script injected after the bridge, at document start.
  virtual std::string page_script() const { return {}; }
  // The grant that admits a command: "<name>:<command with - for _>".
  virtual std::string permission(std::string_view command) const;
  // Answers the call through its responder; false when the command is not
  // one of this plug-in's (the bridge then replies that it is unknown).
  virtual bool handle(App& app, PluginCall& call) = 0;
};

// Argument helpers for plug-in commands; they throw PluginArgError with the
// text the page gets.
struct PluginArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
std::string arg_string(const PluginCall& call, const char* key);
std::optional<std::string> opt_string(const PluginCall& call, const char* key);
bool opt_bool(const PluginCall& call, const char* key, bool fallback);

}  // namespace shell
