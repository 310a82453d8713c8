// The process plug-in: restart only (exiting is not granted to the page).
#include "shell/app.hpp"
#include "shell/main_queue.hpp"
#include "shell/plugins.hpp"

namespace shell {

namespace {

class ProcessPlugin final : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(App& app, PluginCall& call) override {
    if (call.command != "restart") return false;
    call.responder.send(lib::Reply::null());
    // After the reply, which is queued ahead of this.
    post_to_main([&app] { app.restart(); });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() {
  return std::make_unique<ProcessPlugin>();
}

}  // namespace shell
