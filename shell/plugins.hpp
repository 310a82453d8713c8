// The shell's plug-ins and core modules.
//
// Events the shell sends to the page (payloads in JSON):
//   "log://log"       {"level": 1-5 (trace..error), "message": formatted line}
//   "window://focus"  true when the window gains the focus, false when it loses it
#pragma once

#include <cstdint>
#include <memory>

#include "lib/log.hpp"
#include "shell/plugin.hpp"

namespace shell {

inline constexpr const char* kLogEvent = "log://log";
inline constexpr const char* kFocusEvent = "window://focus";

struct LogSettings {
  bool to_stdout = true;
  bool to_file = true;
  bool to_webview = true;
  lib::log::Level level = lib::log::Level::Info;
  std::uint64_t file_limit = lib::log::kFileLimit;
};

// Installs the process-wide logger when the application is built (log file
// "<product name>.log" in the log folder) and answers the page's "log".
std::unique_ptr<Plugin> log_plugin(LogSettings settings);
// open_url within the context's scope, reveal_item_in_dir; its page script
// sends links with target "_blank" to the browser.
std::unique_ptr<Plugin> opener_plugin();
// message, ask, confirm, open (files or folders), save; its page script makes
// alert() and confirm() use them (confirm returns a promise).
std::unique_ptr<Plugin> dialog_plugin();
// restart.
std::unique_ptr<Plugin> process_plugin();
// The self-update plug-in, with the context's "updater" settings.
std::unique_ptr<Plugin> updater_plugin();

// Core modules every application has: app, event, path, window, webview.
std::unique_ptr<Plugin> app_module();
std::unique_ptr<Plugin> event_module();
std::unique_ptr<Plugin> path_module();
std::unique_ptr<Plugin> window_module();
// backdrop: a blurred, tinted picture of the page for the scan overlay.
std::unique_ptr<Plugin> webview_module();

}  // namespace shell
