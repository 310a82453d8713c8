// The brenvik://localhost/ scheme: every request is answered from the
// embedded file table, decompressed here (the web view ignores
// Content-Encoding on custom schemes). An unknown path falls back to
// path + ".html" and then to the page file; HTML goes out with the content
// security policy. Nothing is read from disk.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_context.hpp"

namespace shell {

inline constexpr std::string_view kScheme = "brenvik";
inline constexpr std::string_view kOrigin = "brenvik://localhost";

struct SchemeResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

SchemeResponse serve_request(const lib::AppContext& ctx, std::string_view method,
                             std::string_view uri);

// True for a URI of the embedded front end (brenvik://localhost/…).
bool is_local_uri(std::string_view uri);

// The URI of a window's page ("index.html" -> brenvik://localhost/index.html).
std::string page_uri(std::string_view page);

}  // namespace shell
