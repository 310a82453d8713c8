// Settings commands: where the settings' quick-add exclusions live here.
#include "lib/commands.hpp"
#include "platform/home_profile.hpp"

namespace lib::commands {

namespace {

bool has_dot_dot(std::string_view rel) {
  std::size_t start = 0;
  while (start <= rel.size()) {
    const auto end = std::min(rel.find('/', start), rel.size());
    if (rel.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Each "~/…" path of the page's preset table as the folder of the home
// profile (on Linux the mapped folder, null when the profile maps none);
// null for anything else.
Reply resolve_home_presets(const ArgReader& args, AppHandle&) {
  const auto paths = args.strings("paths");
  const auto home = platform::read_home();
  if (!home) return Reply::error("HOME not set");
  const auto dirs = platform::HomeDirs::for_home(*home);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& p : paths) {
    const std::string_view text(p);
    if (!text.starts_with("~/") || text.size() == 2 || has_dot_dot(text.substr(2))) {
      out.push_back(nullptr);
      continue;
    }
    const auto rel = text.substr(2);
    std::optional<std::string> folder;
    if (dirs.profile == platform::HomeProfile::MacOS) {
      folder = platform::resolve_home_folder(rel, dirs);
    } else {
      folder = platform::linux_home_folder(rel, dirs);
    }
    out.push_back(folder ? nlohmann::ordered_json(*folder) : nlohmann::ordered_json(nullptr));
  }
  return Reply::value(out);
}

}  // namespace lib::commands
