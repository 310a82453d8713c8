// The application context: the fixed configuration the desktop program hands
// to the shell at start-up (product facts, the one window, the content
// security policy, the command grants, updater settings, embedded files and
// the window icon). Built from constants alone; read-only once built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/embedded_assets.hpp"

namespace lib {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string to_string() const;
};

struct PackageInfo {
  std::string name;     // "Brenvik"
  SemVer version;       // 0.5.0
  std::string authors;  // "you"
  std::string description;
  std::string package_name;  // "brenvik"
};

struct WindowConfig {
  std::string label;  // "main"
  std::string url;    // "index.html"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool create = true;
  bool visible = false;
  bool focus = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool transparent = false, fullscreen = false, maximized = false, center = false;
  bool drag_drop_to_page = true;  // dropped files go to the page, never navigate
  bool link_preview = true;
  // Drawn before the page paints: the page file's own dark colour, so the
  // window never shows a light frame ("#rrggbb"; empty leaves the toolkit's).
  std::string background;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// One granted command of a shell module or plug-in, named "module:command"
// ("window:show", "dialog:open"); valid in the listed window for pages of
// the embedded front end only.
struct Grant {
  std::string permission;
  std::string window;  // glob pattern of window labels
  bool local_only = true;
};

struct RgbaIcon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::vector<CspDirective> csp;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json plugins;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
  const assets::EmbeddedAssets* assets = nullptr;
  RgbaIcon default_icon;
  std::vector<Grant> grants;
  std::vector<std::string> opener_scope;  // allowed URL patterns, in order
  // The read-only asset scheme, whose scope is the icon files that the last
  // installed-application scan returned (and nothing else).
  bool serve_app_icons = false;

  const WindowConfig* window(std::string_view label) const;
};

AppContext build_app_context(const assets::EmbeddedAssets& files);

// The policy as sent with an HTML page, with the script hashes of the table
// (and the page's own inline hashes) added to "script-src".
std::string csp_header_value(const AppContext& ctx, std::string_view page_path);

// The grant name of a page's shell call: "plugin:dialog|open" -> "dialog:open",
// "plugin:opener|open_url" -> "opener:open-url". Empty for other names.
std::string permission_for_command(std::string_view invoke_name);

// Whether a page in window `window_label` may call `permission`; remote pages
// (not served from the embedded front end) have no grants at all.
bool is_granted(const AppContext& ctx, std::string_view permission, std::string_view window_label,
                bool local_origin);

// Whether the opener may open this URL ("mailto:*", "tel:*", "http://*",
// "https://*"; "file:" never).
bool opener_allows(const AppContext& ctx, std::string_view url);

// Glob match with "*" (any run) and "?" (one character).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace lib
