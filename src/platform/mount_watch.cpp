#include "platform/mount_watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/path_text.hpp"
#include "platform/safe_removal.hpp"
#include "platform/sys_calls.hpp"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kOwnTable = "/proc/self/mountinfo";
// How long an answer stands: a volume that answered within it is not probed
// again before a call.
constexpr auto kAnswerStands = std::chrono::milliseconds(2000);
// How long an idle worker waits for the next call of its volume.
constexpr auto kWorkerIdle = std::chrono::seconds(10);
// How often a wait with a stop flag looks at it.
constexpr auto kStopSlice = std::chrono::milliseconds(10);

using Stop = const std::atomic<bool>*;

bool raised(Stop stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// Until when a wait for `until` sleeps before it looks at `stop` again.
Clock::time_point next_look(Clock::time_point until, Stop stop) {
  return stop == nullptr ? until : std::min(until, Clock::now() + kStopSlice);
}

// How a wait ended.
enum class Wait { Done, Passed, Stopped };

// One call handed to a worker, owned by the caller and the worker alike.
struct Flight {
  std::function<void()> run;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::atomic<Clock::rep> progress{0};  // the last note, as ticks of Clock
  Clock::time_point started;
  bool left_behind = false;  // under the gate's mutex
  std::exception_ptr error;  // what the call threw
};
using FlightPtr = std::shared_ptr<Flight>;

thread_local Flight* current_flight = nullptr;

// What the gate knows of one volume. Under the gate's mutex.
struct VolumeState {
  std::string mount_point;
  FlightPtr probe;  // the probe in flight, shared by its askers
  bool probe_stuck = false;
  int busy = 0;     // calls accepted and not ended, left-behind ones too
  int threads = 0;  // workers alive
  int idle = 0;     // workers waiting for a call
  int left_behind = 0;
  std::deque<FlightPtr> queue;
  std::condition_variable work_cv;  // idle workers wait here
  std::condition_variable slot_cv;  // askers wait here for a free worker
  Clock::time_point silent_until{};
  Clock::time_point answered_at{};
};
using StatePtr = std::shared_ptr<VolumeState>;

// Never destroyed: a worker stuck in the kernel may still reach it at exit.
struct GateStates {
  std::mutex mutex;
  std::map<std::string, StatePtr> states;
};

GateStates& gate() {
  static auto* g = new GateStates;
  return *g;
}

StatePtr state_of_locked(const RemoteVolume& v) {
  auto& slot = gate().states[v.key];
  if (!slot) {
    slot = std::make_shared<VolumeState>();
    slot->mount_point = v.mount_point;
  }
  return slot;
}

bool idle_state(const VolumeState& s) {
  return !s.probe && s.busy == 0 && s.threads == 0 && s.left_behind == 0;
}

// Drops what is known of volumes no longer mounted, unless work still runs there.
void forget_unmounted(const WatchedMounts& mounts) {
  std::vector<std::string> keys;
  for (const auto& m : mounts) keys.push_back(remote_volume(m.entry).key);
  std::sort(keys.begin(), keys.end());
  auto& g = gate();
  std::lock_guard lock(g.mutex);
  for (auto it = g.states.begin(); it != g.states.end();) {
    const bool mounted = std::binary_search(keys.begin(), keys.end(), it->first);
    it = !mounted && idle_state(*it->second) ? g.states.erase(it) : std::next(it);
  }
}

void mark_answered_locked(VolumeState& s) {
  s.answered_at = Clock::now();
  if (s.left_behind == 0 && !s.probe_stuck) s.silent_until = {};
}

void mark_missed_locked(VolumeState& s) {
  s.silent_until = Clock::now() + kSilentPause;
}

bool silent_locked(const VolumeState& s) {
  return s.probe_stuck || Clock::now() < s.silent_until || s.left_behind >= kStepWorkers;
}

void finish(Flight& f) {
  {
    std::lock_guard lock(f.mutex);
    f.done = true;
  }
  f.done_cv.notify_all();
}

// Waits for `f` until it ends (Done), until `limit` passed since its last
// note of progress, never past `cap` (Passed), or until `stop` is raised.
Wait await(Flight& f, std::chrono::milliseconds limit, Clock::time_point cap, Stop stop) {
  std::unique_lock lock(f.mutex);
  for (;;) {
    const auto last = Clock::time_point(Clock::duration(f.progress.load()));
    const auto until = std::min(last + limit, cap);
    if (f.done_cv.wait_until(lock, next_look(until, stop), [&] { return f.done; })) {
      return Wait::Done;
    }
    if (raised(stop)) return Wait::Stopped;
    const auto now = Clock::now();
    if (now < until) continue;
    if (now >= cap) return Wait::Passed;
    if (f.progress.load() == last.time_since_epoch().count()) return Wait::Passed;
  }
}

// The probe: the mount point's root folder read and one name in it looked
// up, as any use of the volume would. Any reply, an error included, is an
// answer.
void lookup_below(const std::string& point) {
  const int fd = ::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::string name = ".";
  if (const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); dup >= 0) {
    if (DIR* dir = ::fdopendir(dup)) {
      while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        name = n;
        break;
      }
      ::closedir(dir);
    } else {
      ::close(dup);
    }
  }
  // A folder without entries still looks a name up: one that is not there.
  if (name == ".") name = ".brenvik-probe";
  struct stat st;
  sys().fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  ::close(fd);
}

// The probe of `s` in flight, started when none is. nullptr when no thread
// could be started. Under the gate's mutex.
FlightPtr probe_locked(const StatePtr& s) {
  if (s->probe) return s->probe;
  auto f = std::make_shared<Flight>();
  f->started = Clock::now();
  f->progress = f->started.time_since_epoch().count();
  try {
    std::thread([f, s, point = s->mount_point] {
      lookup_below(point);
      finish(*f);
      std::lock_guard lock(gate().mutex);
      if (s->probe == f) s->probe = nullptr;
      s->probe_stuck = false;
      mark_answered_locked(*s);
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  s->probe = f;
  return f;
}

// What an asker of a volume does before its call.
struct Ask {
  enum class Kind { Silent, Go, Probe } kind = Kind::Silent;
  FlightPtr probe;
  StatePtr state;
};

Ask ask(const RemoteVolume& v) {
  std::lock_guard lock(gate().mutex);
  Ask a;
  a.state = state_of_locked(v);
  if (silent_locked(*a.state)) return a;
  if (Clock::now() - a.state->answered_at < kAnswerStands) {
    a.kind = Ask::Kind::Go;
    return a;
  }
  a.probe = probe_locked(a.state);
  a.kind = a.probe ? Ask::Kind::Probe : Ask::Kind::Silent;
  return a;
}

// Waits for an asked probe until `cap`; Done when the volume answered. A
// stop leaves the probe running, not yet stuck.
Wait await_probe(const Ask& a, Clock::time_point cap, Stop stop = nullptr) {
  const auto until = std::min(cap, a.probe->started + kProbeLimit);
  const Wait w = await(*a.probe, kProbeLimit, until, stop);
  if (w != Wait::Passed) return w;
  std::lock_guard lock(gate().mutex);
  if (a.state->probe == a.probe) {
    a.state->probe_stuck = true;
    mark_missed_locked(*a.state);
  }
  return w;
}

bool probe_answered(const Ask& a, Clock::time_point cap) {
  return await_probe(a, cap) == Wait::Done;
}

void worker_loop(StatePtr s) {
  auto& g = gate();
  std::unique_lock lock(g.mutex);
  for (;;) {
    if (s->queue.empty()) {
      ++s->idle;
      const bool got = s->work_cv.wait_for(lock, kWorkerIdle, [&] { return !s->queue.empty(); });
      --s->idle;
      if (!got) {
        --s->threads;
        return;
      }
    }
    FlightPtr f = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    current_flight = f.get();
    try {
      f->run();
    } catch (...) {
      f->error = std::current_exception();
    }
    current_flight = nullptr;
    finish(*f);
    lock.lock();
    --s->busy;
    if (f->left_behind) --s->left_behind;
    mark_answered_locked(*s);
    s->slot_cv.notify_all();
  }
}

// Hands `f` to a worker of `s` once one is free, waiting until `cap` or a
// stop (Done when handed). Passed when none became free, or no thread could
// be started.
Wait submit(const StatePtr& s, const FlightPtr& f, Clock::time_point cap, Stop stop = nullptr) {
  auto& g = gate();
  std::unique_lock lock(g.mutex);
  while (s->busy >= kStepWorkers) {
    if (s->left_behind >= kStepWorkers) return Wait::Passed;
    if (raised(stop)) return Wait::Stopped;
    if (s->slot_cv.wait_until(lock, next_look(cap, stop)) == std::cv_status::timeout &&
        Clock::now() >= cap) {
      return Wait::Passed;
    }
  }
  f->started = Clock::now();
  f->progress = f->started.time_since_epoch().count();
  s->queue.push_back(f);
  ++s->busy;
  if (static_cast<std::size_t>(s->idle) >= s->queue.size()) {
    s->work_cv.notify_one();
    return Wait::Done;
  }
  try {
    std::thread([s] { worker_loop(s); }).detach();
    ++s->threads;
  } catch (const std::system_error&) {
    s->queue.pop_back();
    --s->busy;
    return Wait::Passed;
  }
  return Wait::Done;
}

// After waiting on a submitted call: Answered when it ended; else it is left
// behind.
GateOutcome settle(const StatePtr& s, const FlightPtr& f, Wait waited) {
  std::lock_guard lock(gate().mutex);
  if (waited == Wait::Done) return GateOutcome::Answered;
  {
    std::lock_guard flight(f->mutex);
    if (f->done) return GateOutcome::Answered;
  }
  f->left_behind = true;
  ++s->left_behind;
  // A stop says nothing of the volume.
  if (waited == Wait::Stopped) return GateOutcome::Stopped;
  mark_missed_locked(*s);
  return GateOutcome::LeftBehind;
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
  std::shared_ptr<const WatchedMounts> fresh;
  {
    std::lock_guard lock(cache->mutex);
    bool stale = !cache->mounts || !cache->table.valid() || ns_now == 0 || ns_now != cache->ns;
    if (!stale) {
      pollfd p{cache->table.get(), POLLPRI, 0};
      stale = ::poll(&p, 1, 0) != 0;
    }
    if (!stale) return cache->mounts;
    // Opened before the read: a change in between is seen next time.
    cache->table.reset(::open(kOwnTable, O_RDONLY | O_CLOEXEC));
    cache->ns = ns_now;
    cache->mounts = std::make_shared<const WatchedMounts>(watched_mounts(kOwnTable));
    fresh = cache->mounts;
  }
  forget_unmounted(*fresh);
  return fresh;
}

RemoteVolume remote_volume(const MountEntry& m) {
  return {m.mount_point, fmt::format("{}\n{}\n{}", m.id, m.mount_point, m.source)};
}

int dup_fd(int fd) {
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void note_progress() {
  if (current_flight) current_flight->progress = Clock::now().time_since_epoch().count();
}

namespace detail {

GateOutcome run_erased(const RemoteVolume& volume, std::function<Erased()> work,
                       std::chrono::milliseconds limit, Erased& result, Stop stop) {
  if (raised(stop)) return GateOutcome::Stopped;
  const auto asked = ask(volume);
  if (asked.kind == Ask::Kind::Silent) return GateOutcome::Silent;
  if (asked.kind == Ask::Kind::Probe) {
    const Wait w = await_probe(asked, Clock::time_point::max(), stop);
    if (w == Wait::Stopped) return GateOutcome::Stopped;
    if (w == Wait::Passed) return GateOutcome::Silent;
  }
  auto f = std::make_shared<Flight>();
  auto out = std::make_shared<Erased>();
  f->run = [out, work = std::move(work)] { *out = work(); };
  const Wait handed = submit(asked.state, f, Clock::now() + limit, stop);
  if (handed == Wait::Stopped) return GateOutcome::Stopped;
  if (handed == Wait::Passed) return GateOutcome::Silent;
  const GateOutcome outcome =
      settle(asked.state, f, await(*f, limit, Clock::time_point::max(), stop));
  if (outcome != GateOutcome::Answered) return outcome;
  if (f->error) std::rethrow_exception(f->error);
  result = std::move(*out);
  return GateOutcome::Answered;
}

std::vector<Erased> probe_erased(const std::vector<MountEntry>& mounts,
                                 std::function<Erased(const std::string&)> work,
                                 std::chrono::milliseconds limit) {
  const auto cap = Clock::now() + limit;
  std::vector<Ask> asked;
  for (const auto& m : mounts) asked.push_back(ask(remote_volume(m)));
  // First every probe in flight, side by side; then every call.
  for (auto& a : asked) {
    if (a.kind == Ask::Kind::Probe) {
      a.kind = probe_answered(a, cap) ? Ask::Kind::Go : Ask::Kind::Silent;
    }
  }
  std::vector<FlightPtr> flights(mounts.size());
  std::vector<std::shared_ptr<Erased>> results(mounts.size());
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (asked[i].kind != Ask::Kind::Go) continue;
    auto f = std::make_shared<Flight>();
    auto out = std::make_shared<Erased>();
    f->run = [out, work, point = mounts[i].mount_point] { *out = work(point); };
    if (submit(asked[i].state, f, cap) == Wait::Done) {
      flights[i] = std::move(f);
      results[i] = std::move(out);
    }
  }
  std::vector<Erased> out(mounts.size());
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (!flights[i]) continue;
    const Wait waited = await(*flights[i], limit, cap, nullptr);
    if (settle(asked[i].state, flights[i], waited) == GateOutcome::Answered && !flights[i]->error) {
      out[i] = std::move(*results[i]);
    }
  }
  return out;
}

}  // namespace detail

std::vector<std::string> silent_among(const std::vector<MountEntry>& mounts,
                                      std::chrono::milliseconds limit) {
  const auto cap = Clock::now() + limit;
  std::vector<Ask> asked;
  for (const auto& m : mounts) asked.push_back(ask(remote_volume(m)));
  std::vector<std::string> out;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const bool answers = asked[i].kind == Ask::Kind::Go ||
                         (asked[i].kind == Ask::Kind::Probe && probe_answered(asked[i], cap));
    if (!answers) out.push_back(mounts[i].mount_point);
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

std::optional<RemoteVolume> remote_volume_on_way(const std::string& path,
                                                 const WatchedMounts& mounts, LastName last) {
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
    if (todo.empty() && last == LastName::AsItself) return std::nullopt;
    const std::string next = join_path(done, name);
    if (const WatchedMount* m = mount_at(mounts, next); m && m->remote) {
      return remote_volume(m->entry);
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

std::optional<RemoteVolume> remote_volume_on_way(const std::string& path, LastName last) {
  const auto mounts = current_mounts();
  return remote_volume_on_way(path, *mounts, last);
}

std::optional<RemoteVolume> remote_volume_of_text(std::string_view path) {
  const auto mounts = current_mounts();
  return remote_volume_of_text(path, *mounts);
}

std::optional<RemoteVolume> remote_volume_of_text(std::string_view path,
                                                  const WatchedMounts& mounts) {
  if (!any_remote(mounts)) return std::nullopt;
  const WatchedMount* deepest = nullptr;
  for (const auto& m : mounts) {
    if (!lies_within_text(path, m.entry.mount_point)) continue;
    if (!deepest || m.entry.mount_point.size() >= deepest->entry.mount_point.size()) deepest = &m;
  }
  if (!deepest || !deepest->remote) return std::nullopt;
  return remote_volume(deepest->entry);
}

std::optional<RemoteVolume> remote_volume_of_fd(int fd) {
  const auto mounts = current_mounts();
  if (!any_remote(*mounts) || fd < 0) return std::nullopt;
  UniqueFd info(::open(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
  if (!info.valid()) return std::nullopt;
  char buf[512];
  const ssize_t n = ::read(info.get(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  const auto at = text.find("mnt_id:");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + 7);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  int id = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), id).ec != std::errc()) {
    return std::nullopt;
  }
  for (const auto& m : *mounts) {
    if (m.entry.id == id) return m.remote ? std::optional(remote_volume(m.entry)) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<RemoteVolume> remote_volume_of_device(dev_t dev) {
  const auto mounts = current_mounts();
  if (!any_remote(*mounts)) return std::nullopt;
  for (const auto& m : *mounts) {
    if (m.entry.major == major(dev) && m.entry.minor == minor(dev) &&
        is_remote_fs_type(m.entry.fs_type)) {
      return remote_volume(m.entry);
    }
  }
  return std::nullopt;
}

std::optional<std::string> silent_volume_on_way(const std::string& path,
                                                const WatchedMounts& mounts,
                                                std::chrono::milliseconds limit) {
  // Beyond the first remote volume the way is not followed here: calls that
  // go there run through the gate.
  const auto volume = remote_volume_on_way(path, mounts);
  if (!volume) return std::nullopt;
  const WatchedMount* m = mount_at(mounts, volume->mount_point);
  if (!m || silent_among({m->entry}, limit).empty()) return std::nullopt;
  return volume->mount_point;
}

std::optional<std::string> silent_volume_on_way(const std::string& path) {
  const auto mounts = current_mounts();
  return silent_volume_on_way(path, *mounts);
}

std::string silent_volume_text(const std::string& path, const std::string& mount) {
  return fmt::format("{}: the volume at {} does not answer", path, mount);
}

std::string stopped_answering_text(const std::string& path, const std::string& mount) {
  return fmt::format(
      "{}: the volume at {} stopped answering; the item may have been moved or removed in part",
      path, mount);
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
  out.add(silent_among(candidates, limit));
  return out;
}

SilentNames SilentNames::remote_below(int fd) {
  const auto mounts = current_mounts();
  if (!any_remote(*mounts)) return {};
  const auto location = real_path_of(fd);
  if (!location) return {};
  return remote_below(*location, *mounts);
}

SilentNames SilentNames::remote_below(const std::string& location, const WatchedMounts& mounts) {
  std::vector<std::string> points;
  for (const auto& m : mounts) {
    if (m.remote && lies_strictly_within_text(m.entry.mount_point, location)) {
      points.push_back(m.entry.mount_point);
    }
  }
  SilentNames out;
  out.add(points);
  return out;
}

void SilentNames::add(const std::vector<std::string>& points) {
  for (const auto& point : points) {
    // A walk never reaches what lies below another of them.
    bool hidden = false;
    for (const auto& other : points) hidden = hidden || lies_strictly_within_text(point, other);
    if (hidden) continue;
    auto [folder, name] = split_last(point);
    struct stat st;
    if (name.empty() || ::lstat(folder.c_str(), &st) != 0) continue;
    names_.push_back({st.st_dev, st.st_ino, std::move(name)});
  }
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
