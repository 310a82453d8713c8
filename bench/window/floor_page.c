// The floor of a WebKitGTK window's start on this machine: the smallest
// program that shows a small static page (dark background, a few coloured
// boxes) the way the desktop program shows its own, with the same toolkit,
// the same WebKit and the same settings without a GPU. Run it under
// frame_watch; its launch-to-painted time is what no page in this web view
// can beat here.
//
//   frame_watch -- floor_page [--shown] [--scheme]
//
// Like the program: no session bus autolaunch, GDK_GL=disable and CPU
// painting (policy NEVER, malloc tunables for the web processes) without a
// GPU render node, the window mapped off the screen at once with a backing
// store, and moved into view once the page has painted (one frame, fonts,
// two frames). With --shown the window is mapped on the screen at once
// instead, and frame_watch times the first painted frame. With --scheme the
// page comes through a custom URI scheme, as the program's own page does,
// instead of being handed to the web view as a string.
#include <X11/Xlib.h>
#include <dirent.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset='utf-8'><style>"
    "body{margin:0;background:#1e1e1e;color:#ddd;font-family:sans-serif}"
    ".row{display:flex;gap:16px;padding:24px}"
    ".box{width:240px;height:140px;border-radius:12px}"
    "</style></head><body><h1 style='padding:0 24px'>Floor</h1><div class='row'>"
    "<div class='box' style='background:#3b82f6'></div>"
    "<div class='box' style='background:#10b981'></div>"
    "<div class='box' style='background:#f59e0b'></div>"
    "<div class='box' style='background:#ef4444'></div></div>"
    "<script>"
    "const f=()=>new Promise(r=>requestAnimationFrame(()=>r()));"
    "(async()=>{await f();await document.fonts.ready;await f();await f();"
    "window.webkit.messageHandlers.painted.postMessage('');})();"
    "</script></body></html>";

static int has_render_node(void) {
  DIR* d = opendir("/dev/dri");
  if (!d) return 0;
  int found = 0;
  struct dirent* e;
  while ((e = readdir(d)) && !found) found = strncmp(e->d_name, "renderD", 7) == 0;
  closedir(d);
  return found;
}

static void on_painted(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer data) {
  (void)m;
  (void)r;
  GtkWindow* window = GTK_WINDOW(data);
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  gtk_window_move(window, 200, 100);
  if (w) gdk_window_move(w, 200, 100);
  gtk_window_present(window);
}

static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* s = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, s, sizeof kPage - 1, "text/html");
  g_object_unref(s);
}

int main(int argc, char** argv) {
  int shown = 0, scheme = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--shown") == 0) shown = 1;
    if (strcmp(argv[i], "--scheme") == 0) scheme = 1;
  }
  const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) {
    const char* rt = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    char path[4096];
    snprintf(path, sizeof path, "%s/bus", rt ? rt : "");
    if (!rt || stat(path, &st) != 0 || !S_ISSOCK(st.st_mode))
      setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }
  const int cpu = !has_render_node();
  if (cpu) setenv("GDK_GL", "disable", 0);
  gtk_init(&argc, &argv);
  if (cpu) {
    setenv("GLIBC_TUNABLES",
           "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728", 1);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  WebKitSettings* settings = webkit_settings_new();
  if (cpu) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, NULL));
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_window_set_default_size(window, 1200, 800);
  GdkRGBA dark = {0x1e / 255.0, 0x1e / 255.0, 0x1e / 255.0, 1};
  webkit_web_view_set_background_color(view, &dark);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  if (scheme) {
    webkit_web_context_register_uri_scheme(webkit_web_view_get_context(view), "floor", on_scheme,
                                           NULL, NULL);
    webkit_web_view_load_uri(view, "floor://localhost/");
  } else {
    webkit_web_view_load_html(view, kPage, "about:blank");
  }
  if (shown) {
    gtk_window_move(window, 200, 100);
  } else {
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_move(window, -2500, -1700);
    gtk_widget_realize(GTK_WIDGET(window));
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
    XSetWindowAttributes keep = {0};
    keep.backing_store = WhenMapped;
    XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(w), GDK_WINDOW_XID(w), CWBackingStore, &keep);
  }
  gtk_widget_show(GTK_WIDGET(window));
  gtk_main();
  return 0;
}
