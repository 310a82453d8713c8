// The self-update plug-in: "check" asks the context's feed for a newer
// version and answers a handle ({"rid", "version", …}) or null;
// "download_and_install" downloads the handle's build, checks its signature
// against the context's key and replaces the program, reporting
// "updater://progress" events on the way. The network work runs on a thread
// of its own, joined when it ends; handles live on the GTK main thread, each
// until its install ends or the next check replaces it.
#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/log.hpp"
#include "shell/app.hpp"
#include "shell/main_queue.hpp"
#include "shell/minisign.hpp"
#include "shell/plugins.hpp"
#include "shell/self_update.hpp"
#include "shell/workers.hpp"

namespace shell {

namespace {

constexpr const char* kProgressEvent = "updater://progress";

// Only builds made for the tests (the BRENVIK_UPDATE_TEST_SETTINGS option)
// let a test point the updater at its own feed and key (still HTTPS only);
// the program people run reads nothing of the kind.
#ifdef BRENVIK_UPDATE_TEST_SETTINGS
constexpr bool kReadsTestSettings = true;
#else
constexpr bool kReadsTestSettings = false;
#endif

void apply_test_settings([[maybe_unused]] update::Source& source) {
#ifdef BRENVIK_UPDATE_TEST_SETTINGS
  if (const char* v = std::getenv("BRENVIK_TEST_UPDATE_ENDPOINT"); v && *v) source.endpoint = v;
  if (const char* v = std::getenv("BRENVIK_TEST_UPDATE_PUBKEY"); v && *v) source.public_key = v;
  if (const char* v = std::getenv("BRENVIK_TEST_UPDATE_CAFILE"); v && *v) source.ca_file = v;
#endif
}

nlohmann::json optional_json(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

class UpdaterPlugin final : public Plugin {
 public:
  std::string name() const override { return "updater"; }

  std::optional<std::string> init(App& app) override {
    const auto& plugins = app.context().plugins;
    if (!plugins.contains("updater")) return std::string("updater: no settings in the context");
    const auto& s = plugins["updater"];
    if (!s.contains("endpoints") || !s["endpoints"].is_array() || s["endpoints"].empty() ||
        !s["endpoints"][0].is_string()) {
      return std::string("updater: no update endpoint");
    }
    if (!s.contains("pubkey") || !s["pubkey"].is_string()) {
      return std::string("updater: no public key");
    }
    source_.endpoint = s["endpoints"][0].get<std::string>();
    source_.public_key = s["pubkey"].get<std::string>();
    apply_test_settings(source_);
    lib::log::info("brenvik_lib", "[updater] feed {}; {}", source_.endpoint,
                   kReadsTestSettings ? "a test build: BRENVIK_TEST_UPDATE_* settings are read"
                                      : "test settings are not read in this build");
    if (source_.endpoint.rfind("https://", 0) != 0) {
      return fmt::format("updater: endpoint {} is not an https URL", source_.endpoint);
    }
    const auto key = minisign::parse_public_key(source_.public_key);
    if (const auto* err = std::get_if<std::string>(&key)) return fmt::format("updater: {}", *err);
    return std::nullopt;
  }

  bool handle(App& app, PluginCall& call) override {
    if (call.command == "check") {
      check(app, call.responder);
      return true;
    }
    if (call.command == "download_and_install") {
      download_and_install(app, call);
      return true;
    }
    if (call.command == "download" || call.command == "install") {
      call.responder.send(lib::Reply::error(
          "Brenvik downloads and installs an update in one step: use download_and_install"));
      return true;
    }
    return false;
  }

 private:
  void check(App& app, lib::Responder responder) {
    const auto current = app.context().package.version.to_string();
    workers_.start([this, source = source_, current, responder] {
      auto result = update::check(source, current);
      post_to_main([this, result = std::move(result), responder] {
        // A check replaces what the last one found; an install under way
        // holds its own copy.
        releases_.clear();
        if (!result.error.empty()) {
          responder.send(lib::Reply::error(result.error));
        } else if (!result.release) {
          responder.send(lib::Reply::null());
        } else {
          const int rid = next_rid_++;
          const auto& r = *result.release;
          nlohmann::ordered_json handle = {{"rid", rid},
                                           {"version", r.version},
                                           {"currentVersion", r.current_version},
                                           {"date", optional_json(r.date)},
                                           {"body", optional_json(r.body)}};
          releases_[rid] = r;
          responder.send(lib::Reply::value(handle));
        }
      });
    });
  }

  void download_and_install(App& app, PluginCall& call) {
    const auto& rid = call.args.contains("rid") ? call.args["rid"] : nlohmann::json();
    const auto it = rid.is_number_integer() ? releases_.find(rid.get<int>()) : releases_.end();
    if (it == releases_.end()) {
      call.responder.send(lib::Reply::error("No such update: check for updates again"));
      return;
    }
    if (installing_.exchange(true)) {
      call.responder.send(lib::Reply::error("An update is already being installed"));
      return;
    }
    // Only the file the running program was started from is replaced.
    const update::Target target = update::running_target();
    workers_.start([this, &app, source = source_, release = it->second, rid = it->first, target,
                    responder = call.responder] {
      update::Progress progress;
      progress.started = [&app](std::optional<std::uint64_t> total) {
        nlohmann::json data = {{"contentLength", total ? nlohmann::json(*total) : nullptr}};
        app.emit(kProgressEvent, nlohmann::json{{"event", "Started"}, {"data", data}}.dump());
      };
      progress.chunk = [&app](std::uint64_t n) {
        app.emit(kProgressEvent,
                 nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}.dump());
      };
      progress.finished = [&app] {
        app.emit(kProgressEvent, nlohmann::json{{"event", "Finished"}}.dump());
      };
      const auto err = update::install(source, release, target, progress);
      installing_ = false;
      responder.send(err ? lib::Reply::error(*err) : lib::Reply::null());
      // Done with, whatever the outcome: a new attempt starts from a new check.
      post_to_main([this, rid] { releases_.erase(rid); });
    });
  }

  update::Source source_;
  std::map<int, update::Release> releases_;  // main thread only
  int next_rid_ = 1;
  std::atomic<bool> installing_{false};
  Workers workers_;  // last: joined before the fields its jobs use go
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin() {
  return std::make_unique<UpdaterPlugin>();
}

}  // namespace shell
