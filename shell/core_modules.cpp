// The core modules of the shell that the page uses: app facts, events, base
// folders and the window.
#include <gtk/gtk.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace shell {

namespace {

// Replies with a JSON string, so the text is quoted and escaped for the page.
lib::Reply text(const std::string& s) {
  return lib::Reply::value(nlohmann::ordered_json(s));
}

// Answers at once from facts the App already holds. An unknown command returns false with no reply
// sent, as in the other modules here.
class AppModule final : public Plugin {
 public:
  std::string name() const override { return "app"; }
  bool handle(App& app, PluginCall& call) override {
    const auto& c = call.command;
    if (c == "version") {
      call.responder.send(text(app.package_version()));
    } else if (c == "name") {
      call.responder.send(text(app.context().package.name));
    } else if (c == "identifier") {
      call.responder.send(text(app.context().identifier));
    } else if (c == "shell_version") {
      // These functions report the WebKitGTK library loaded at run time, not the headers the
      // program was built with.
      call.responder.send(
          text(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                           webkit_get_micro_version())));
    } else {
      return false;
    }
    return true;
  }
};

class PathModule final : public Plugin {
 public:
  std::string name() const override { return "path"; }
  // home_dir resolves a base folder like resolve_directory does.
  std::string permission(std::string_view command) const override {
    // One grant thus covers both commands; other commands keep the base class's permission name.
    if (command == "home_dir") return "path:resolve-directory";
    return Plugin::permission(command);
  }
  bool handle(App& app, PluginCall& call) override {
    // Both commands are reduced to a folder name first, so home_dir and resolve_directory with
    // "home" take the same path and give the same answer.
    std::string which;
    if (call.command == "home_dir") {
      which = "home";
    } else if (call.command == "resolve_directory") {
      which = arg_string(call, "directory");
    } else {
      return false;
    }
    std::optional<std::string> dir;
    // An empty `dir` after this chain means that a known folder could not be resolved; an unknown
    // name is answered inside it.
    if (which == "home") {
      dir = app.xdg().home_dir();
    } else if (which == "appData" || which == "appLocalData") {
      dir = app.xdg().app_data_dir();
    } else if (which == "appLog") {
      dir = app.xdg().log_dir();
    } else if (which == "appCache") {
      dir = app.xdg().cache_dir();
    } else {
      call.responder.send(lib::Reply::error(fmt::format("Unknown base folder {}", which)));
      // True although the reply is an error: the command was recognised, only its argument was
      // not.
      return true;
    }
    call.responder.send(dir ? text(*dir)
                            : lib::Reply::error("The folder cannot be resolved: no home folder"));
    return true;
  }
};

class WindowModule final : public Plugin {
 public:
  std::string name() const override { return "window"; }
  bool handle(App& app, PluginCall& call) override {
    GtkWindow* w = app.window();
    const auto& c = call.command;
    // Tested before the command name, so without a window even an unknown command gets this error
    // instead of false.
    if (!w) {
      call.responder.send(lib::Reply::error("The window does not exist"));
      return true;
    }
    if (c == "show") {
      app.show_window();
      call.responder.send(lib::Reply::null());
    } else if (c == "is_visible") {
      call.responder.send(lib::Reply::value(app.window_shown()));
    } else if (c == "is_focused") {
      // gboolean is an int; the cast makes the reply true or false rather than 1 or 0.
      call.responder.send(lib::Reply::value(bool(gtk_window_is_active(w))));
    } else if (c == "title") {
      // GTK returns null for a window without a title, and a std::string must not be built from
      // null.
      call.responder.send(text(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
    } else if (c == "inner_size" || c == "outer_size") {
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      // GTK measures in logical pixels and the page is told device pixels: 800 by 600 at scale 2
      // is reported as 1600 by 1200.
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      call.responder.send(
          lib::Reply::value({{"width", width * scale}, {"height", height * scale}}));
    } else if (c == "scale_factor") {
      call.responder.send(lib::Reply::value(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
    } else if (c == "toggle_maximize") {
      // Both calls are requests to the window manager, so the reply may reach the page before the
      // window has changed.
      if (gtk_window_is_maximized(w)) {
        gtk_window_unmaximize(w);
      } else {
        gtk_window_maximize(w);
      }
      call.responder.send(lib::Reply::null());
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

// Keeps count of the page's listeners so that events nobody listens to are
// not sent; the count starts again with each page load.
class EventModule final : public Plugin {
 public:
  std::string name() const override { return "event"; }
  bool handle(App& app, PluginCall& call) override {
    const auto& c = call.command;
    if (c == "listen") {
      // A first listener creates the entry at 0 and raises it to 1.
      ++app.listening_[arg_string(call, "event")];
      call.responder.send(lib::Reply::null());
    } else if (c == "unlisten") {
      auto it = app.listening_.find(arg_string(call, "event"));
      // The entry goes with its last listener, so an event's presence in the map means someone
      // listens. After two listens, one unlisten leaves 1 and the next erases it; an unlisten for
      // an unknown event changes nothing.
      if (it != app.listening_.end() && --it->second <= 0) app.listening_.erase(it);
      call.responder.send(lib::Reply::null());
    } else if (c == "emit" || c == "emit_to") {
      const auto event = arg_string(call, "event");
      // An event sent without a payload reaches its listeners with null.
      nlohmann::json payload = nullptr;
      if (call.args.contains("payload")) payload = call.args["payload"];
      // Invalid UTF-8 is replaced, since a strict dump would throw.
      app.emit(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      call.responder.send(lib::Reply::null());
    } else {
      return false;
    }
    return true;
  }
};

// The factories are the way to these classes from outside; callers see only the Plugin interface.
std::unique_ptr<Plugin> app_module() {
  return std::make_unique<AppModule>();
}
std::unique_ptr<Plugin> event_module() {
  return std::make_unique<EventModule>();
}
std::unique_ptr<Plugin> path_module() {
  return std::make_unique<PathModule>();
}
std::unique_ptr<Plugin> window_module() {
  return std::make_unique<WindowModule>();
}

}  // namespace shell
