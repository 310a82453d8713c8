// The process plug-in: restart only (exiting is not granted to the page).
// The window goes before the program starts again, so a program file that
// could not start is found out first: the page then hears why and the
// program keeps running.
#include <fmt/format.h>

#include "shell/app.hpp"
#include "shell/elf_program.hpp"
#include "shell/main_queue.hpp"
#include "shell/plugins.hpp"

namespace shell {

namespace {

class ProcessPlugin final : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(App& app, PluginCall& call) override {
    if (call.command != "restart") return false;
    if (auto why = elf::program_file_refusal(app.program_path())) {
      call.responder.send(lib::Reply::error(
          fmt::format("Could not restart: the program file {} is not a program this machine can "
                      "run: {}. Brenvik keeps running as it is.",
                      app.program_path(), *why)));
      return true;
    }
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
