// App's window: its creation with the web view, its size and place on the
// monitor, its background, and how it is mapped unseen and then revealed.
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdlib>

#include "lib/log.hpp"
#include "platform/path_text.hpp"
#include "shell/app.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/plugins.hpp"
#include "shell/render_policy.hpp"
#include "shell/saved_tunables.hpp"
#include "shell/scheme.hpp"
#include "shell/window_placement.hpp"

namespace shell {

namespace {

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

}  // namespace shell
