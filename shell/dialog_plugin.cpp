// The dialog plug-in: message boxes and file choosers, modal for the window,
// answered when the user closes them (the page's promise waits).
#include <gtk/gtk.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "shell/window_placement.hpp"

namespace shell {

namespace {

// alert() shows a message box; confirm() returns a promise of the answer.
constexpr const char* kDialogScript = R"JS((() => {
  const bridge = window.__BRENVIK__;
  if (!bridge) return;
  window.alert = (message) => {
    bridge.invoke("plugin:dialog|message", { message: String(message) }).catch(() => {});
  };
  window.confirm = (message) => bridge.invoke("plugin:dialog|confirm", { message: String(message) });
})();
)JS";

// An absent or unknown kind gives the information icon; an empty optional compares unequal to both
// strings.
GtkMessageType message_type(const std::optional<std::string>& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// What a response handler needs to answer the page. It is allocated when the dialog opens and
// freed by the handler, which takes it back into a unique_ptr.
struct Pending {
  lib::Responder responder;
  bool answer_bool = false;  // reply true/false instead of null
  // Reply with a list of paths instead of a single one.
  bool multiple = false;
};

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (p->answer_bool) {
    // "ask" offers Yes and "confirm" offers OK, so either counts as true. No, Cancel and closing
    // the window by other means give false.
    p->responder.send(
        lib::Reply::value(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
  } else {
    p->responder.send(lib::Reply::null());
  }
}

void on_chooser_response(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  // Stays null, which is what the page gets when the user cancels.
  nlohmann::ordered_json out = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The names must be read before the dialog is destroyed below. GTK hands over both the list
    // and its strings, hence the full free.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (GSList* f = files; f; f = f->next) {
      list.push_back(static_cast<const char*>(f->data));
    }
    g_slist_free_full(files, g_free);
    // With one file "/tmp/a" chosen, `multiple` gives ["/tmp/a"] and otherwise the reply is
    // "/tmp/a".
    if (p->multiple) {
      out = std::move(list);
    } else if (!list.empty()) {
      out = list[0];
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // File names on Linux are plain bytes and need not be UTF-8; a strict dump would throw out of a
  // GTK callback, so bad bytes are replaced instead.
  p->responder.send(lib::Reply::json_text(
      out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
}

// Expects a list such as [{"name": "Images", "extensions": ["png", "jpg"]}], which makes one
// filter with the patterns *.png and *.jpg. Extensions come without a dot. Malformed entries are
// skipped rather than failing the whole call.
void add_filters(GtkFileChooser* chooser, const PluginCall& call) {
  if (!call.args.is_object() || !call.args.contains("filters")) return;
  const auto& filters = call.args["filters"];
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    // Checked before the filter is created, so a skipped entry leaves no object to release.
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (f.contains("name") && f["name"].is_string()) {
      gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
    }
    for (const auto& ext : f["extensions"]) {
      if (ext.is_string())
        gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    }
    // The chooser takes ownership of the new filter.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Once mapped (the chooser has picked its size by then): within the work area
// of the window's monitor, centred in it.
void fit_to_screen(GtkWidget* widget, gpointer) {
  GtkWindow* w = GTK_WINDOW(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GtkWindow* parent = gtk_window_get_transient_for(w);
  // The parent has no GdkWindow until it is realized; the primary monitor then stands in.
  GdkWindow* anchor = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* monitor = anchor ? gdk_display_get_monitor_at_window(display, anchor) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  // Some displays report no primary monitor; the chooser then keeps its own size and place.
  if (!monitor) return;
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  // The wish is the present size with a minimum of at most 480 by 360: a chooser of 1100 by 820
  // gets exactly that minimum, while one 400 wide gets 400, so the minimum never exceeds the wish.
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  // The chooser still works at half its asked-for size.
  const Box b =
      place_in_work_area(SizeWish{width, height, std::min(width, 480), std::min(height, 360)},
                         Box{r.x, r.y, r.width, r.height});
  gtk_window_resize(w, b.width, b.height);
  gtk_window_move(w, b.x, b.y);
}

// Returning true means that a dialog was opened, not that the page has its answer: the reply is
// sent later by the response handler, and the main loop keeps running in between.
class DialogPlugin final : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  std::string page_script() const override { return kDialogScript; }

  bool handle(App& app, PluginCall& call) override {
    if (call.command == "message" || call.command == "ask" || call.command == "confirm") {
      show_message(app, call);
      return true;
    }
    if (call.command == "open" || call.command == "save") {
      show_chooser(app, call);
      return true;
    }
    return false;
  }

 private:
  // All three kinds share one dialog and differ in their buttons, whose response codes
  // on_message_response turns into the answer. Labels and title can be set by the page and have
  // defaults.
  static void show_message(App& app, PluginCall& call) {
    const auto text = opt_string(call, "message").value_or("");
    const auto title = opt_string(call, "title").value_or(app.context().product_name);
    // The second field is true for "ask" and "confirm", which need a yes or no, and false for
    // "message", which is answered with null.
    auto* p = new Pending{call.responder, call.command != "message", false};
    // The text goes through "%s" because GTK reads this argument as a printf format; a percent
    // sign in a message would otherwise be taken as a directive.
    GtkWidget* d = gtk_message_dialog_new(
        app.window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(opt_string(call, "kind")), GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    if (call.command == "message") {
      gtk_dialog_add_button(GTK_DIALOG(d), opt_string(call, "okLabel").value_or("OK").c_str(),
                            GTK_RESPONSE_OK);
    } else if (call.command == "ask") {
      gtk_dialog_add_button(GTK_DIALOG(d), opt_string(call, "noLabel").value_or("No").c_str(),
                            GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(d), opt_string(call, "yesLabel").value_or("Yes").c_str(),
                            GTK_RESPONSE_YES);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(d),
                            opt_string(call, "cancelLabel").value_or("Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), opt_string(call, "okLabel").value_or("OK").c_str(),
                            GTK_RESPONSE_OK);
    }
    g_signal_connect(d, "response", G_CALLBACK(on_message_response), p);
    gtk_widget_show_all(d);
  }

  // Opens a chooser for a file, several files, a folder or a save target. "directory" and
  // "multiple" are ignored for "save", which always yields one path.
  static void show_chooser(App& app, PluginCall& call) {
    const bool save = call.command == "save";
    const bool directory = !save && opt_bool(call, "directory", false);
    const bool multiple = !save && opt_bool(call, "multiple", false);
    const auto title = opt_string(call, "title");
    const auto default_path = opt_string(call, "defaultPath");
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* fallback_title = save ? "Save" : directory ? "Choose a folder" : "Open";
    // The toolkit's own chooser, not the native wrapper: its window can then
    // be fitted to the screen (it asks for about 1100 by 820 and, without a
    // window manager, would be centred on the window partly off screen).
    GtkWidget* d = gtk_file_chooser_dialog_new(
        title.value_or(fallback_title).c_str(), app.window(), action, "_Cancel",
        GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(d), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // GTK then asks the user before an existing file's name is accepted.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // An existing folder is simply opened. For "save", "/tmp/out/report.txt" is split into the
    // folder "/tmp/out" and the suggested name "report.txt", since the file need not exist yet.
    // For "open" the path is selected as a whole.
    if (default_path && !default_path->empty()) {
      if (g_file_test(default_path->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, default_path->c_str());
      } else if (save) {
        gchar* dir = g_path_get_dirname(default_path->c_str());
        gchar* base = g_path_get_basename(default_path->c_str());
        gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
      } else {
        gtk_file_chooser_set_filename(chooser, default_path->c_str());
      }
    } else if (const auto home = app.xdg().home_dir()) {
      // Start where the user's folders are, not in the recent-files list.
      gtk_file_chooser_set_current_folder(chooser, home->c_str());
    }
    add_filters(chooser, call);
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    auto* p = new Pending{call.responder, false, multiple};
    // From here the record belongs to the handler, which frees it.
    g_signal_connect(d, "response", G_CALLBACK(on_chooser_response), p);
    // Connected before the dialog is shown, because showing it is what emits "map".
    g_signal_connect(d, "map", G_CALLBACK(fit_to_screen), nullptr);
    gtk_widget_show(d);
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() {
  return std::make_unique<DialogPlugin>();
}

}  // namespace shell
