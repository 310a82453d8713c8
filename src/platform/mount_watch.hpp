// The gate in front of volumes that may stop answering. A network or FUSE
// volume (a lost share, a FUSE server that hangs) makes every call that
// reaches into it wait, for ever; so does a volume mounted below one, since
// the way to it asks the server above. Every sequence of calls that reaches
// into such a volume goes through here:
//  - Which volumes are remote comes from the mount table, cached and read
//    again only when the kernel reports a change: network or FUSE file
//    systems, and any volume whose mount point lies below one. A volume is
//    known by its mount id: a new mount at the same place is a new volume.
//  - run_gated / run_at / run_on_fd: a call on a local volume runs directly,
//    on the caller's thread, at the cost of a look at the cached table. A
//    call on a remote volume runs on a worker of that volume; the caller
//    waits until the call ends, or until `limit` passed without progress
//    (note_progress), and gets Silent or LeftBehind with the volume's mount
//    point instead. A worker left behind ends when the volume answers again:
//    the call must own everything it uses (copies, shared_ptr, descriptors
//    of its own; run_on_fd hands it a duplicate).
//  - A caller may give a stop flag: once it is raised the caller waits no
//    more (for a probe, a free worker or its call) and gets Stopped. Its call,
//    if started, is left behind and counts against the volume's bound, but
//    the volume is not taken as silent for it.
//  - Before a call on a volume that has not answered for a while, a probe
//    looks a name up below its mount point (reads the root folder and looks
//    up an entry), so a volume that answers statfs and nothing else is
//    silent. Concurrent askers share the probe in flight.
//  - A volume that missed a limit is silent: answered Silent at once for
//    kSilentPause, and as long as its probe is stuck. At most one probe and
//    kStepWorkers workers per volume run at once; once kStepWorkers are left
//    behind, askers get Silent at once.
//  - Walkers learn the silent mount points below their folder once per call
//    (SilentNames) and never stat, open or enter such a name.
// Nothing here logs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/mount_table.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// How long a remote volume has to answer a probe.
inline constexpr std::chrono::milliseconds kProbeLimit{2000};
// How long a gated call may go without progress before it is left behind.
inline constexpr std::chrono::milliseconds kStepLimit{2000};
// How long a volume that missed its limit is taken as silent without a probe.
inline constexpr std::chrono::seconds kSilentPause{60};
// Workers of one volume that may run (and so be stuck) at once.
inline constexpr int kStepWorkers = 4;

// True for the file system types that may not answer: network and FUSE.
bool is_remote_fs_type(std::string_view fs_type);

struct WatchedMount {
  MountEntry entry;
  bool remote = false;  // a network or FUSE volume, or one mounted below one
};
using WatchedMounts = std::vector<WatchedMount>;

// The mounts of the table at `mount_table`, in its order, each marked.
WatchedMounts watched_mounts(const std::string& mount_table);
// The process's own table (/proc/self/mountinfo), read again only after the
// kernel reported a change.
std::shared_ptr<const WatchedMounts> current_mounts();

// A remote volume as the gate knows it.
struct RemoteVolume {
  std::string mount_point;
  std::string key;  // its mount id; place and source in tables without ids
};
RemoteVolume remote_volume(const MountEntry& m);

// The first remote volume on the way to the absolute `path`, followed one
// name at a time (links read) up to that volume's mount point, never into
// it: the volume a call that opens `path` reaches into first. nullopt when
// the way stays on local volumes, at no cost without remote volumes.
// With LastName::AsItself the last name is the entry acted on as itself (a
// link not followed, a mount point refused): only the way to its folder counts.
enum class LastName { Followed, AsItself };
std::optional<RemoteVolume> remote_volume_on_way(const std::string& path,
                                                 const WatchedMounts& mounts,
                                                 LastName last = LastName::Followed);
std::optional<RemoteVolume> remote_volume_on_way(const std::string& path,
                                                 LastName last = LastName::Followed);
// The remote volume holding `path`, a path known to hold no link (read back
// from a descriptor, or a real folder's place and names listed as folders
// below it): the deepest mount point of the cached table it lies within. No
// system call.
std::optional<RemoteVolume> remote_volume_of_text(std::string_view path);
// The same against a table taken once (current_mounts()): a walk that asks
// for every folder pays nothing per folder for the table's freshness.
std::optional<RemoteVolume> remote_volume_of_text(std::string_view path,
                                                  const WatchedMounts& mounts);
// The remote volume holding the open descriptor `fd`, known by the mount id
// the kernel keeps for it (/proc/self/fdinfo): the volume is not asked.
std::optional<RemoteVolume> remote_volume_of_fd(int fd);
// The remote volume whose device (from a stat already at hand) is `dev`, by
// the device numbers of the cached table: no call at all. Only network and
// FUSE file systems: a local volume below a remote one, once open, answers.
std::optional<RemoteVolume> remote_volume_of_device(dev_t dev);

enum class GateOutcome {
  Answered,    // the call ran and returned
  Silent,      // not started: the volume does not answer
  LeftBehind,  // started and passed its limit: it may have done part of its work
  Stopped,     // the caller's stop was raised: not started, or left behind
};

template <class T>
struct Gated {
  GateOutcome outcome = GateOutcome::Answered;
  std::optional<T> value;   // Answered: what the call returned
  std::string mount_point;  // otherwise: the volume that does not answer
  bool answered() const { return outcome == GateOutcome::Answered; }
};

// Called by long calls (walks, removals) on a worker as they go: the limit
// counts from the last note. A no-op elsewhere.
void note_progress();

namespace detail {
using Erased = std::shared_ptr<void>;
GateOutcome run_erased(const RemoteVolume& volume, std::function<Erased()> work,
                       std::chrono::milliseconds limit, Erased& result,
                       const std::atomic<bool>* stop);
}  // namespace detail

// Runs `work()` directly when `volume` is nullopt, else on a worker of that
// volume as described above. `work` is moved into the worker and must own
// what it uses. `stop`, when given, must outlive the call.
template <class Work>
auto run_gated(const std::optional<RemoteVolume>& volume, Work work,
               std::chrono::milliseconds limit = kStepLimit,
               const std::atomic<bool>* stop = nullptr) {
  using T = std::decay_t<std::invoke_result_t<Work&>>;
  Gated<T> out;
  if (!volume) {
    out.value.emplace(work());
    return out;
  }
  auto held = std::make_shared<Work>(std::move(work));
  detail::Erased result;
  out.outcome = detail::run_erased(
      *volume, [held]() -> detail::Erased { return std::make_shared<T>((*held)()); }, limit, result,
      stop);
  if (result) out.value.emplace(std::move(*static_cast<T*>(result.get())));
  if (!out.answered()) out.mount_point = volume->mount_point;
  return out;
}

// `work()` for a call that reaches the absolute `path`.
template <class Work>
auto run_at(const std::string& path, Work work, std::chrono::milliseconds limit = kStepLimit,
            LastName last = LastName::Followed, const std::atomic<bool>* stop = nullptr) {
  return run_gated(remote_volume_on_way(path, last), std::move(work), limit, stop);
}

// A duplicate of `fd` (close-on-exec), -1 with errno on failure.
int dup_fd(int fd);

// `work(fd)` for a call that reaches into the open descriptor `fd`; on a
// worker it gets a duplicate of its own.
template <class Work>
auto run_on_fd(int fd, Work work, std::chrono::milliseconds limit = kStepLimit,
               const std::atomic<bool>* stop = nullptr) {
  using T = std::decay_t<std::invoke_result_t<Work&, int>>;
  auto volume = remote_volume_of_fd(fd);
  if (!volume)
    return run_gated(
        std::nullopt, [&] { return T(work(fd)); }, limit);
  auto own = std::make_shared<UniqueFd>(dup_fd(fd));
  return run_gated(
      volume, [own, work = std::move(work)]() mutable { return T(work(own->get())); }, limit, stop);
}

// Runs `work(mount_point)` for every mount through the gate, side by side,
// and waits at most `limit` in all. An entry is nullopt for a volume that
// does not answer.
namespace detail {
std::vector<Erased> probe_erased(const std::vector<MountEntry>& mounts,
                                 std::function<Erased(const std::string&)> work,
                                 std::chrono::milliseconds limit);
}  // namespace detail
template <class T, class Work>
std::vector<std::optional<T>> probe_mounts(const std::vector<MountEntry>& mounts, Work work,
                                           std::chrono::milliseconds limit = kProbeLimit) {
  auto raw = detail::probe_erased(
      mounts,
      [work](const std::string& point) -> detail::Erased {
        return std::make_shared<T>(work(point));
      },
      limit);
  std::vector<std::optional<T>> out(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i]) out[i] = std::move(*static_cast<T*>(raw[i].get()));
  }
  return out;
}

// The mount points among `mounts` that do not answer the probe.
std::vector<std::string> silent_among(const std::vector<MountEntry>& mounts,
                                      std::chrono::milliseconds limit = kProbeLimit);

// The mount points of the process's remote volumes that do not answer, all
// probed side by side: a call that will ask about many paths asks this first,
// so that it waits on silent volumes once, not once per path.
std::vector<std::string> silent_volumes();

// The mount point of a volume that does not answer on the way to the absolute
// path `path`: the way is followed as remote_volume_on_way does, and each
// remote mount point met is probed. nullopt when the way is clear.
std::optional<std::string> silent_volume_on_way(const std::string& path,
                                                const WatchedMounts& mounts,
                                                std::chrono::milliseconds limit = kProbeLimit);
std::optional<std::string> silent_volume_on_way(const std::string& path);

// "{path}: the volume at {mount} does not answer"
std::string silent_volume_text(const std::string& path, const std::string& mount);
// For a call left behind: "{path}: the volume at {mount} stopped answering;
// the item may have been moved or removed in part"
std::string stopped_answering_text(const std::string& path, const std::string& mount);

// The mount points of silent volumes strictly below one folder, known by the
// folder that holds each (device, inode) and the name there, so that a walk
// by descriptors can leave them alone whatever the way it came.
class SilentNames {
 public:
  SilentNames() = default;
  // For the open folder `fd`: the remote mounts below it in the process's
  // table, probed side by side. Empty, at no cost, without remote mounts.
  static SilentNames below(int fd);
  // The same from a given table (for tests).
  static SilentNames below(const std::string& location, const WatchedMounts& mounts,
                           std::chrono::milliseconds limit = kProbeLimit);
  // For walks that never enter another mount (sizing, removal): every remote
  // mount point below, answering or not, so that the walk never even stats
  // one. No volume is asked.
  static SilentNames remote_below(int fd);
  static SilentNames remote_below(const std::string& location, const WatchedMounts& mounts);

  bool empty() const { return names_.empty(); }
  // True when the folder (dev, ino) holds a silent mount point.
  bool holds(dev_t dev, ino_t ino) const;
  // True when `name` in the folder (dev, ino) is a silent mount point.
  bool is_silent(dev_t dev, ino_t ino, std::string_view name) const;
  // The same for the open folder `fd` (one fstat, only when not empty).
  bool is_silent_in(int fd, std::string_view name) const;

 private:
  struct Name {
    dev_t dev;
    ino_t ino;
    std::string name;
  };
  void add(const std::vector<std::string>& points);
  std::vector<Name> names_;
};

}  // namespace platform
