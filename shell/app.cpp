#include "shell/app.hpp"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "lib/dispatcher.hpp"
#include "lib/log.hpp"
#include "lib/xdg_opener.hpp"
#include "platform/path_text.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/plugins.hpp"
#include "shell/render_policy.hpp"
#include "shell/scheme.hpp"
#include "shell/session_bus.hpp"
#include "shell/window_placement.hpp"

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

namespace {

// GLIBC_TUNABLES as the program found it, once the web view's processes
// have been given their own.
struct SavedTunables {
  bool replaced = false;
  std::optional<std::string> before;
} saved_tunables;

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

GdkPixbuf* icon_pixbuf(const lib::RgbaIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                            icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pb;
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

// WebKit paints nothing into a window that is not mapped, so a window mapped
// only when the page asks for it would show an empty frame first. On X11 the
// window is mapped at once where nobody sees it: off the screen, and
// transparent as well under a compositing window manager, which may pull it
// back on screen. The page paints meanwhile; show_window() brings it into
// view. A page that never asks gets its window kRevealTimeoutMs after it has
// loaded (or kLoadTimeoutMs after the window was mapped, should it never load).
void App::map_unseen() {
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) return;
  int width = 0, height = 0;
  gtk_window_get_default_size(window_, &width, &height);
  unseen_ = true;
  gtk_window_set_focus_on_map(window_, FALSE);
  gtk_window_set_skip_taskbar_hint(window_, TRUE);
  gtk_window_set_skip_pager_hint(window_, TRUE);
  if (gdk_screen_is_composited(gtk_window_get_screen(window_))) {
    gtk_widget_set_opacity(GTK_WIDGET(window_), 0.0);
  }
  // Screen coordinates start at 0 on X11: this is left of and above every monitor.
  gtk_window_move(window_, -2 * std::max(width, 1) - 100, -2 * std::max(height, 1) - 100);
  // The server keeps what the page painted off screen and shows it the moment
  // the window comes into view, before the toolkit has drawn again.
  gtk_widget_realize(GTK_WIDGET(window_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  XSetWindowAttributes keep{};
  keep.backing_store = WhenMapped;
  XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window),
                          CWBackingStore, &keep);
  gtk_widget_show(GTK_WIDGET(window_));
  arm_reveal_timer(kLoadTimeoutMs);
}

void App::arm_reveal_timer(guint ms) {
  if (reveal_timer_) g_source_remove(reveal_timer_);
  reveal_timer_ = g_timeout_add(
      ms,
      +[](gpointer d) -> gboolean {
        auto* app = static_cast<App*>(d);
        app->reveal_timer_ = 0;
        lib::log::warn("brenvik_shell", "The page did not ask for its window; showing it");
        app->show_window();
        return G_SOURCE_REMOVE;
      },
      this);
}

namespace {

// The work area of the monitor under the pointer (or the primary one), where
// a window manager would put a new window.
std::optional<Box> current_work_area(GdkDisplay* display) {
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  return Box{r.x, r.y, r.width, r.height};
}

}  // namespace

// The window's size fitted to that work area and centred in it, as a window
// manager would do; without one (a bare X server) nobody else does.
void App::move_into_view() {
  const auto area = current_work_area(gtk_widget_get_display(GTK_WIDGET(window_)));
  if (!area) return;
  const Box b = place_in_work_area(size_wish_, *area);
  gtk_window_resize(window_, b.width, b.height);
  gtk_window_move(window_, b.x, b.y);
  // The toolkit would move the window at its next layout pass; the server
  // moves it now.
  if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_))) {
    gdk_window_move_resize(w, b.x, b.y, b.width, b.height);
  }
}

void App::show_window() {
  if (!window_) return;
  if (unseen_) {
    unseen_ = false;
    if (reveal_timer_) {
      g_source_remove(reveal_timer_);
      reveal_timer_ = 0;
    }
    move_into_view();
    gtk_widget_set_opacity(GTK_WIDGET(window_), 1.0);
    gtk_window_set_skip_taskbar_hint(window_, FALSE);
    gtk_window_set_skip_pager_hint(window_, FALSE);
    gtk_window_set_focus_on_map(window_, TRUE);
  }
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

bool App::window_shown() const {
  return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) && !unseen_;
}

// The window's own colour, shown wherever the page has not painted yet: the
// web view's background, the toolkit's window background, and the X window's
// background, which the server draws the moment the window is mapped.
void App::apply_background(const std::string& colour) {
  GdkRGBA rgba;
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view_, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + colour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  auto* copy = new GdkRGBA(rgba);
  g_signal_connect_data(
      window_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer d) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(gtk_widget_get_window(w), static_cast<GdkRGBA*>(d));
        G_GNUC_END_IGNORE_DEPRECATIONS
      }),
      copy, +[](gpointer d, GClosure*) { delete static_cast<GdkRGBA*>(d); },
      static_cast<GConnectFlags>(0));
}

void App::create_window(const lib::WindowConfig& cfg) {
  window_label_ = cfg.label;
  const auto data_dir = paths_.app_data_dir();
  const auto cache_dir = paths_.cache_dir();
  if (!data_dir || !cache_dir)
    throw BuildError("the data folder cannot be resolved: no home folder");
  // The web view's processes inherit the environment; the program's own
  // allocator has read it already.
  if (cpu_painting_) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    saved_tunables.replaced = true;
    if (tunables) saved_tunables.before = tunables;
    ::setenv("GLIBC_TUNABLES", cpu_painting_tunables(tunables).c_str(), 1);
  }
  // Local storage and the rest of the site data live in the per-user data
  // folder, so the page's settings survive a restart.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", platform::join_path(*data_dir, "webview").c_str(),
      "base-cache-directory", platform::join_path(*cache_dir, "webview").c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Module scripts and crossorigin stylesheets are CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Application icons for image elements; secure, so the page may load them.
  const std::string asset_scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context_, asset_scheme.c_str(), on_asset_request, this,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler,
                                                                         nullptr);
  g_signal_connect(content_,
                   (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_message_signal), this);
  install_user_scripts();

  WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (cpu_painting_) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                       "user-content-manager", content_, "settings", settings,
                                       "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, cfg.title.c_str());
  size_wish_ = SizeWish{cfg.width, cfg.height, cfg.min_width, cfg.min_height};
  // A smaller monitor gets a smaller window from the start, so the page
  // lays out once at the size it is shown at.
  Box start{0, 0, cfg.width, cfg.height};
  if (const auto area = current_work_area(gtk_widget_get_display(GTK_WIDGET(window_)))) {
    start = place_in_work_area(size_wish_, *area);
  }
  gtk_window_set_default_size(window_, start.width, start.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, cfg.resizable);
  gtk_window_set_decorated(window_, cfg.decorations);
  gtk_window_set_deletable(window_, cfg.closable);
  gtk_window_set_accept_focus(window_, cfg.focus);
  if (GdkPixbuf* icon = icon_pixbuf(ctx_.default_icon)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  apply_background(cfg.background);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                     auto* app = static_cast<App*>(d);
                     if (app->window_) gtk_widget_destroy(GTK_WIDGET(app->window_));
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* app = static_cast<App*>(d);
                     if (app->reveal_timer_) {
                       g_source_remove(app->reveal_timer_);
                       app->reveal_timer_ = 0;
                     }
                     app->window_ = nullptr;
                     app->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  g_signal_connect(window_, "notify::is-active",
                   G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer d) {
                     const bool active = gtk_window_is_active(GTK_WINDOW(w));
                     static_cast<App*>(d)->emit(kFocusEvent, active ? "true" : "false");
                   }),
                   this);

  // A page that cannot be shown does not ask for its window: show it at once.
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer d) {
                     static_cast<App*>(d)->show_window();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer d) {
                     static_cast<App*>(d)->show_window();
                   }),
                   this);

  webkit_web_view_load_uri(view_, page_uri(cfg.url).c_str());
  if (cfg.visible) {
    gtk_widget_show(GTK_WIDGET(window_));
  } else {
    map_unseen();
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
