// The log plug-in: standard output, the keep-one log file and the web view.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace shell {

namespace {

// Sets up the log sinks named in its settings and answers the "log" command, whose lines go out
// through the same lib::log.
class LogPlugin final : public Plugin {
 public:
  explicit LogPlugin(LogSettings s) : s_(s) {}
  std::string name() const override { return "log"; }

  std::optional<std::string> init(App& app) override {
    // Sinks are gathered first and installed together at the end, so a missing home folder or an
    // exception from the file sink returns an error with nothing installed.
    std::vector<std::shared_ptr<spdlog::sinks::sink>> targets;
    if (s_.to_stdout) targets.push_back(lib::log::stdout_target());
    if (s_.to_file) {
      const auto dir = app.xdg().log_dir();
      if (!dir) return std::string("Could not resolve the log folder: no home folder");
      const auto file = platform::join_path(*dir, app.context().product_name + ".log");
      try {
        targets.push_back(lib::log::keep_one_file_target(file, s_.file_limit));
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    }
    if (s_.to_webview) {
      // The callback holds app by reference, so app must outlive the installed sinks.
      targets.push_back(lib::log::callback_target([&app](const std::string& line,
                                                         lib::log::Level l) {
        nlohmann::json payload = {{"level", static_cast<int>(l)}, {"message", line}};
        // A line may hold bytes that are not UTF-8; dump would throw on them by default, while the
        // replace handler substitutes U+FFFD.
        app.emit(kLogEvent, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      }));
    }
    lib::log::install(std::move(targets), s_.level);
    return std::nullopt;
  }

  bool handle(App&, PluginCall& call) override {
    // False means the command is not handled here; after a reply, even an error, the result is
    // true.
    if (call.command != "log") return false;
    const auto& a = call.args;
    // Numbers 1 (trace) to 5 (error), or their names.
    int level = 3;
    if (a.is_object() && a.contains("level")) {
      const auto& v = a["level"];
      if (v.is_number_integer()) {
        level = v.get<int>();
      } else if (v.is_string()) {
        static const char* const kNames[] = {"trace", "debug", "info", "warn", "error"};
        // Zero marks a name outside the list and fails the range check below; "warn", at index 3,
        // gives 4. A value neither integer nor string keeps 3.
        level = 0;
        for (int i = 0; i < 5; ++i) {
          if (v.get<std::string>() == kNames[i]) level = i + 1;
        }
      }
    }
    if (level < 1 || level > 5) {
      call.responder.send(lib::Reply::error(
          fmt::format("log: unknown level {}", a.is_object() ? a["level"].dump() : "")));
      return true;
    }
    const std::string message = opt_string(call, "message").value_or("");
    std::string target = "webview";
    // A location "a.js:5" gives the target "webview:a.js:5".
    if (auto loc = opt_string(call, "location")) target += ":" + *loc;
    lib::log::write(static_cast<lib::log::Level>(level), target, message);
    call.responder.send(lib::Reply::null());
    return true;
  }

 private:
  LogSettings s_;
};

}  // namespace

std::unique_ptr<Plugin> log_plugin(LogSettings settings) {
  return std::make_unique<LogPlugin>(settings);
}

}  // namespace shell
