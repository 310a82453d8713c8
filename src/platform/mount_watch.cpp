#include "platform/mount_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/path_text.hpp"
#include "platform/safe_removal.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

namespace {

constexpr const char* kOwnTable = "/proc/self/mountinfo";

// What the helpers of each volume are doing. Once a probe missed its limit,
// no helper starts while one still waits there, however often the volume is
// asked for; askers that meet a probe still within its limit start their own
// (a volume that answers is never taken as silent for being asked twice).
// Never destroyed, since a helper stuck in the kernel may still reach it at
// exit.
struct ProbeStates {
  struct State {
    int in_flight = 0;
    bool missed = false;
    std::chrono::steady_clock::time_point pause_until{};
  };
  std::mutex mutex;
  std::map<std::string, State> states;
};

ProbeStates& probe_states() {
  static auto* s = new ProbeStates;
  return *s;
}

std::string key_of(const MountEntry& m) {
  return m.mount_point + '\0' + m.source;
}

// The folder holding `path` and the name there ("/" for a name at the top).
std::pair<std::string, std::string> split_last(const std::string& path) {
  const auto slash = path.rfind('/');
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool any_remote(const WatchedMounts& mounts) {
  for (const auto& m : mounts) {
    if (m.remote) return true;
  }
  return false;
}

// The mount that shows itself at `point` (the last of the table there).
const WatchedMount* mount_at(const WatchedMounts& mounts, std::string_view point) {
  const WatchedMount* found = nullptr;
  for (const auto& m : mounts) {
    if (m.entry.mount_point == point) found = &m;
  }
  return found;
}

}  // namespace

bool is_remote_fs_type(std::string_view t) {
  static constexpr std::array<std::string_view, 19> kRemote{
      "nfs",       "nfs4",   "cifs",     "smb3",  "smbfs",   "9p",    "ceph",
      "glusterfs", "davfs",  "afs",      "sshfs", "fuse",    "ncpfs", "lustre",
      "gpfs",      "beegfs", "orangefs", "ocfs2", "virtiofs"};
  if (t.starts_with("fuse.") || t.starts_with("fuseblk")) return true;
  for (auto r : kRemote) {
    if (t == r) return true;
  }
  return false;
}

WatchedMounts watched_mounts(const std::string& mount_table) {
  WatchedMounts out;
  std::vector<std::string> remote_points;
  for (auto& m : read_mount_table(mount_table)) {
    const bool remote = is_remote_fs_type(m.fs_type);
    if (remote) remote_points.push_back(m.mount_point);
    out.push_back({std::move(m), remote});
  }
  // Reaching a volume below a remote one asks the remote one on the way.
  for (auto& w : out) {
    for (const auto& r : remote_points) {
      if (!w.remote && lies_strictly_within_text(w.entry.mount_point, r)) w.remote = true;
    }
  }
  return out;
}

std::shared_ptr<const WatchedMounts> current_mounts() {
  struct Cache {
    std::mutex mutex;
    UniqueFd table;  // polled: the kernel flags it when a mount comes or goes
    ino_t ns = 0;    // the mount namespace it was read in
    std::shared_ptr<const WatchedMounts> mounts;
  };
  static auto* cache = new Cache;
  struct stat ns;
  const ino_t ns_now = ::stat("/proc/self/ns/mnt", &ns) == 0 ? ns.st_ino : 0;
  std::lock_guard lock(cache->mutex);
  bool stale = !cache->mounts || !cache->table.valid() || ns_now == 0 || ns_now != cache->ns;
  if (!stale) {
    pollfd p{cache->table.get(), POLLPRI, 0};
    stale = ::poll(&p, 1, 0) != 0;
  }
  if (stale) {
    // Opened before the read: a change in between is seen next time.
    cache->table.reset(::open(kOwnTable, O_RDONLY | O_CLOEXEC));
    cache->ns = ns_now;
    cache->mounts = std::make_shared<const WatchedMounts>(watched_mounts(kOwnTable));
  }
  return cache->mounts;
}

namespace detail {

std::vector<ProbeResult> probe_erased(const std::vector<MountEntry>& mounts,
                                      std::function<ProbeResult(const std::string&)> work,
                                      std::chrono::milliseconds limit) {
  struct Handoff {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::vector<ProbeResult> results;
    std::vector<bool> done;
    std::size_t left = 0;
  };
  auto handoff = std::make_shared<Handoff>();
  handoff->results.resize(mounts.size());
  handoff->done.resize(mounts.size());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto& states = probe_states();
  std::vector<std::size_t> started;
  {
    std::lock_guard lock(states.mutex);
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < mounts.size(); ++i) {
      auto& s = states.states[key_of(mounts[i])];
      if ((s.missed && s.in_flight > 0) || now < s.pause_until) continue;
      ++s.in_flight;
      started.push_back(i);
    }
  }
  {
    std::lock_guard lock(handoff->mutex);
    handoff->left = started.size();
  }
  for (const std::size_t i : started) {
    const std::string key = key_of(mounts[i]);
    try {
      std::thread([handoff, i, key, point = mounts[i].mount_point, work] {
        auto result = work(point);
        {
          std::lock_guard lock(handoff->mutex);
          handoff->results[i] = std::move(result);
          handoff->done[i] = true;
          --handoff->left;
        }
        handoff->done_cv.notify_all();
        auto& s = probe_states();
        std::lock_guard lock(s.mutex);
        auto& state = s.states[key];
        if (--state.in_flight == 0) state.missed = false;
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the volume is not asked this time.
      {
        std::lock_guard lock(handoff->mutex);
        handoff->done[i] = true;
        --handoff->left;
      }
      std::lock_guard lock(states.mutex);
      --states.states[key].in_flight;
    }
  }
  std::vector<ProbeResult> out(mounts.size());
  std::vector<std::size_t> missed;
  {
    std::unique_lock lock(handoff->mutex);
    handoff->done_cv.wait_until(lock, deadline, [&] { return handoff->left == 0; });
    for (const std::size_t i : started) {
      if (handoff->done[i]) {
        out[i] = handoff->results[i];
      } else {
        missed.push_back(i);
      }
    }
  }
  if (!missed.empty()) {
    std::lock_guard lock(states.mutex);
    const auto until = std::chrono::steady_clock::now() + kSilentPause;
    for (const std::size_t i : missed) {
      auto& state = states.states[key_of(mounts[i])];
      state.pause_until = until;
      // Its helper may have finished just now: then nothing waits there.
      state.missed = state.in_flight > 0;
    }
  }
  return out;
}

}  // namespace detail

std::vector<std::string> silent_among(const std::vector<MountEntry>& mounts,
                                      std::chrono::milliseconds limit) {
  const auto answers = probe_mounts<bool>(
      mounts,
      [](const std::string& point) {
        // Any reply, an error included, is an answer.
        struct statvfs st;
        ::statvfs(point.c_str(), &st);
        return true;
      },
      limit);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (!answers[i]) out.push_back(mounts[i].mount_point);
  }
  return out;
}

std::vector<std::string> silent_volumes() {
  const auto mounts = current_mounts();
  std::vector<MountEntry> remote;
  for (const auto& m : *mounts) {
    if (m.remote) remote.push_back(m.entry);
  }
  if (remote.empty()) return {};
  return silent_among(remote);
}

std::optional<std::string> silent_volume_on_way(const std::string& path,
                                                const WatchedMounts& mounts,
                                                std::chrono::milliseconds limit) {
  if (!any_remote(mounts) || path.empty() || path.front() != '/' ||
      path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // The names still to follow, and the way so far, which holds no link.
  std::deque<std::string> todo;
  for (auto c : path_components(path)) todo.emplace_back(c);
  std::string done = "/";
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      done = split_last(done).first;
      continue;
    }
    const std::string next = join_path(done, name);
    if (const WatchedMount* m = mount_at(mounts, next); m && m->remote) {
      if (!silent_among({m->entry}, limit).empty()) return next;
    }
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
      // The kernel's own limit on links in one path.
      if (++links > 40) return std::nullopt;
      std::string target(4096, '\0');
      const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
      target.resize(static_cast<std::size_t>(n));
      if (target.front() == '/') done = "/";
      const auto parts = path_components(target);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.emplace_front(*it);
      continue;
    }
    done = next;
  }
  return std::nullopt;
}

std::optional<std::string> silent_volume_on_way(const std::string& path) {
  const auto mounts = current_mounts();
  return silent_volume_on_way(path, *mounts);
}

std::string silent_volume_text(const std::string& path, const std::string& mount) {
  return fmt::format("{}: the volume at {} does not answer", path, mount);
}

SilentNames SilentNames::below(int fd) {
  const auto mounts = current_mounts();
  if (!any_remote(*mounts)) return {};
  const auto location = real_path_of(fd);
  if (!location) return {};
  return below(*location, *mounts);
}

SilentNames SilentNames::below(const std::string& location, const WatchedMounts& mounts,
                               std::chrono::milliseconds limit) {
  SilentNames out;
  std::vector<MountEntry> candidates;
  for (const auto& m : mounts) {
    if (m.remote && lies_strictly_within_text(m.entry.mount_point, location)) {
      candidates.push_back(m.entry);
    }
  }
  if (candidates.empty()) return out;
  const auto silent = silent_among(candidates, limit);
  for (const auto& point : silent) {
    // A walk never reaches what lies below another silent volume.
    bool hidden = false;
    for (const auto& other : silent) hidden = hidden || lies_strictly_within_text(point, other);
    if (hidden) continue;
    auto [folder, name] = split_last(point);
    struct stat st;
    if (name.empty() || ::lstat(folder.c_str(), &st) != 0) continue;
    out.names_.push_back({st.st_dev, st.st_ino, std::move(name)});
  }
  return out;
}

bool SilentNames::holds(dev_t dev, ino_t ino) const {
  for (const auto& n : names_) {
    if (n.dev == dev && n.ino == ino) return true;
  }
  return false;
}

bool SilentNames::is_silent(dev_t dev, ino_t ino, std::string_view name) const {
  for (const auto& n : names_) {
    if (n.dev == dev && n.ino == ino && n.name == name) return true;
  }
  return false;
}

bool SilentNames::is_silent_in(int fd, std::string_view name) const {
  if (names_.empty()) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && is_silent(st.st_dev, st.st_ino, name);
}

}  // namespace platform
