#include "cleanup/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "cache/scan_cache.hpp"
#include "cleanup/home_roots.hpp"
#include "lib/log.hpp"
#include "platform/home_locator.hpp"
#include "platform/mount_watch.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/process_runner.hpp"
#include "platform/removal_batch.hpp"
#include "platform/tree_size.hpp"
#include "platform/unique_fd.hpp"

namespace cleanup {

namespace {

constexpr const char* kTarget = "brenvik_lib::cleanup";
constexpr std::string_view kInfoSuffix = ".trashinfo";

using platform::UniqueFd;

// A folder of the trash (files/, info/) opened as a real folder of `uid`.
UniqueFd open_part(const TrashFolder& t, const char* name, uid_t uid) {
  return UniqueFd(platform::open_own_folder(t.folder->fd.get(), name, uid));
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

// osascript exists only on macOS: here it is missing, and nothing is looked
// up or started for it.
platform::ProcessResult run_osascript(const std::string&) {
  platform::ProcessResult missing;
  missing.start_error = ENOENT;
  return missing;
}

// The direct measure of one trash folder's files/: each entry counts one, a
// folder its tree, a link nothing, anything else its blocks; a file with
// several links counts once in `seen`.
Outcome<TrashInfo> measure_folder(const TrashFolder& t, uid_t uid, platform::SeenFiles& seen) {
  UniqueFd fd = open_part(t, "files", uid);
  std::vector<std::string> names;
  const int err = fd.valid() ? platform::list_entries(fd.get(), names) : errno;
  if (err && names.empty()) {
    return Outcome<TrashInfo>::failure(
        fmt::format("Failed to read Trash: {}", platform::os_error_text(err)));
  }
  const auto way = platform::sizing_way_for(platform::join_path(t.dir, "files"));
  TrashInfo info;
  for (const auto& name : names) {
    ++info.item_count;
    platform::note_progress();
    struct stat st;
    if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      // The very folder listed, not whatever a path to it leads to now.
      UniqueFd item(platform::open_beneath(fd.get(), name, O_RDONLY | O_DIRECTORY | O_NONBLOCK));
      if (item.valid()) info.size += platform::size_tree(item.get(), way, seen).bytes;
    } else {
      info.size += platform::own_blocks(st, seen);
    }
  }
  return Outcome<TrashInfo>::success(info);
}

// The volume of a trash folder on a network or FUSE volume: its work runs on
// a worker of the gate, which may be left behind, so it gets its own copies.
std::optional<platform::RemoteVolume> remote_volume_of(const TrashFolder& t) {
  return platform::remote_volume_of_device(t.folder->st.st_dev);
}

Outcome<TrashInfo> measure_through_gate(const TrashFolder& t, uid_t uid,
                                        platform::SeenFiles& seen) {
  const auto volume = remote_volume_of(t);
  if (!volume) return measure_folder(t, uid, seen);
  auto own = std::make_shared<platform::SeenFiles>(seen);
  auto done = platform::run_gated(volume, [t, uid, own] { return measure_folder(t, uid, *own); });
  if (!done.answered()) {
    return Outcome<TrashInfo>::failure(platform::silent_volume_text(t.dir, done.mount_point));
  }
  seen = std::move(*own);
  return std::move(*done.value);
}

// The places of HOME; the locator gives the reply when there is none, as it
// does to the Trash service for delete_items.
Outcome<TrashPlaces> places_of_home() {
  auto home = platform::read_trash_home();
  if (!home.home) return Outcome<TrashPlaces>::failure(std::move(home.error));
  return Outcome<TrashPlaces>::success(
      TrashPlaces::for_home(platform::HomeDirs::for_home(*home.home)));
}

Outcome<TrashPlaces> places_of(const std::optional<TrashPlaces>& given) {
  return given ? Outcome<TrashPlaces>::success(*given) : places_of_home();
}

// Removes the info files whose item is gone, and the size cache.
void drop_leftovers(const TrashFolder& t, int files_fd, int info_fd) {
  if (info_fd >= 0) {
    std::vector<std::string> names;
    platform::list_entries(info_fd, names);
    for (const auto& name : names) {
      if (name.size() <= kInfoSuffix.size() ||
          name.compare(name.size() - kInfoSuffix.size(), kInfoSuffix.size(), kInfoSuffix) != 0) {
        continue;
      }
      const std::string item = name.substr(0, name.size() - kInfoSuffix.size());
      struct stat st;
      if (::fstatat(files_fd, item.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        ::unlinkat(info_fd, name.c_str(), 0);
      }
    }
  }
  ::unlinkat(t.folder->fd.get(), "directorysizes", 0);
}

// What emptying one trash folder did.
struct Emptied {
  std::uint64_t freed = 0;
  std::vector<platform::Leftover> left;
  bool removed_any = false;
};

// Empties one trash folder through the removal batch, as every removal
// goes; an error only when its files/ cannot be listed.
Outcome<Emptied> empty_folder(const TrashFolder& t, uid_t uid) {
  UniqueFd fd = open_part(t, "files", uid);
  std::vector<std::string> names;
  const int err = fd.valid() ? platform::list_entries(fd.get(), names) : errno;
  if (err && names.empty()) {
    return Outcome<Emptied>::failure(
        fmt::format("Failed to read Trash: {}", platform::os_error_text(err)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0) platform::make_owner_writable(fd.get(), st);
  UniqueFd info_fd = open_part(t, "info", uid);
  platform::Folder files;
  files.text = platform::join_path(t.dir, "files");
  files.fd.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  files.st = st;
  if (auto where = platform::real_path_of(fd.get())) files.location = std::move(*where);
  const auto admit = [&](const std::string& raw, const std::string&) {
    return platform::Admission{platform::reach(files, raw), {}};
  };
  Emptied out;
  platform::RemovalBatch batch(platform::BatchAct::Erase, nullptr, false);
  for (const auto& name : names) {
    platform::note_progress();
    const std::string raw = platform::join_path(files.text, name);
    const auto step = batch.step(platform::path_text(raw), admit);
    out.freed += step.bytes;
    for (const auto& l : step.left) {
      lib::log::warn(kTarget, "{}", platform::left_message(l));
      out.left.push_back(l);
    }
    if (step.kind == platform::BatchStep::Kind::Done && info_fd.valid()) {
      ::unlinkat(info_fd.get(), (name + std::string(kInfoSuffix)).c_str(), 0);
    } else if (step.kind == platform::BatchStep::Kind::Refused) {
      // A mount point there, or an entry exchanged for one on the way.
      const platform::Leftover l{raw, step.error};
      lib::log::warn(kTarget, "{}", platform::left_message(l));
      out.left.push_back(l);
    }
  }
  out.removed_any = batch.removed_any();
  drop_leftovers(t, fd.get(), info_fd.get());
  return Outcome<Emptied>::success(std::move(out));
}

// Emptying one trash folder, through the gate on a remote volume. Left
// behind, `stopped` says so: entries may be gone, and the reply must tell.
Outcome<Emptied> empty_through_gate(const TrashFolder& t, uid_t uid, std::string& stopped) {
  const auto volume = remote_volume_of(t);
  if (!volume) return empty_folder(t, uid);
  auto done = platform::run_gated(volume, [t, uid] { return empty_folder(t, uid); });
  switch (done.outcome) {
    case platform::GateOutcome::Answered:
      return std::move(*done.value);
    case platform::GateOutcome::Silent:
      return Outcome<Emptied>::failure(platform::silent_volume_text(t.dir, done.mount_point));
    case platform::GateOutcome::LeftBehind:
    case platform::GateOutcome::Stopped:
      break;
  }
  stopped = platform::stopped_answering_text(t.dir, done.mount_point);
  return Outcome<Emptied>::failure(stopped);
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

std::string trash_info_to_json(const TrashInfo& info) {
  nlohmann::ordered_json j;
  j["size"] = info.size;
  j["item_count"] = info.item_count;
  return j.dump();
}

TrashPlaces TrashPlaces::for_home(const platform::HomeDirs& dirs) {
  TrashPlaces p;
  p.mount_table = platform::mount_table_in_force();
  p.uid = platform::user_id();
  p.home = dirs;
  return p;
}

Outcome<std::vector<TrashFolder>> trash_folders(const TrashPlaces& places) {
  std::vector<TrashFolder> out;
  auto add = [&](platform::TrashPlace place, bool is_home) {
    if (!place.folder) {
      if (!place.error.empty()) lib::log::warn(kTarget, "[trash] {}: left alone", place.error);
      return;
    }
    auto opened = platform::run_on_fd(place.folder->fd.get(), [](int fd) {
      UniqueFd files(platform::open_beneath(fd, "files", O_PATH | O_DIRECTORY));
      return std::pair(files.valid(), files.valid() ? 0 : errno);
    });
    if (!opened.answered()) {
      lib::log::warn(kTarget, "[trash] {} did not answer in time: skipped", place.dir);
      return;
    }
    if (!opened.value->first) {
      if (opened.value->second != ENOENT)
        lib::log::warn(kTarget, "[trash] {}/files is not a folder: left alone", place.dir);
      return;
    }
    for (const auto& s : out) {
      if (platform::id_of(s.folder->st) == platform::id_of(place.folder->st)) return;
    }
    out.push_back({std::move(place.dir), is_home, std::move(place.folder)});
  };
  if (places.home) {
    // An XDG data folder that fails the checks gives way to its default.
    HomeRoots roots(*places.home, places.uid);
    auto home = platform::home_trash(roots.folders(), false);
    if (!home.folder && !home.error.empty()) {
      return Outcome<std::vector<TrashFolder>>::failure(std::move(home.error));
    }
    add(std::move(home), true);
  }
  auto mounted = platform::mounted_trashes(places.mount_table, places.uid);
  for (const auto& m : mounted.skipped) {
    lib::log::warn(kTarget, "[trash] {} did not answer in time: skipped", m);
  }
  for (auto& p : mounted.found) add(std::move(p), false);
  return Outcome<std::vector<TrashFolder>>::success(std::move(out));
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

Outcome<TrashInfo> get_trash_size_blocking(const std::optional<TrashPlaces>& given) {
  auto finder = get_trash_size_via_finder();
  if (finder.ok()) {
    lib::log::info(kTarget, "[trash] Finder returned size={}, count={}", finder.value->size,
                   finder.value->item_count);
    return finder;
  }
  lib::log::warn(kTarget, "[trash] Finder AppleScript failed: {}, falling back to direct FS",
                 finder.error);
  const auto found_places = places_of(given);
  if (!found_places.ok()) return Outcome<TrashInfo>::failure(found_places.error);
  const auto& places = found_places.value;
  auto folders = trash_folders(*places);
  if (!folders.ok()) return Outcome<TrashInfo>::failure(std::move(folders.error));
  TrashInfo total;
  platform::SeenFiles seen;
  for (const auto& t : *folders.value) {
    auto one = measure_through_gate(t, places->uid, seen);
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
  const auto found_places = places_of(given);
  if (!found_places.ok()) return Outcome<std::uint64_t>::failure(found_places.error);
  const auto& places = found_places.value;
  const auto found = trash_folders(*places);
  if (!found.ok()) return Outcome<std::uint64_t>::failure(found.error);
  const auto& folders = *found.value;
  if (folders.empty()) return Outcome<std::uint64_t>::success(0);
  std::optional<std::uint64_t> finder_size;
  if (auto finder = get_trash_size_via_finder(); finder.ok()) finder_size = finder.value->size;
  std::uint64_t freed = 0;
  bool removed_any = false;
  std::vector<platform::Leftover> left;
  std::vector<std::string> stopped;
  for (const auto& t : folders) {
    std::string stopped_here;
    auto one = empty_through_gate(t, places->uid, stopped_here);
    if (!stopped_here.empty()) {
      removed_any = true;
      stopped.push_back(std::move(stopped_here));
    }
    if (!one.ok()) {
      // No Finder can take over here: a home trash that cannot be listed is
      // the reply; another volume's is logged and the rest emptied.
      if (t.is_home) {
        if (removed_any) cache::clear_scan_cache();
        return Outcome<std::uint64_t>::failure(std::move(one.error));
      }
      lib::log::warn(kTarget, "[trash] cannot read {}: {}", t.dir, one.error);
      continue;
    }
    freed += one.value->freed;
    removed_any = removed_any || one.value->removed_any;
    for (auto& l : one.value->left) left.push_back(std::move(l));
  }
  // Every cached scan may now count bytes that are gone.
  if (removed_any || left.empty()) cache::clear_scan_cache();
  if (!left.empty()) {
    std::vector<std::string> parts;
    for (const auto& l : left) {
      parts.push_back(fmt::format("{}: {}", l.path, platform::os_error_text(l.error)));
    }
    for (auto& s : stopped) parts.push_back(std::move(s));
    return Outcome<std::uint64_t>::failure(
        fmt::format("{} {} could not be removed from the Trash: {}", left.size(),
                    left.size() == 1 ? "item" : "items", fmt::join(parts, "; ")));
  }
  // What was freed there is not known: never a success that hides it.
  if (!stopped.empty())
    return Outcome<std::uint64_t>::failure(fmt::format("{}", fmt::join(stopped, "; ")));
  return Outcome<std::uint64_t>::success(finder_size ? *finder_size : freed);
}

}  // namespace cleanup
