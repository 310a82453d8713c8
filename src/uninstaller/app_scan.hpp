// The installed-application scan: bundles found in the application folders,
// each with its size, icon, last use and the data it left in six folders of
// the user's Library.
//
// Contract: the six Library folders are read once per scan and only read
// afterwards; the per-application work (property list, sizes, last use) runs
// on the process-wide data-parallel pool, one task per application, and the
// records come back in candidate order before the final sort. Every
// candidate gives exactly one record. Nothing is logged and nothing is kept
// between scans.
//
// Bundle paths, data paths and icon paths are path text (platform::path_text),
// so names that read alike stay apart and the uninstall gets the bytes back;
// display names are lossy text. Sizes back a removal, so they are measured
// where the item lies (cleanup::measure_in_place): no link is followed, not
// even the item itself (a link measures its own blocks; one whose target is
// gone is skipped), and no other mount is entered.
//
// Every read that reaches a network or FUSE volume goes through the gate
// (platform/mount_watch.hpp): an application or Library folder there that
// does not answer lists as empty, a bundle there is listed by its name with
// no size, and a link whose target does not answer is skipped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "uninstaller/bundle_facts.hpp"

namespace uninstaller {

// Where the scan and the uninstall look. The defaults are the real folders;
// tests put fixture bundles under a temporary HOME instead.
struct AppRoots {
  std::string applications = "/Applications";
  std::string system_applications = "/System/Applications";
  // nullopt: the environment variable HOME.
  std::optional<std::string> home;
};

// HOME from the roots, else the environment as the cleaners accept it (set,
// valid UTF-8, absolute and not "/"); nullopt means "HOME not set".
std::optional<std::string> home_folder(const AppRoots& roots);

inline constexpr const char* kHomeNotSet = "HOME not set";

struct AssociatedData {
  std::string path;  // path text
  std::string label;
  std::uint64_t size = 0;
};

struct AppInfo {
  std::string name;
  std::string bundle_id;
  std::string version;
  std::string app_path;  // path text
  std::uint64_t app_size = 0;
  std::optional<std::string> icon_path;  // path text
  std::vector<AssociatedData> associated_data;
  std::uint64_t total_size = 0;
  bool is_system = false;
  std::optional<std::int64_t> last_used;
};

struct InstalledApps {
  std::vector<AppInfo> apps;
  std::uint64_t total_app_size = 0;
  std::uint64_t total_data_size = 0;
  std::uint64_t scan_duration_ms = 0;
};

// The six Library folders, in this order; each name is also the label of the
// items found in it.
inline constexpr std::array<const char*, 6> kLibraryFolders = {
    "Caches",     "Application Support", "Preferences", "Saved Application State",
    "Containers", "Group Containers"};

// One entry of a Library list with its lower-cased name, worked out once per
// scan rather than once per application.
struct LibraryEntry {
  NamedEntry entry;
  std::string lower;
};

struct LibraryLists {
  std::array<std::vector<LibraryEntry>, 6> lists;

  static LibraryLists from(std::array<std::vector<NamedEntry>, 6> named);
  // The six folders under library_dir.
  static LibraryLists read(const std::string& library_dir);
};

// The data of one application, in the order Caches, Application Support,
// Preferences, Saved Application State, Containers, Group Containers, each in
// its list's order. Items of size 0 are left out.
//
// The beginning and contains rules match only where the identifier ends at
// the end of the name or before a character that is not a letter or digit
// (and, in Group Containers, starts at the name's start or after such a
// character). `listed_ids` are the lower-cased identifiers of every listed
// application: an item that a longer one of them claims by the same rule is
// that application's alone, so uninstalling one application never takes
// another installed one's data.
std::vector<AssociatedData> find_associated_data(std::string_view bundle_id, std::string_view name,
                                                 const LibraryLists& library,
                                                 std::span<const std::string> listed_ids = {});

std::vector<AppInfo> build_app_records(const std::vector<AppCandidate>& candidates,
                                       const LibraryLists& library);

struct ScanOutcome {
  std::optional<InstalledApps> apps;
  std::string error;  // set when apps is absent
};

ScanOutcome scan_installed_apps_blocking(const AppRoots& roots = {});

// The reply records, keys in their fixed order.
nlohmann::ordered_json to_json(const AssociatedData& d);
nlohmann::ordered_json to_json(const AppInfo& a);
nlohmann::ordered_json to_json(const InstalledApps& r);

}  // namespace uninstaller
