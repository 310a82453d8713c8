#include "cleanup/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cache/scan_cache.hpp"
#include "cleanup/dir_size.hpp"
#include "cleanup/remove_tree.hpp"
#include "lib/log.hpp"
#include "platform/mount_table.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/process_runner.hpp"
#include "platform/unique_fd.hpp"

namespace cleanup {

namespace {

constexpr const char* kTarget = "brenvik_lib::cleanup";
constexpr std::string_view kInfoSuffix = ".trashinfo";

using platform::UniqueFd;

bool is_real_dir(const std::string& path, struct stat* out = nullptr) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (out) *out = st;
  return true;
}

// A trash folder of the user's: a real folder (not a link) with a real files/.
bool usable_trash(const std::string& dir, uid_t uid, bool check_owner) {
  struct stat st;
  if (!is_real_dir(dir, &st)) return false;
  if (check_owner && st.st_uid != uid) return false;
  return is_real_dir(platform::join_path(dir, "files"));
}

// Mounts whose folders hold no trash and must not be touched (automounts).
bool is_pseudo_fs(std::string_view type) {
  static constexpr std::array<std::string_view, 16> kPseudo{
      "proc",    "sysfs",      "cgroup", "cgroup2", "autofs",   "devpts",  "mqueue",      "debugfs",
      "tracefs", "securityfs", "pstore", "bpf",     "configfs", "fusectl", "binfmt_misc", "nsfs"};
  for (auto p : kPseudo) {
    if (type == p) return true;
  }
  return false;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\n\r\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// An optional "+", then digits only, within 64 bits; anything else is 0.
std::uint64_t read_count(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

platform::ProcessResult run_osascript(const std::string& script) {
  return platform::run_process({"osascript", "-e", script});
}

// The direct measure of one trash folder's files/: each entry counts one, a
// folder its tree, a link nothing, anything else its blocks.
Outcome<TrashInfo> measure_folder(const TrashFolder& t) {
  const std::string files = platform::join_path(t.dir, "files");
  UniqueFd fd(::open(files.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<std::string> names;
  const int err = fd.valid() ? list_names(fd.get(), names) : errno;
  if (err && names.empty()) {
    return Outcome<TrashInfo>::failure(
        fmt::format("Failed to read Trash: {}", platform::os_error_text(err)));
  }
  TrashInfo info;
  for (const auto& name : names) {
    ++info.item_count;
    struct stat st;
    if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      info.size += compute_dir_size_accurate(platform::join_path(files, name));
    } else {
      info.size += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
  }
  return Outcome<TrashInfo>::success(info);
}

std::optional<TrashPlaces> places_of_home() {
  const auto home = read_home();
  if (!home) return std::nullopt;
  return TrashPlaces::for_home(HomeDirs::for_home(*home));
}

// Removes the info files whose item is gone, and the size cache.
void drop_leftovers(const TrashFolder& t) {
  const std::string info = platform::join_path(t.dir, "info");
  UniqueFd info_fd(::open(info.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  UniqueFd files_fd(::open(platform::join_path(t.dir, "files").c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (info_fd.valid() && files_fd.valid()) {
    std::vector<std::string> names;
    list_names(info_fd.get(), names);
    for (const auto& name : names) {
      if (name.size() <= kInfoSuffix.size() ||
          name.compare(name.size() - kInfoSuffix.size(), kInfoSuffix.size(), kInfoSuffix) != 0) {
        continue;
      }
      const std::string item = name.substr(0, name.size() - kInfoSuffix.size());
      struct stat st;
      if (::fstatat(files_fd.get(), item.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
          errno == ENOENT) {
        ::unlinkat(info_fd.get(), name.c_str(), 0);
      }
    }
  }
  ::unlink(platform::join_path(t.dir, "directorysizes").c_str());
}

// Empties one trash folder; an error only when its files/ cannot be listed.
std::optional<std::string> empty_folder(const TrashFolder& t) {
  const std::string files = platform::join_path(t.dir, "files");
  UniqueFd fd(::open(files.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return fmt::format("Failed to read Trash: {}", platform::os_error_text(errno));
  }
  UniqueFd info_fd(::open(platform::join_path(t.dir, "info").c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int err = remove_contents_at(fd.get(), files, [&](const std::string& name) {
    if (info_fd.valid()) {
      ::unlinkat(info_fd.get(), (name + std::string(kInfoSuffix)).c_str(), 0);
    }
  });
  if (err) return fmt::format("Failed to read Trash: {}", platform::os_error_text(err));
  drop_leftovers(t);
  return std::nullopt;
}

}  // namespace

const std::string kFinderSizeScript =
    "tell application \"Finder\"\n"
    "    set trashItems to items of trash\n"
    "    set itemCount to count of trashItems\n"
    "    if itemCount is 0 then\n"
    "        return \"0,0\"\n"
    "    end if\n"
    "    set trashPOSIX to POSIX path of (trash as alias)\n"
    "    set duOutput to do shell script \"du -sk \" & quoted form of trashPOSIX\n"
    "    set sizeKB to first word of duOutput\n"
    "    return sizeKB & \",\" & (itemCount as text)\n"
    "end tell";

const std::string kFinderEmptyScript = "tell application \"Finder\" to empty trash";

std::string trash_info_to_json(const TrashInfo& info) {
  nlohmann::ordered_json j;
  j["size"] = info.size;
  j["item_count"] = info.item_count;
  return j.dump();
}

TrashPlaces TrashPlaces::for_home(const HomeDirs& dirs) {
  TrashPlaces p;
  p.home_trash = resolve_home_folder(".Trash", dirs);
  p.uid = ::getuid();
  return p;
}

std::vector<TrashFolder> trash_folders(const TrashPlaces& places) {
  std::vector<TrashFolder> out;
  std::vector<std::string> seen;
  auto add = [&](const std::string& dir, bool is_home) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
    if (!real) return;
    for (const auto& s : seen) {
      if (s == real.get()) return;
    }
    seen.emplace_back(real.get());
    out.push_back({dir, is_home});
  };
  if (!places.home_trash.empty() && usable_trash(places.home_trash, places.uid, false)) {
    add(places.home_trash, true);
  }
  const std::string uid = std::to_string(places.uid);
  for (const auto& m : platform::read_mount_table(places.mount_table)) {
    if (is_pseudo_fs(m.fs_type)) continue;
    const std::string admin = platform::join_path(m.mount_point, ".Trash");
    struct stat st;
    if (is_real_dir(admin, &st) && (st.st_mode & S_ISVTX)) {
      const std::string dir = platform::join_path(admin, uid);
      if (usable_trash(dir, places.uid, true)) add(dir, false);
    }
    const std::string own = platform::join_path(m.mount_point, ".Trash-" + uid);
    if (usable_trash(own, places.uid, true)) add(own, false);
  }
  return out;
}

Outcome<TrashInfo> parse_finder_size_output(const std::string& output) {
  const std::string text = trim(platform::lossy_utf8(output));
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 2) {
    return Outcome<TrashInfo>::failure(fmt::format("unexpected Finder output: {}", text));
  }
  // The product wraps at 2^64, as unsigned arithmetic does.
  return Outcome<TrashInfo>::success(
      {read_count(trim(parts[0])) * 1024, read_count(trim(parts[1]))});
}

Outcome<TrashInfo> get_trash_size_via_finder() {
  const auto r = run_osascript(kFinderSizeScript);
  if (!r.started()) {
    return Outcome<TrashInfo>::failure(
        fmt::format("osascript failed: {}", platform::os_error_text(r.start_error)));
  }
  if (!r.succeeded()) return Outcome<TrashInfo>::failure(platform::lossy_utf8(r.err));
  return parse_finder_size_output(r.out);
}

std::optional<std::string> empty_trash_via_finder() {
  const auto r = run_osascript(kFinderEmptyScript);
  if (!r.started()) {
    return fmt::format("osascript failed: {}", platform::os_error_text(r.start_error));
  }
  if (!r.succeeded()) return trim(platform::lossy_utf8(r.err));
  return std::nullopt;
}

Outcome<TrashInfo> get_trash_size_blocking(const std::optional<TrashPlaces>& given) {
  auto finder = get_trash_size_via_finder();
  if (finder.ok()) {
    lib::log::info(kTarget, "[trash] Finder returned size={}, count={}", finder.value->size,
                   finder.value->item_count);
    return finder;
  }
  lib::log::warn(kTarget, "[trash] Finder AppleScript failed: {}, falling back to direct FS",
                 finder.error);
  const auto places = given ? given : places_of_home();
  if (!places) return Outcome<TrashInfo>::failure(kHomeNotSet);
  TrashInfo total;
  for (const auto& t : trash_folders(*places)) {
    auto one = measure_folder(t);
    if (!one.ok()) {
      // Another volume's trash that cannot be read does not hide the rest.
      if (t.is_home) return one;
      lib::log::warn(kTarget, "[trash] cannot read {}: {}", t.dir, one.error);
      continue;
    }
    total.size += one.value->size;
    total.item_count += one.value->item_count;
  }
  return Outcome<TrashInfo>::success(total);
}

Outcome<std::uint64_t> empty_trash_blocking(const std::optional<TrashPlaces>& given) {
  const auto places = given ? given : places_of_home();
  if (!places) return Outcome<std::uint64_t>::failure(kHomeNotSet);
  const auto folders = trash_folders(*places);
  if (folders.empty()) return Outcome<std::uint64_t>::success(0);
  std::uint64_t size = 0;
  if (auto finder = get_trash_size_via_finder(); finder.ok()) {
    size = finder.value->size;
  } else {
    for (const auto& t : folders) {
      size += compute_dir_size_accurate(platform::join_path(t.dir, "files"));
    }
  }
  for (const auto& t : folders) {
    if (auto err = empty_folder(t)) {
      // No Finder can take over here: a home trash that cannot be listed is
      // the reply; another volume's is logged and the rest emptied.
      if (t.is_home) return Outcome<std::uint64_t>::failure(std::move(*err));
      lib::log::warn(kTarget, "[trash] cannot read {}: {}", t.dir, *err);
    }
  }
  cache::clear_scan_cache();
  return Outcome<std::uint64_t>::success(size);
}

}  // namespace cleanup
