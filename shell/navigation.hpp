// Which navigations the web view may follow. Only pages of the embedded front
// end load in the main frame; every other target is refused, and the ones the
// opener's scope admits (http, https, mailto, tel) go to the desktop's default
// handler instead. file: never loads and never opens, so a file dropped on the
// window cannot navigate it.
#pragma once

#include <string_view>

#include "context/app_context.hpp"

namespace shell {

enum class NavigationVerdict { Allow, Refuse, OpenExternally };

// new_window: the page asked for a new window (a link with target "_blank",
// window.open); the shell opens none. The web view does not say which frame a
// navigation is for, so every navigation is judged as the main frame's: the
// policy's frame sources already keep other origins out of frames.
NavigationVerdict classify_navigation(const lib::AppContext& ctx, std::string_view uri,
                                      bool new_window);

}  // namespace shell
