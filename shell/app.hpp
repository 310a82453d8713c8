// The desktop shell: a builder that collects the plug-ins, the set-up hook
// and the command handler; the application it builds owns the GTK event loop,
// the one window of the context with its web view, the brenvik:// scheme, the
// command bridge and the events to the page.
//
// Threads: everything here runs on the GTK main thread except emit() and the
// responders of program commands, which may be used from any thread and hand
// their work to the main thread in order.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "lib/startup.hpp"
#include "shell/command_thread.hpp"
#include "shell/plugin.hpp"
#include "shell/window_placement.hpp"
#include "shell/xdg_paths.hpp"

namespace shell {

using SetupHook = std::function<std::optional<std::string>(lib::AppSetup&)>;

// How long a window mapped unseen waits for its page to ask to be shown: after
// the page has loaded, and at most after the window was mapped.
inline constexpr guint kRevealTimeoutMs = 5000;
inline constexpr guint kLoadTimeoutMs = 20000;

// The environment variable that lets a WebDriver session drive the window.
inline constexpr const char* kAutomationEnv = "BRENVIK_AUTOMATION";

struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class App final : public lib::AppSetup {
 public:
  ~App() override;

  // lib::AppSetup
  std::string package_version() const override;
  const lib::PathResolver& paths() const override { return paths_; }
  std::optional<std::string> register_updater() override;

  const lib::AppContext& context() const { return ctx_; }
  const XdgPaths& xdg() const { return paths_; }
  lib::AppHandle handle();
  GtkWindow* window() const { return window_; }
  // The running program's file, as started; a restart starts this path again.
  const std::string& program_path() const { return exe_path_; }
  WebKitWebView* view() const { return view_; }
  // No GPU: the web view paints on the CPU and keeps the page as last painted.
  bool paints_on_cpu() const { return cpu_painting_; }
  // Brings the window into view and gives it the focus.
  void show_window();
  // Whether the window is in view (not hidden, nor mapped unseen for the page
  // to paint).
  bool window_shown() const;

  // Delivers an event to the page's listeners; any thread.
  void emit(std::string event, std::string json_payload);
  // Adds a plug-in to the running application; an error text when its
  // initialisation fails or the name is taken.
  std::optional<std::string> register_plugin(std::unique_ptr<Plugin> plugin);
  // Ends the event loop and starts the program again in place.
  void restart();

  // Runs the event loop: creates the window, calls the set-up hook, and ends
  // the process when the loop ends.
  [[noreturn]] void run();

 private:
  friend class Builder;
  App(lib::AppContext ctx, XdgPaths paths);

  void create_window(const lib::WindowConfig& cfg);
  void apply_background(const std::string& colour);
  void map_unseen();
  void arm_reveal_timer(guint ms);
  void move_into_view();
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void dispatch_plugin(const std::string& cmd, lib::Payload args, lib::Responder responder);
  bool page_is_local() const;
  void deliver_event(const std::string& event, const std::string& json_payload);
  void install_user_scripts();
  void release_web_context();

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer);
  static gboolean on_message_signal(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer);
  static void on_scheme_request(WebKitURISchemeRequest*, gpointer);
  static void on_asset_request(WebKitURISchemeRequest*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);

  lib::AppContext ctx_;
  XdgPaths paths_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::string, Plugin*, std::less<>> by_name_;
  SetupHook setup_;
  InvokeHandler invoke_;
  std::unique_ptr<CommandThread> commands_;
  std::string token_;
  std::string exe_path_;
  std::string window_label_ = "main";
  bool automation_ = false;
  bool restart_ = false;
  bool cpu_painting_ = false;  // no GPU: the web view paints on the CPU
  bool unseen_ = false;        // mapped off screen until the page asks to be shown
  guint reveal_timer_ = 0;     // shows the window should the page never ask
  SizeWish size_wish_;         // the context's size and minimum for the window

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::map<std::string, int, std::less<>> listening_;  // main thread only

  class Events;
  std::unique_ptr<Events> events_;
  std::unique_ptr<lib::Opener> opener_;  // for the program's commands

  friend class EventModule;
};

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  // Creates the event loop and initialises the plug-ins in registration order.
  // Throws BuildError with the shell's error.
  std::unique_ptr<App> build(lib::AppContext ctx);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler invoke_;
};

}  // namespace shell
