/*
 * Answers an icon request by narrowing it step by step: the switch and the method, the path text,
 * the uninstaller's lookup of that path, and last the place of the resolved file. A failed step
 * returns through refused() with a status of its own, and the file is read only after these have
 * passed. Nothing is kept here between requests.
 */
#include "shell/asset_scheme.hpp"

#include <glib.h>

#include <optional>
#include <string>

#include "platform/file_facts.hpp"
#include "shell/icns.hpp"
#include "uninstaller/icon_scope.hpp"

namespace shell {

namespace {

// An icon family holds a few megabytes at most.
constexpr std::size_t kMaxIconBytes = 32 * 1024 * 1024;

SchemeResponse refused(int status, std::string text) {
  SchemeResponse r;
  r.status = status;
  r.mime = "text/plain";
  r.body = std::move(text);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

// ASCII case is ignored whatever the locale, so "App.ICNS" matches too.
bool ends_with_icns(std::string_view path) {
  if (path.size() < 5) return false;
  std::string tail(path.substr(path.size() - 5));
  for (char& c : tail) c = static_cast<char>(g_ascii_tolower(c));
  return tail == ".icns";
}

// The path text the URI names (as the scan reply showed it), or nullopt.
std::optional<std::string> requested_path(std::string_view uri) {
  constexpr std::string_view prefix = "asset://localhost/";
  if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  // Cut before decoding, so an escaped %3F or %23 stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // An escaped NUL makes the decoder fail.
  gchar* decoded = g_uri_unescape_string(std::string(rest).c_str(), nullptr);
  if (!decoded) return std::nullopt;
  std::string path(decoded);
  g_free(decoded);
  if (path.empty() || path.front() != '/') return std::nullopt;
  return path;
}

}  // namespace

SchemeResponse serve_asset_request(const lib::AppContext& ctx, std::string_view method,
                                   std::string_view uri) {
  if (!ctx.serve_app_icons) return refused(403, "The asset scheme is not enabled");
  if (method != "GET" && method != "HEAD") return refused(405, "Only GET is served");
  const auto text = requested_path(uri);
  if (!text) return refused(400, "Bad asset address");
  const auto served = uninstaller::served_icon(*text);
  if (!served) return refused(403, "Not an icon of the installed applications");

  // The icon may have become a link since the scan: it must still resolve
  // to a file inside its bundle.
  const std::string icon_real = platform::real_path(served->icon);
  // The bundle is resolved as well, so a bundle that is itself reached through a link still
  // compares correctly.
  const std::string bundle_real = platform::real_path(served->bundle);
  if (icon_real.empty() || bundle_real.empty()) return refused(404, "Not found");
  if (icon_real == bundle_real || !platform::lies_within_dir(bundle_real, icon_real)) {
    return refused(403, "Not an icon of the installed applications");
  }
  // Reads the resolved path that was just checked, not the one requested.
  auto bytes = platform::read_regular_file(icon_real, kMaxIconBytes);
  if (!bytes) return refused(404, "Not found");

  SchemeResponse r;
  // The name the scan gave decides here, not the link's target; other files are judged by their
  // bytes.
  if (ends_with_icns(served->icon)) {
    auto png = icns_png(*bytes);
    if (!png) return refused(415, "The icon holds no image that can be shown");
    r.mime = "image/png";
    r.body = std::move(*png);
  } else {
    r.mime = std::string(image_mime(*bytes));
    if (r.mime.empty()) return refused(415, "The icon holds no image that can be shown");
    r.body = std::move(*bytes);
  }
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Cache-Control", "no-cache");
  // Emptied last, so HEAD gets the same status and type as GET.
  if (method == "HEAD") r.body.clear();
  return r;
}

}  // namespace shell
