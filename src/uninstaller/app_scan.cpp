#include "uninstaller/app_scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "cleanup/dir_size.hpp"
#include "platform/data_parallel_pool.hpp"
#include "platform/home_profile.hpp"
#include "platform/mount_watch.hpp"
#include "platform/path_text.hpp"
#include "uninstaller/text_rules.hpp"

namespace uninstaller {

namespace {

enum Folder { kCaches, kSupport, kPreferences, kSavedState, kContainers, kGroupContainers };

// The bundle-identifier parts, split at every "." (empty parts count).
std::vector<std::string_view> id_parts(std::string_view id) {
  std::vector<std::string_view> out;
  if (id.empty()) return out;
  for (;;) {
    const auto dot = id.find('.');
    out.push_back(id.substr(0, dot));
    if (dot == std::string_view::npos) break;
    id.remove_prefix(dot + 1);
  }
  return out;
}

// The folder an entry was listed in and its raw name, from the entry's path.
std::pair<std::string, std::string> split_entry_path(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {std::string(path.substr(0, slash == 0 ? 1 : slash)), std::string(path.substr(slash + 1))};
}

// Measures `rel` below the Library folder `base` as the uninstall would take
// it (nothing followed, no other mount) and lists it when it has a size.
void add_sized(std::vector<AssociatedData>& out, const std::string& base, const std::string& rel,
               Folder folder) {
  const auto measured = cleanup::measure_in_place(base, rel);
  if (!measured) return;  // gone, or reached only through a link or a mount
  const std::string path = platform::join_path(base, rel);
  std::uint64_t size = 0;
  switch (measured->kind) {
    case cleanup::InPlaceSize::Kind::Link: {
      // A link is taken as itself; one whose target is gone, or lies on a
      // volume that does not answer, is skipped.
      const auto target = platform::run_at(path, [path] {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
      });
      if (!target.value.value_or(false)) return;
      size = measured->bytes;
      break;
    }
    case cleanup::InPlaceSize::Kind::Folder:
      size = measured->bytes;
      break;
    case cleanup::InPlaceSize::Kind::Other:
      // Only a preference is usually a file; elsewhere a file sizes 0.
      if (folder == kPreferences) size = measured->bytes;
      break;
  }
  if (size == 0) return;
  out.push_back({platform::path_text(path), kLibraryFolders[folder], size});
}

void add_entry(std::vector<AssociatedData>& out, const NamedEntry& e, Folder folder) {
  const auto [base, name] = split_entry_path(e.path);
  add_sized(out, base, name, folder);
}

// The identifier begins the name and ends at its end or before a character
// that is not a letter or digit: com.example.app claims com.example.app.plist,
// never com.example.appagent.
bool begins_with_id(std::string_view name, std::string_view id) {
  return name.starts_with(id) && !letter_or_digit_at(name, id.size());
}

// The identifier stands in the name with no letter or digit on either side,
// as in TEAM.com.example.app.shared.
bool holds_id(std::string_view name, std::string_view id) {
  for (auto at = name.find(id); at != std::string_view::npos; at = name.find(id, at + 1)) {
    if (!letter_or_digit_before(name, at) && !letter_or_digit_at(name, at + id.size())) return true;
  }
  return false;
}

using IdRule = bool (*)(std::string_view name, std::string_view id);

// Whether `id` claims the entry under `rule` and no longer listed identifier
// does as well: an item belongs to the application it names most closely.
bool claims(const LibraryEntry& e, std::string_view id, IdRule rule,
            std::span<const std::string> listed_ids) {
  if (!rule(e.lower, id)) return false;
  for (const auto& other : listed_ids) {
    if (other.size() > id.size() && rule(e.lower, other)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> home_folder(const AppRoots& roots) {
  if (roots.home) return roots.home;
  return platform::read_home();
}

LibraryLists LibraryLists::from(std::array<std::vector<NamedEntry>, 6> named) {
  LibraryLists out;
  for (std::size_t i = 0; i < named.size(); ++i) {
    out.lists[i].reserve(named[i].size());
    for (auto& e : named[i]) {
      std::string lower = unicode_lower(e.name);
      out.lists[i].push_back({std::move(e), std::move(lower)});
    }
  }
  return out;
}

LibraryLists LibraryLists::read(const std::string& library_dir) {
  std::array<std::vector<NamedEntry>, 6> named;
  for (std::size_t i = 0; i < kLibraryFolders.size(); ++i) {
    const std::string dir = platform::join_path(library_dir, kLibraryFolders[i]);
    // A folder on a volume that does not answer lists as empty.
    named[i] = platform::run_at(dir, [dir] {
                 return read_dir_names(dir);
               }).value.value_or(std::vector<NamedEntry>{});
  }
  return from(std::move(named));
}

std::vector<AssociatedData> find_associated_data(std::string_view bundle_id, std::string_view name,
                                                 const LibraryLists& library,
                                                 std::span<const std::string> listed_ids) {
  std::vector<AssociatedData> out;
  if (bundle_id.empty() && name.empty()) return out;
  const std::string id_lower = unicode_lower(bundle_id);
  const std::string name_lower = unicode_lower(name);
  const auto& lists = library.lists;

  if (!bundle_id.empty()) {
    for (const auto& e : lists[kCaches]) {
      if (claims(e, id_lower, begins_with_id, listed_ids)) add_entry(out, e.entry, kCaches);
    }
  }

  const auto parts = id_parts(bundle_id);
  for (const auto& e : lists[kSupport]) {
    if (!name.empty() && e.lower == name_lower) {
      add_entry(out, e.entry, kSupport);
    } else if (parts.size() > 2 && ascii_case_equal(e.entry.name, parts[1])) {
      // A vendor folder holding the product's own folder; a vendor folder
      // that is a link is not looked into.
      const auto [base, vendor] = split_entry_path(e.entry.path);
      add_sized(out, base, platform::join_path(vendor, parts[2]), kSupport);
    }
  }
  if (bundle_id.empty()) return out;

  for (const auto& e : lists[kPreferences]) {
    if (claims(e, id_lower, begins_with_id, listed_ids)) add_entry(out, e.entry, kPreferences);
  }
  for (const auto& e : lists[kSavedState]) {
    if (claims(e, id_lower, begins_with_id, listed_ids)) add_entry(out, e.entry, kSavedState);
  }
  for (const auto& e : lists[kContainers]) {
    if (ascii_case_equal(e.entry.name, bundle_id)) add_entry(out, e.entry, kContainers);
  }
  for (const auto& e : lists[kGroupContainers]) {
    if (claims(e, id_lower, holds_id, listed_ids)) add_entry(out, e.entry, kGroupContainers);
  }
  return out;
}

namespace {

// What is read inside a bundle.
struct BundleRead {
  std::optional<AppBundleInfo> info;
  std::uint64_t size = 0;
};

BundleRead read_bundle_files(const std::string& path) {
  BundleRead r;
  r.info = parse_app_info(path);
  // The bundle as the uninstall takes it: one swapped for a link since it
  // was listed sizes 0 rather than whatever the link leads to.
  const auto [folder, bundle] = split_entry_path(path);
  const auto measured = cleanup::measure_in_place(folder, bundle);
  r.size = measured && measured->kind == cleanup::InPlaceSize::Kind::Folder ? measured->bytes : 0;
  return r;
}

// What the bundle's property list says, or its file stem as the name, and
// its size. A bundle on a volume that does not answer (a mount in its place,
// or a way through a link) is listed by its name, with no size.
AppInfo read_bundle(const AppCandidate& c) {
  AppInfo a;
  auto read = platform::run_at(c.path, [path = c.path] {
                return read_bundle_files(path);
              }).value.value_or(BundleRead{});
  if (auto& info = read.info) {
    a.name = std::move(info->name);
    a.bundle_id = std::move(info->bundle_id);
    a.version = std::move(info->version);
    a.icon_path = std::move(info->icon_path);
  } else {
    a.name = file_stem(c.path);
  }
  a.app_size = read.size;
  return a;
}

void complete(AppInfo& a, const AppCandidate& c, const LibraryLists& library,
              std::span<const std::string> listed_ids) {
  a.associated_data = find_associated_data(a.bundle_id, a.name, library, listed_ids);
  a.total_size = a.app_size;
  for (const auto& d : a.associated_data) a.total_size += d.size;
  a.last_used = query_last_used(c.path);
  // Path text: two names that read alike never share a row or a removal.
  a.app_path = platform::path_text(c.path);
  a.is_system = c.is_system;
}

}  // namespace

std::vector<AppInfo> build_app_records(const std::vector<AppCandidate>& candidates,
                                       const LibraryLists& library) {
  std::vector<AppInfo> out(candidates.size());
  // One task per application: bundles differ in size by orders of magnitude.
  const auto each = [&](auto&& work) {
    platform::parallel_chunks(candidates.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) work(i);
    });
  };
  each([&](std::size_t i) { out[i] = read_bundle(candidates[i]); });
  // Every identifier is known before any data is claimed, so an item goes to
  // the application that names it most closely.
  std::vector<std::string> listed_ids;
  for (const auto& a : out) {
    if (!a.bundle_id.empty()) listed_ids.push_back(unicode_lower(a.bundle_id));
  }
  each([&](std::size_t i) { complete(out[i], candidates[i], library, listed_ids); });
  return out;
}

ScanOutcome scan_installed_apps_blocking(const AppRoots& roots) {
  const auto started = std::chrono::steady_clock::now();
  const auto home = home_folder(roots);
  if (!home) return {std::nullopt, kHomeNotSet};

  // An application folder on a volume that does not answer holds nothing.
  const auto collect = [](const std::string& dir, bool is_system) {
    return platform::run_at(dir,
                            [dir, is_system] {
                              struct stat st;
                              if (::stat(dir.c_str(), &st) != 0) return std::vector<AppCandidate>{};
                              return collect_apps(dir, is_system);
                            })
        .value.value_or(std::vector<AppCandidate>{});
  };
  std::vector<AppCandidate> candidates = collect(roots.applications, false);
  for (auto& c : collect(roots.system_applications, true)) candidates.push_back(std::move(c));
  for (auto& c : collect(platform::join_path(*home, "Applications"), false)) {
    candidates.push_back(std::move(c));
  }

  const LibraryLists library = LibraryLists::read(platform::join_path(*home, "Library"));
  InstalledApps r;
  r.apps = build_app_records(candidates, library);
  for (const auto& a : r.apps) {
    r.total_app_size += a.app_size;
    for (const auto& d : a.associated_data) r.total_data_size += d.size;
  }
  std::sort(r.apps.begin(), r.apps.end(),
            [](const AppInfo& x, const AppInfo& y) { return x.total_size > y.total_size; });
  const auto elapsed = std::chrono::steady_clock::now() - started;
  r.scan_duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  return {std::move(r), {}};
}

nlohmann::ordered_json to_json(const AssociatedData& d) {
  return {{"path", d.path}, {"label", d.label}, {"size", d.size}};
}

nlohmann::ordered_json to_json(const AppInfo& a) {
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const auto& d : a.associated_data) data.push_back(to_json(d));
  nlohmann::ordered_json j;
  j["name"] = a.name;
  j["bundle_id"] = a.bundle_id;
  j["version"] = a.version;
  j["app_path"] = a.app_path;
  j["app_size"] = a.app_size;
  j["icon_path"] = a.icon_path ? nlohmann::ordered_json(*a.icon_path) : nullptr;
  j["associated_data"] = std::move(data);
  j["total_size"] = a.total_size;
  j["is_system"] = a.is_system;
  j["last_used"] = a.last_used ? nlohmann::ordered_json(*a.last_used) : nullptr;
  return j;
}

nlohmann::ordered_json to_json(const InstalledApps& r) {
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const auto& a : r.apps) apps.push_back(to_json(a));
  nlohmann::ordered_json j;
  j["apps"] = std::move(apps);
  j["total_app_size"] = r.total_app_size;
  j["total_data_size"] = r.total_data_size;
  j["scan_duration_ms"] = r.scan_duration_ms;
  return j;
}

}  // namespace uninstaller
