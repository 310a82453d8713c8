/*
 * Opens targets through xdg-open or GIO, and reveals items through a chain of callbacks: get the
 * session bus, call the file manager, and fall back to opening a folder if either step fails. The
 * chain never blocks, and one Reveal record passes along it carrying the paths and the callback.
 */
#include "shell/desktop_opener.hpp"

#include <gio/gio.h>

#include <memory>

#include <fmt/format.h>

#include "platform/process_runner.hpp"

namespace shell {

std::optional<std::string> open_with_default_handler(const std::string& target) {
  // An argument that looks like an option would be read as one.
  if (target.empty() || target[0] == '-') return fmt::format("Cannot open \"{}\"", target);
  // Only the system's own folders: a PATH entry may lie on a volume that
  // does not answer, and this runs on the window's thread.
  if (const auto prog = platform::system_program("xdg-open")) {
    const gchar* argv[] = {prog->c_str(), target.c_str(), nullptr};
    GError* err = nullptr;
    // Success means only that xdg-open was started; what it does with the target later is not
    // reported.
    const bool ok = g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT,
                                  nullptr, nullptr, nullptr, &err);
    if (ok) return std::nullopt;
    std::string text = fmt::format("Could not open {}: {}", target, err->message);
    g_error_free(err);
    return text;
  }
  gchar* uri = target[0] == '/' ? g_filename_to_uri(target.c_str(), nullptr, nullptr)
                                : g_strdup(target.c_str());
  if (!uri) return fmt::format("Could not open {}: not a valid path", target);
  GError* err = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
  g_free(uri);
  if (ok) return std::nullopt;
  std::string text = fmt::format("Could not open {}: {}", target, err->message);
  g_error_free(err);
  return text;
}

namespace {

// Owned by one step at a time: release() hands it to GLib as user data and the next callback wraps
// it in a unique_ptr again. `paths` is never empty, which open_folder_instead relies on.
struct Reveal {
  std::vector<std::string> paths;
  std::function<void(std::optional<std::string>)> done;
};

void open_folder_instead(std::unique_ptr<Reveal> r) {
  gchar* dir = g_path_get_dirname(r->paths.front().c_str());
  auto err = open_with_default_handler(dir);
  g_free(dir);
  r->done(std::move(err));
}

void on_show_items(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GError* err = nullptr;
  GVariant* out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  if (out) {
    g_variant_unref(out);
    r->done(std::nullopt);
    return;
  }
  // Reached when no file manager answers, when it returns an error, or when the 5000 ms limit of
  // the call runs out.
  g_error_free(err);
  open_folder_instead(std::move(r));
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &err);
  if (!bus) {
    g_error_free(err);
    open_folder_instead(std::move(r));
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : r->paths) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    // A path that cannot become a URI, such as a relative one, is left out and the rest are still
    // shown.
    if (uri) g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_show_items, r.release());
  // The pending call holds its own reference to the connection.
  g_object_unref(bus);
}

}  // namespace

void reveal_in_file_manager(const std::vector<std::string>& paths,
                            std::function<void(std::optional<std::string>)> done) {
  // Here `done` runs before this function returns; otherwise it runs later, from the main loop.
  if (paths.empty()) {
    done(std::string("No item to reveal"));
    return;
  }
  auto r = std::make_unique<Reveal>(Reveal{paths, std::move(done)});
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, r.release());
}

}  // namespace shell
