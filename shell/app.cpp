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
#include "shell/desktop_opener.hpp"
#include "shell/main_queue.hpp"
#include "shell/navigation.hpp"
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

// The web view's reply object and the JavaScript context to build the answer
// in. Both are GLib objects of the main thread: whichever thread drops the last
// reference, they are released there.
struct ReplySlot {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

std::shared_ptr<ReplySlot> make_slot(WebKitScriptMessageReply* reply, JSCContext* js) {
  auto* slot = new ReplySlot{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))};
  return std::shared_ptr<ReplySlot>(slot, [](ReplySlot* s) {
    post_to_main([s] {
      webkit_script_message_reply_unref(s->reply);
      g_object_unref(s->js);
      delete s;
    });
  });
}

// {ok: true, body: JSON text} or {ok: false, error: text}; the bridge script
// resolves or rejects the page's promise with it.
void answer(ReplySlot& slot, const lib::Reply& r) {
  JSCValue* obj = jsc_value_new_object(slot.js, nullptr, nullptr);
  JSCValue* ok = jsc_value_new_boolean(slot.js, r.ok);
  JSCValue* body = jsc_value_new_string(slot.js, r.body.c_str());
  jsc_value_object_set_property(obj, "ok", ok);
  jsc_value_object_set_property(obj, r.ok ? "body" : "error", body);
  webkit_script_message_reply_return_value(slot.reply, obj);
  g_object_unref(body);
  g_object_unref(ok);
  g_object_unref(obj);
}

lib::Responder responder_for(std::shared_ptr<ReplySlot> slot) {
  return lib::Responder(
      [slot](lib::Reply r) { post_to_main([slot, r = std::move(r)] { answer(*slot, r); }); });
}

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

void App::emit(std::string event, std::string json_payload) {
  post_to_main([this, event = std::move(event), payload = std::move(json_payload)] {
    deliver_event(event, payload);
  });
}

void App::deliver_event(const std::string& event, const std::string& json_payload) {
  if (!view_ || !listening_.count(event)) return;
  const auto script = event_script(event, json_payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool App::page_is_local() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && is_local_uri(uri);
}

void App::restart() {
  restart_ = true;
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
  } else {
    gtk_main_quit();
  }
}

void App::install_user_scripts() {
  webkit_user_content_manager_remove_all_scripts(content_);
  std::vector<std::string> sources{bridge_script(token_)};
  if (cpu_painting_) sources.push_back(opaque_panels_script());
  for (const auto& p : plugins_) {
    auto s = p->page_script();
    if (!s.empty()) sources.push_back(std::move(s));
  }
  const gchar* allow[] = {"brenvik://localhost/*", nullptr};
  for (const auto& s : sources) {
    WebKitUserScript* script =
        webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
}

namespace {

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers set, the page sees these and not the content type above.
  soup_message_headers_append(headers, "Content-Type", r.mime.c_str());
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void App::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  finish_scheme_request(request, serve_request(app->ctx_, method ? method : "GET",
                                               webkit_uri_scheme_request_get_uri(request)));
}

void App::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  finish_scheme_request(request, serve_asset_request(app->ctx_, method ? method : "GET",
                                                     webkit_uri_scheme_request_get_uri(request)));
}

gboolean App::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is ever downloaded or handed to a plug-in.
    if (!webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  switch (classify_navigation(app->ctx_, uri ? uri : "", new_window)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      if (auto err = open_with_default_handler(uri)) {
        lib::log::warn("brenvik_shell", "{}", *err);
      }
      break;
    case NavigationVerdict::Refuse:
      webkit_policy_decision_ignore(decision);
      lib::log::warn("brenvik_shell", "Refused to navigate to {}", uri ? uri : "");
      break;
  }
  return TRUE;
}

void App::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<App*>(data);
  // A new document starts without listeners.
  if (event == WEBKIT_LOAD_COMMITTED) app->listening_.clear();
  if (event == WEBKIT_LOAD_FINISHED && app->unseen_) app->arm_reveal_timer(kRevealTimeoutMs);
}

gboolean App::on_message_signal(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<App*>(data)->on_message(value, reply);
  return TRUE;
}

void App::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto responder = responder_for(make_slot(reply, jsc_value_get_context(value)));
  if (!jsc_value_is_string(value)) {
    responder.send(lib::Reply::error("The command message is not valid"));
    return;
  }
  gchar* text = jsc_value_to_string(value);
  auto parsed = parse_bridge_message(text ? text : "", token_);
  g_free(text);
  if (auto* err = std::get_if<std::string>(&parsed)) {
    responder.send(lib::Reply::error(*err));
    return;
  }
  auto& call = std::get<BridgeCall>(parsed);
  if (!page_is_local()) {
    responder.send(lib::Reply::error("Commands are accepted only from the application's own page"));
    return;
  }
  if (split_plugin_name(call.cmd)) {
    dispatch_plugin(call.cmd, std::move(call.args), std::move(responder));
    return;
  }
  commands_->deliver(lib::CommandCall{std::move(call.cmd), std::move(call.args), responder});
}

void App::dispatch_plugin(const std::string& cmd, lib::Payload args, lib::Responder responder) {
  const auto name = *split_plugin_name(cmd);
  const auto it = by_name_.find(name.module);
  if (it == by_name_.end()) {
    responder.send(lib::Reply::error(fmt::format("plugin {} not found", name.module)));
    return;
  }
  Plugin& plugin = *it->second;
  const auto permission = plugin.permission(name.command);
  if (!lib::is_granted(ctx_, permission, window_label_, page_is_local())) {
    responder.send(
        lib::Reply::error(fmt::format("{}.{} not allowed: the window's page has no grant for {}",
                                      name.module, name.command, permission)));
    return;
  }
  PluginCall pc;
  pc.command = name.command;
  pc.responder = responder;
  if (auto* j = std::get_if<nlohmann::json>(&args)) {
    pc.args = j->is_null() ? nlohmann::json::object() : std::move(*j);
  } else {
    responder.send(lib::Reply::error(fmt::format("{}: expected JSON arguments", cmd)));
    return;
  }
  try {
    if (!plugin.handle(*this, pc)) responder.send(lib::Reply::error(lib::command_not_found(cmd)));
  } catch (const std::exception& e) {
    responder.send(lib::Reply::error(e.what()));
  }
}

void App::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                gpointer data) {
  auto* app = static_cast<App*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->ctx_.product_name.c_str());
  const auto& v = app->ctx_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                      static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the program's own window.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<App*>(d)->view_;
                   }),
                   app);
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
