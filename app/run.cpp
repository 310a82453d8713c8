/*
 * Registers the plug-ins, the set-up hook and the command handler on a builder, moves the finished
 * context into it and then enters the event loop. An exception from the build ends the process
 * with status 101; one from the context step is not caught here.
 */
#include "run.hpp"

#include <cstdio>
#include <cstdlib>

#include "context/app_context.hpp"
#include "lib/dispatcher.hpp"
#include "lib/startup.hpp"
#include "shell/app.hpp"
#include "shell/context_thread.hpp"
#include "shell/plugins.hpp"

namespace lib {

void run() {
  shell::Builder builder;

  shell::LogSettings log;  // standard output, the log file and the web view
  log.level = log::Level::Info;
  log.file_limit = 5'000'000;
  builder.plugin(shell::log_plugin(log));
  builder.plugin(shell::opener_plugin());
  builder.plugin(shell::dialog_plugin());
  builder.plugin(shell::process_plugin());
  builder.setup([](AppSetup& app) { return setup_app(app); });
  builder.invoke_handler(
      [](CommandCall call, AppHandle app) { return invoke_handler(std::move(call), app); });

  AppContext ctx =
      shell::build_context_on_thread([] { return build_app_context(assets::embedded()); });

  std::unique_ptr<shell::App> app;
  try {
    app = builder.build(std::move(ctx));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
    std::fflush(stderr);
    // Ends at once, without static destructors or atexit handlers.
    std::_Exit(101);
  }
  app->run();
}

}  // namespace lib
