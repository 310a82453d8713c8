// The watch over volumes that may stop answering. A network or FUSE volume
// (a lost share, a FUSE server that hangs) makes every call that reaches it
// wait, for ever; so does a volume mounted below one, since the way to it
// asks the server above. Every command asks here before it touches a path:
//  - From the mount table it knows which volumes are remote: network or FUSE
//    file systems, and any volume whose mount point lies below one. Local
//    volumes are never probed, so a machine without remote volumes pays one
//    look at the table.
//  - A remote volume is probed on a detached helper thread that owns all it
//    uses, all of a call's probes side by side, and waited on for at most
//    kProbeLimit. One that misses the limit does not answer: it is left alone
//    (answered "does not answer" at once) for kSilentPause, and while its
//    helper is still stuck, so helpers never pile up on one volume.
//  - Walkers learn the silent mount points below their folder once per call
//    (SilentNames) and never stat, open or enter such a name.
// The process's own table is read again only when the kernel reports a
// change. Nothing here logs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mount_table.hpp"

namespace platform {

// How long a remote volume has to answer a probe.
inline constexpr std::chrono::milliseconds kProbeLimit{2000};
// How long a volume that missed its limit is taken as silent without a probe.
inline constexpr std::chrono::seconds kSilentPause{60};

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

namespace detail {
using ProbeResult = std::shared_ptr<void>;
std::vector<ProbeResult> probe_erased(const std::vector<MountEntry>& mounts,
                                      std::function<ProbeResult(const std::string&)> work,
                                      std::chrono::milliseconds limit);
}  // namespace detail

// Runs `work(mount_point)` for every mount on a helper thread of its own,
// side by side, and waits at most `limit` in all. An entry is nullopt for a
// volume that did not answer in time, or is still left alone from before.
// `work` is copied into each helper: it must own what it uses.
template <class T, class Work>
std::vector<std::optional<T>> probe_mounts(const std::vector<MountEntry>& mounts, Work work,
                                           std::chrono::milliseconds limit = kProbeLimit) {
  auto raw = detail::probe_erased(
      mounts,
      [work](const std::string& point) -> detail::ProbeResult {
        return std::make_shared<T>(work(point));
      },
      limit);
  std::vector<std::optional<T>> out(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i]) out[i] = std::move(*static_cast<T*>(raw[i].get()));
  }
  return out;
}

// The mount points among `mounts` that do not answer (statvfs as the probe).
std::vector<std::string> silent_among(const std::vector<MountEntry>& mounts,
                                      std::chrono::milliseconds limit = kProbeLimit);

// The mount points of the process's remote volumes that do not answer, all
// probed side by side: a call that will ask about many paths asks this first,
// so that it waits on silent volumes once, not once per path.
std::vector<std::string> silent_volumes();

// The mount point of a volume that does not answer on the way to the absolute
// path `path`: the path is followed one name at a time (links read, never
// through a silent volume), and each remote mount point met is probed.
// nullopt when the way is clear, or nothing in `mounts` is remote.
std::optional<std::string> silent_volume_on_way(const std::string& path,
                                                const WatchedMounts& mounts,
                                                std::chrono::milliseconds limit = kProbeLimit);
std::optional<std::string> silent_volume_on_way(const std::string& path);

// "{path}: the volume at {mount} does not answer"
std::string silent_volume_text(const std::string& path, const std::string& mount);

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
  std::vector<Name> names_;
};

}  // namespace platform
