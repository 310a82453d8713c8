// Read-only facts about application bundles and the folders around them.
//
// Contract: nothing here writes, logs or reports an error. An unreadable
// folder lists as empty, an unreadable entry is skipped, an unreadable or
// malformed property list gives no info, and a last-used date that cannot be
// learned is absent. Lists come in the order the operating system returns the
// folder's entries; nothing is sorted. Paths built here keep the raw bytes of
// the names; names made from them are lossy UTF-8, and the icon path is path
// text (platform::path_text), which the asset scheme turns back into bytes.
// Every call is independent and safe on any thread.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uninstaller {

// One application bundle found directly in a folder.
struct AppCandidate {
  std::string path;  // raw bytes
  bool is_system = false;
};

// One entry of a folder.
struct NamedEntry {
  std::string name;  // lossy text
  std::string path;  // raw bytes
};

// The facts read from a bundle's Contents/Info.plist.
struct AppBundleInfo {
  std::string name;
  std::string bundle_id;
  std::string version;
  std::optional<std::string> icon_path;  // an existing file inside the bundle, as path text
};

// The folders whose names end in ".app" (byte for byte) directly in dir; a
// symbolic link is never taken, whatever it points to.
std::vector<AppCandidate> collect_apps(const std::string& dir, bool is_system);
// The next qualifying bundle of an open folder, or nullopt at its end.
std::optional<AppCandidate> next_app_bundle(DIR* folder, const std::string& dir, bool is_system);

// Every entry of dir, whatever its type.
std::vector<NamedEntry> read_dir_names(const std::string& dir);
std::optional<NamedEntry> next_dir_name(DIR* folder, const std::string& dir);

// nullopt when the list cannot be read as one dictionary in the XML or the
// binary form; an XML list with anything but white space, comments or
// processing instructions after its root element is malformed. An Info.plist
// that resolves outside the bundle (a symbolic link leading away) counts as
// missing.
std::optional<AppBundleInfo> parse_app_info(const std::string& app_path);

// The last component without its last extension, as lossy text: "Foo.app" ->
// "Foo", ".app" -> ".app", "/" -> "".
std::string file_stem(std::string_view path);

// When the application was last used, in seconds since the Unix epoch, from
// the metadata tool `mdls`; absent where the tool is missing (as here) or
// has no answer.
std::optional<std::int64_t> query_last_used(const std::string& app_path);

// The tool's output ("2024-01-15 10:30:00 +0000") as seconds; the zone is
// ignored and the time read as UTC.
std::optional<std::int64_t> parse_last_used(std::string_view output);

}  // namespace uninstaller
