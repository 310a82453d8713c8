/*
 * Answers requests for the embedded front end: serve_request admits only what is_local_uri
 * accepts, finds the file, decompresses it and adds the headers.
 */
#include "shell/scheme.hpp"

#include <glib.h>

#include <fmt/format.h>

namespace shell {

namespace {

SchemeResponse plain(int status, std::string text) {
  SchemeResponse r;
  r.status = status;
  r.mime = "text/plain";
  r.body = std::move(text);
  return r;
}

}  // namespace

bool is_local_uri(std::string_view uri) {
  constexpr std::string_view prefix = "brenvik://localhost";
  if (uri.substr(0, prefix.size()) != prefix) return false;
  const auto rest = uri.substr(prefix.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::string page_uri(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return fmt::format("{}/{}", kOrigin, page);
}

SchemeResponse serve_request(const lib::AppContext& ctx, std::string_view method,
                             std::string_view uri) {
  if (!is_local_uri(uri)) return plain(404, "Not found");
  if (method != "GET" && method != "HEAD") return plain(405, "Only GET is served");
  std::string_view path = uri.substr(kOrigin.size());
  // Cut before decoding, so an escaped "%3F" stays part of the path.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "/";

  gchar* decoded = g_uri_unescape_string(std::string(path).c_str(), nullptr);
  // Null for a malformed escape such as "%zz" and for an escaped NUL.
  if (!decoded) return plain(400, "Bad request path");
  const std::string key(decoded);
  g_free(decoded);

  const assets::EmbeddedFile* file = ctx.assets ? ctx.assets->resolve(key) : nullptr;
  if (!file) return plain(404, "Not found");
  auto bytes = assets::decompress(*file);
  if (!bytes) return plain(500, fmt::format("The embedded file {} is damaged", file->path));

  SchemeResponse r;
  // Taken from the file found, not from the path asked for, so a page reached by fallback still
  // gets its type and policy.
  r.mime = std::string(assets::mime_type(file->path));
  if (r.mime == "text/html") {
    r.mime = "text/html; charset=utf-8";
    r.headers.emplace_back("Content-Security-Policy", lib::csp_header_value(ctx, file->path));
  }
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Cache-Control", "no-cache");
  if (method != "HEAD") r.body = std::move(*bytes);
  return r;
}

}  // namespace shell
