// The opener plug-in: URLs within the context's scope go to the default
// handler; items are revealed in the desktop's file manager.
#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/path_text.hpp"
#include "shell/app.hpp"
#include "shell/desktop_opener.hpp"
#include "shell/plugins.hpp"

namespace shell {

namespace {

// Links with target "_blank" to an address the opener may open leave through
// it; every other link is left to the web view (whose navigation rules refuse
// what is not ours).
constexpr const char* kOpenerScript = R"JS((() => {
  const bridge = window.__BRENVIK__;
  if (!bridge) return;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  document.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const a = e.composedPath().find((n) => n instanceof HTMLAnchorElement);
    if (!a || !a.href || a.target !== "_blank") return;
    let url;
    try { url = new URL(a.href, document.baseURI); } catch (_) { return; }
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    bridge.invoke("plugin:opener|open_url", { url: url.href }).catch((err) => console.error(err));
  });
})();
)JS";

class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  std::string page_script() const override { return kOpenerScript; }

  bool handle(App& app, PluginCall& call) override {
    if (call.command == "open_url") {
      const auto url = arg_string(call, "url");
      if (!lib::opener_allows(app.context(), url)) {
        call.responder.send(lib::Reply::error(
            fmt::format("Not allowed to open url {}: only http, https, mailto and tel addresses "
                        "are opened",
                        url)));
        return true;
      }
      if (auto err = open_with_default_handler(url)) {
        call.responder.send(lib::Reply::error(*err));
      } else {
        call.responder.send(lib::Reply::null());
      }
      return true;
    }
    if (call.command == "reveal_item_in_dir") {
      std::vector<std::string> paths;
      if (call.args.is_object() && call.args.contains("paths") && call.args["paths"].is_array()) {
        for (const auto& p : call.args["paths"]) {
          if (!p.is_string()) throw PluginArgError("reveal_item_in_dir: paths must be strings");
          paths.push_back(p.get<std::string>());
        }
      } else {
        paths.push_back(arg_string(call, "path"));
      }
      // The page names items by path text: reveal the item itself, also when
      // its name is not valid UTF-8.
      for (auto& p : paths) {
        std::string raw = platform::raw_path(p);
        struct stat st {};
        if (raw.empty() || raw[0] != '/' || ::lstat(raw.c_str(), &st) != 0) {
          call.responder.send(
              lib::Reply::error(fmt::format("Cannot reveal {}: no such file or folder", p)));
          return true;
        }
        p = std::move(raw);
      }
      auto responder = call.responder;
      reveal_in_file_manager(paths, [responder](std::optional<std::string> err) {
        responder.send(err ? lib::Reply::error(*err) : lib::Reply::null());
      });
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() {
  return std::make_unique<OpenerPlugin>();
}

}  // namespace shell
