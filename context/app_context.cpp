/*
 * Assembles the shell's configuration from constants and answers policy questions from the result.
 * build_app_context fills one AppContext, parsing the version and decoding the embedded icon on
 * the way, and throws if either is malformed. The remaining functions only read: csp_header_value
 * writes the policy for a page, while permission_for_command turns a page's call into the name
 * that is_granted looks up in the grants. Window labels and opener addresses both go through
 * glob_match. A name or address that matches nothing in the lists is refused.
 */
#include "context/app_context.hpp"

#include <png.h>

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "context/settings.hpp"

// The 32x32 window icon's PNG bytes, embedded at build time.
extern const unsigned char brenvik_icon_32_png[];
extern const std::size_t brenvik_icon_32_png_size;

namespace lib {

namespace {

// Accepts exactly three runs of digits joined by dots. "0.5.0" gives 0, 5 and 0; "1.2", "v1.2.3"
// and "1.2.3-beta" all throw. Leading zeros are allowed, so "01.2.3" has major 1.
SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t i = 0;
  for (auto* p : parts) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
      throw std::runtime_error(fmt::format("invalid version {}", text));
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') *p = *p * 10 + (text[i++] - '0');
    // A dot must follow the first two numbers but not the last; anything after the third number is
    // caught by the length check below the loop.
    if (p != parts[2]) {
      if (i >= text.size() || text[i] != '.') {
        throw std::runtime_error(fmt::format("invalid version {}", text));
      }
      ++i;
    }
  }
  if (i != text.size()) throw std::runtime_error(fmt::format("invalid version {}", text));
  return v;
}

RgbaIcon decode_icon() {
  png_image image{};
  // libpng checks this field when the read begins, so it has to be set first.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, brenvik_icon_32_png, brenvik_icon_32_png_size)) {
    throw std::runtime_error("the window icon is not a PNG file");
  }
  // The output format is chosen between the two read calls, since beginning the read fills it with
  // the file's own. PNG_IMAGE_SIZE depends on it: 32 by 32 pixels at four bytes each need 4096
  // bytes.
  image.format = PNG_FORMAT_RGBA;
  RgbaIcon icon;
  icon.width = static_cast<int>(image.width);
  icon.height = static_cast<int>(image.height);
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 lets libpng pack the rows without gaps, which matches the size of the
  // buffer.
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    throw std::runtime_error("the window icon cannot be decoded");
  }
  return icon;
}

// The granted commands of each module: the default sets of the shell's core
// modules and of the dialog, log, opener and updater plug-ins, plus showing a
// window, restarting the process, and the picture of the page that the scan
// overlay shows behind it (webview backdrop).
struct ModuleGrants {
  const char* module;
  std::vector<const char*> commands;
};

// Commands are spelled with dashes, as permission_for_command produces them; an entry with an
// underscore would never match a page's call. The table is built on the first call and shared by
// reference afterwards.
const std::vector<ModuleGrants>& granted_commands() {
  static const std::vector<ModuleGrants> table = {
      {"app",
       {"name", "identifier", "version", "bundle-type", "shell-version", "register-listener",
        "remove-listener"}},
      {"event", {"emit", "emit-to", "listen", "unlisten"}},
      {"image", {"new", "from-bytes", "from-path", "rgba", "size"}},
      {"menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove-at",
        "items",
        "get",
        "popup",
        "create-default",
        "set-as-app-menu",
        "set-as-window-menu",
        "text",
        "set-text",
        "is-enabled",
        "set-enabled",
        "set-accelerator",
        "set-as-windows-menu",
        "set-as-help-menu",
        "is-checked",
        "set-checked",
        "set-icon"}},
      {"path",
       {"resolve-directory", "join", "normalize", "resolve", "basename", "dirname", "extname",
        "is-absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get-by-id", "remove-by-id", "set-icon", "set-menu", "set-tooltip", "set-title",
        "set-visible", "set-temp-dir-path", "set-icon-as-template", "set-show-menu-on-left-click"}},
      {"webview",
       {"get-all-webviews", "webview-position", "webview-size", "toggle-devtools", "backdrop"}},
      {"window", {"get-all-windows",    "scale-factor",    "inner-position",
                  "outer-position",     "inner-size",      "outer-size",
                  "is-fullscreen",      "is-minimized",    "is-maximized",
                  "is-focused",         "is-decorated",    "is-resizable",
                  "is-maximizable",     "is-minimizable",  "is-closable",
                  "is-visible",         "is-enabled",      "title",
                  "current-monitor",    "primary-monitor", "monitor-from-point",
                  "available-monitors", "cursor-position", "theme",
                  "is-always-on-top",   "toggle-maximize", "show"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"log", {"log"}},
      {"opener", {"open-url", "reveal-item-in-dir"}},
      {"process", {"restart"}},
      {"updater", {"check", "download", "download-and-install", "install"}},
  };
  return table;
}

// Used for both the updater endpoint and the connect-src directive, so the policy always permits
// the host that the updater settings name.
std::string update_origin() {
  return fmt::format("https://{}", settings::kUpdateFeedHost);
}

}  // namespace

std::string SemVer::to_string() const {
  return fmt::format("{}.{}.{}", major, minor, patch);
}

// Returns the first window with this label, or null. The pointer leads into the windows vector, so
// adding or removing windows can invalidate it.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// The context keeps a pointer to the given files and does not copy them, so they must outlive it
// and every copy made of it.
AppContext build_app_context(const assets::EmbeddedAssets& files) {
  AppContext ctx;
  ctx.product_name = "Brenvik";
  ctx.version = settings::kVersion;
  ctx.identifier = settings::kAppIdentifier;

  ctx.package.name = "Brenvik";
  ctx.package.version = parse_semver(settings::kVersion);
  ctx.package.authors = "you";
  ctx.package.description = "A disk-space utility";
  ctx.package.package_name = "brenvik";

  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Brenvik";
  w.width = 1200;
  w.height = 800;
  w.min_width = 800;
  w.min_height = 600;
  w.background = "#1e1e1e";
  ctx.windows.push_back(w);

  ctx.csp = {
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"default-src", {"'self'", "brenvik:", "asset:"}},
      {"img-src", {"'self'", "asset:", "http://asset.localhost", "blob:", "data:"}},
      {"script-src", {"'self'"}},
      {"frame-ancestors", {"'none'"}},
      {"font-src", {"'self'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost", update_origin()}},
  };

  ctx.frontend_dist = "../dist";
  ctx.dev_url = settings::kDevServerUrl;
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};

  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({update_origin() + "/latest.json"});
  updater["pubkey"] = settings::kUpdaterPublicKey;
  ctx.plugins["updater"] = std::move(updater);

  ctx.assets = &files;
  ctx.default_icon = decode_icon();

  for (const auto& m : granted_commands()) {
    for (const char* c : m.commands) {
      // Joins module and command into one name, such as "window:show", granted to the window
      // "main" and to local pages only.
      ctx.grants.push_back({fmt::format("{}:{}", m.module, c), "main", true});
    }
  }
  ctx.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  ctx.serve_app_icons = true;
  return ctx;
}

// Joins the directives in their stored order with "; " between them, each as its name followed by
// its sources.
std::string csp_header_value(const AppContext& ctx, std::string_view page_path) {
  std::string out;
  for (const auto& d : ctx.csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
    // Hashes go to script-src alone. A page without an entry of its own still gets those meant for
    // all pages, and without assets the directive keeps just its listed sources.
    if (d.name == "script-src" && ctx.assets) {
      for (const auto& h : ctx.assets->hashes.all_pages) out += " " + h;
      auto it = ctx.assets->hashes.per_page.find(std::string(page_path));
      if (it != ctx.assets->hashes.per_page.end()) {
        for (const auto& h : it->second) out += " " + h;
      }
    }
  }
  return out;
}

// Only the command part has its underscores turned into dashes; the module name is kept as
// written. A missing prefix, missing bar, empty module or empty command gives an empty string,
// which equals none of the built grants because each of those contains a colon.
std::string permission_for_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (name.substr(0, prefix.size()) != prefix) return {};
  name.remove_prefix(prefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 >= name.size()) return {};
  std::string out(name.substr(0, bar));
  out += ':';
  for (char c : name.substr(bar + 1)) out += (c == '_') ? '-' : c;
  return out;
}

// Walks both strings once and, on a mismatch, goes back to the latest star and lets it take one
// more character. With "a*c" and "abcbc" the star first takes "b", the c matches too early, and
// the star grows to "bcb" before the last c fits. Only the latest star is retried, so no recursion
// is needed.
bool glob_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // mark is where the text after the star was last tried; moving it on by one on each retry
      // guarantees that the loop ends.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Once the text is used up, only stars may remain in the pattern, as they can stand for nothing.
  return pi == p.size();
}

// One grant has to satisfy all three conditions: the exact permission name, the origin and the
// window pattern. A grant that fails one is passed over and the search continues, so duplicates
// with different windows add up.
bool is_granted(const AppContext& ctx, std::string_view permission, std::string_view window_label,
                bool local_origin) {
  for (const auto& g : ctx.grants) {
    if (g.permission != permission) continue;
    if (g.local_only && !local_origin) continue;
    if (glob_match(g.window, window_label)) return true;
  }
  return false;
}

bool opener_allows(const AppContext& ctx, std::string_view url) {
  for (const auto& pattern : ctx.opener_scope) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

}  // namespace lib
