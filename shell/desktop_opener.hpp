// Hands URLs and folders to the desktop: xdg-open started with an argument
// vector (never a shell line), GIO's default handler when xdg-open is
// missing, and the file manager's ShowItems over D-Bus to reveal an item.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// nullopt once the handler was started, else an error text.
std::optional<std::string> open_with_default_handler(const std::string& uri_or_path);

// Shows the items selected in the desktop's file manager; when no file
// manager answers on D-Bus, opens the first item's folder instead. `done`
// runs on the main thread with nullopt or an error text.
void reveal_in_file_manager(const std::vector<std::string>& paths,
                            std::function<void(std::optional<std::string>)> done);

}  // namespace shell
