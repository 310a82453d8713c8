/*
 * Sorts navigations, local pages first; a new window skips that test, so even a local address
 * falls to the opener's scope.
 */
#include "shell/navigation.hpp"

#include "shell/scheme.hpp"

namespace shell {

NavigationVerdict classify_navigation(const lib::AppContext& ctx, std::string_view uri,
                                      bool new_window) {
  if (!new_window && is_local_uri(uri)) return NavigationVerdict::Allow;
  if (lib::opener_allows(ctx, uri)) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

}  // namespace shell
