// The self-update plug-in. Registration checks its settings (an HTTPS feed
// and a public key); checking and installing are not part of this build yet
// and answer so.
#include <glib.h>

#include <fmt/format.h>

#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace shell {

namespace {

class UpdaterPlugin final : public Plugin {
 public:
  std::string name() const override { return "updater"; }

  std::optional<std::string> init(App& app) override {
    const auto& plugins = app.context().plugins;
    if (!plugins.contains("updater")) return std::string("updater: no settings in the context");
    const auto& s = plugins["updater"];
    if (!s.contains("endpoints") || !s["endpoints"].is_array() || s["endpoints"].empty()) {
      return std::string("updater: no update endpoint");
    }
    for (const auto& e : s["endpoints"]) {
      if (!e.is_string() || e.get<std::string>().rfind("https://", 0) != 0) {
        return fmt::format("updater: endpoint {} is not an https URL", e.dump());
      }
    }
    if (!s.contains("pubkey") || !s["pubkey"].is_string() ||
        s["pubkey"].get<std::string>().empty()) {
      return std::string("updater: no public key");
    }
    gsize len = 0;
    guchar* key = g_base64_decode(s["pubkey"].get<std::string>().c_str(), &len);
    g_free(key);
    if (len == 0) return std::string("updater: the public key is not base64 text");
    return std::nullopt;
  }

  bool handle(App&, PluginCall& call) override {
    static const char* const kCommands[] = {"check", "download", "download_and_install", "install"};
    for (const char* c : kCommands) {
      if (call.command == c) {
        call.responder.send(
            lib::Reply::error("Updates are not available yet in this version of Brenvik"));
        return true;
      }
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin() {
  return std::make_unique<UpdaterPlugin>();
}

}  // namespace shell
