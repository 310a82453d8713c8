#include "shell/app.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "lib/dispatcher.hpp"
#include "lib/log.hpp"
#include "lib/xdg_opener.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/plugins.hpp"
#include "shell/render_policy.hpp"
#include "shell/saved_tunables.hpp"
#include "shell/self_update.hpp"
#include "shell/session_bus.hpp"

namespace shell {

class App::Events final : public lib::EventSink {
 public:
  explicit Events(App& app) : app_(app) {}
  void emit(std::string_view event, std::string json_payload) override {
    app_.emit(std::string(event), std::move(json_payload));
  }

 private:
  App& app_;
};

SavedTunables saved_tunables;

namespace {

std::string exe_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string p(buf, static_cast<std::size_t>(n));
  // After an update replaced the file, the link names the new one's path.
  constexpr std::string_view deleted = " (deleted)";
  if (p.size() > deleted.size() && p.ends_with(deleted)) p.resize(p.size() - deleted.size());
  return p;
}

}  // namespace

// ---- Builder ----

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

std::unique_ptr<App> Builder::build(lib::AppContext ctx) {
  keep_from_launching_a_bus();
  // Without a GPU the toolkit's OpenGL is the CPU emulation as well: probing
  // it at start loads the emulation before the web view can start, and the web
  // view, painting on the CPU, does not use it. A GDK_GL of the user's stays.
  const bool cpu_painting = !has_gpu_render_node();
  if (cpu_painting) ::setenv("GDK_GL", "disable", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    throw BuildError("cannot open the display: no X or Wayland display is available");
  }
  auto paths = XdgPaths::from_environment(ctx.identifier);
  std::unique_ptr<App> app(new App(std::move(ctx), std::move(paths)));
  app->cpu_painting_ = cpu_painting;
  app->setup_ = std::move(setup_);
  app->invoke_ = std::move(invoke_);
  std::vector<std::unique_ptr<Plugin>> all;
  all.push_back(app_module());
  all.push_back(event_module());
  all.push_back(path_module());
  all.push_back(window_module());
  all.push_back(webview_module());
  for (auto& p : plugins_) all.push_back(std::move(p));
  plugins_.clear();
  for (auto& p : all) {
    if (auto err = app->register_plugin(std::move(p))) throw BuildError(*err);
  }
  if (!app->invoke_) {
    app->invoke_ = [](lib::CommandCall call, lib::AppHandle h) {
      return lib::invoke_handler(std::move(call), h);
    };
  }
  app->commands_ = std::make_unique<CommandThread>(app->invoke_, app->handle());
  return app;
}

// ---- App ----

App::App(lib::AppContext ctx, XdgPaths paths)
    : ctx_(std::move(ctx)),
      paths_(std::move(paths)),
      token_(make_bridge_token()),
      exe_path_(exe_path()),
      events_(std::make_unique<Events>(*this)),
      opener_(std::make_unique<lib::XdgOpener>()) {
  const char* a = std::getenv(kAutomationEnv);
  automation_ = a && std::strcmp(a, "1") == 0;
}

App::~App() {
  commands_.reset();
  lib::log::uninstall();
}

std::string App::package_version() const {
  return ctx_.package.version.to_string();
}

lib::AppHandle App::handle() {
  lib::AppHandle h;
  h.events = events_.get();
  h.paths = &paths_;
  h.opener = opener_.get();
  return h;
}

std::optional<std::string> App::register_plugin(std::unique_ptr<Plugin> plugin) {
  const auto name = plugin->name();
  if (by_name_.count(name)) return fmt::format("plugin {} is already registered", name);
  if (auto err = plugin->init(*this))
    return fmt::format("plugin {} failed to initialize: {}", name, *err);
  by_name_[name] = plugin.get();
  // A plug-in added to the running application reaches pages loaded from now on.
  const bool has_script = !plugin->page_script().empty();
  plugins_.push_back(std::move(plugin));
  if (content_ && has_script) install_user_scripts();
  return std::nullopt;
}

std::optional<std::string> App::register_updater() {
  return register_plugin(updater_plugin());
}

void App::restart() {
  restart_ = true;
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
  } else {
    gtk_main_quit();
  }
}

namespace {

// Whether a helper process started by this process is still running.
bool has_child_processes() {
  GDir* tasks = g_dir_open("/proc/self/task", 0, nullptr);
  if (!tasks) return false;
  bool found = false;
  while (const char* tid = g_dir_read_name(tasks)) {
    gchar* path = g_strdup_printf("/proc/self/task/%s/children", tid);
    gchar* text = nullptr;
    if (g_file_get_contents(path, &text, nullptr, nullptr) && text && text[0] != '\0') found = true;
    g_free(text);
    g_free(path);
    if (found) break;
  }
  g_dir_close(tasks);
  return found;
}

}  // namespace

// WebKit's network process writes the page's local storage out when the
// program lets go of it. Waiting for it (briefly) keeps the settings the page
// saved just before the window closed, also across a restart in place.
void App::release_web_context() {
  if (content_) {
    g_object_unref(content_);
    content_ = nullptr;
  }
  if (web_context_) {
    g_object_unref(web_context_);
    web_context_ = nullptr;
  }
  const gint64 end = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
  while (has_child_processes() && g_get_monotonic_time() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(20 * 1000);
  }
}

void App::run() {
  g_idle_add(
      +[](gpointer d) -> gboolean {
        auto* app = static_cast<App*>(d);
        try {
          for (const auto& w : app->ctx_.windows) {
            if (w.create) app->create_window(w);
          }
        } catch (const std::exception& e) {
          std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
          std::exit(1);
        }
        if (app->setup_) {
          if (auto err = app->setup_(*app)) {
            std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
            std::exit(1);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  // An install under way goes with the window: its trial start is ended now,
  // so neither the wait for WebKit's processes below nor the restart waits
  // on it, and nothing it wrote stays beside the program.
  update::discard_unfinished_installs();
  release_web_context();
  if (restart_ && !exe_path_.empty()) {
    // The program starts again with the environment it was given.
    if (saved_tunables.before) {
      ::setenv("GLIBC_TUNABLES", saved_tunables.before->c_str(), 1);
    } else if (saved_tunables.replaced) {
      ::unsetenv("GLIBC_TUNABLES");
    }
    std::fflush(nullptr);
    const char* argv[] = {exe_path_.c_str(), nullptr};
    ::execv(exe_path_.c_str(), const_cast<char* const*>(argv));
    // The file passed the check before the window went; should it fail now
    // all the same, the image still running starts again rather than none.
    std::fprintf(stderr, "Could not restart %s: %s; starting the running version again\n",
                 exe_path_.c_str(), std::strerror(errno));
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    std::fprintf(stderr, "Could not restart: %s\n", std::strerror(errno));
    std::fflush(nullptr);
    std::exit(1);
  }
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace shell
