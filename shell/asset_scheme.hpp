// The read-only asset:// scheme: it serves the icon files that the last
// installed-application scan returned and nothing else. A request names the
// file as asset://localhost/<percent-encoded path text>, the icon_path of the
// reply; the file is then read by the bytes that text stands for. The file must
// still lie inside its bundle once every link is resolved; an .icns file is
// served as its largest PNG up to 256 px, other icons only when they are
// PNG, JPEG or GIF. Every other request is refused.
#pragma once

#include <string_view>

#include "context/app_context.hpp"
#include "shell/scheme.hpp"

namespace shell {

inline constexpr std::string_view kAssetScheme = "asset";

SchemeResponse serve_asset_request(const lib::AppContext& ctx, std::string_view method,
                                   std::string_view uri);

}  // namespace shell
