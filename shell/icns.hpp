// Icons of application bundles as the page can show them: a modern .icns
// file holds PNG images of several sizes (types ic07 to ic14 and others);
// the page gets the largest PNG whose sides are at most the given size.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The PNG bytes, or nullopt when the file is not an icon family or holds no
// PNG image that small.
std::optional<std::string> icns_png(std::string_view icns, unsigned max_side = 256);

// "image/png", "image/jpeg" or "image/gif" from the first bytes; empty for
// anything else.
std::string_view image_mime(std::string_view bytes);

}  // namespace shell
