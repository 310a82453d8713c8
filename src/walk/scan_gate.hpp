// A scan's reads on a volume that may stop answering (a network or FUSE
// volume, or one mounted below one): each folder is read on a worker of the
// platform's gate, which the walk waits on for at most the gate's limit. A
// folder whose read does not answer is left out as unreadable and the walk
// goes on; the volume is then silent and the rest of its folders fail at
// once, so a scan always ends. A scan whose root lies on local volumes reads
// directly, as before, at the cost of one look at the mount table. A read
// waits no longer once the scan's cancel flag is raised: a cancelled scan
// ends at once, its stuck reads left behind.
//
// The work handed to read() runs on the worker and may outlive the scan: it
// must own what it uses (copies, descriptors of its own).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/mount_watch.hpp"

namespace walk {

class ScanGate {
 public:
  ScanGate() = default;
  // `cancel`, when given, must outlive the gate.
  explicit ScanGate(std::optional<platform::RemoteVolume> volume,
                    const std::atomic<bool>* cancel = nullptr)
      : volume_(std::move(volume)), cancel_(cancel) {}
  // The volume a walk from `root` reaches into, found once per scan.
  static ScanGate for_root(const std::string& root, const std::atomic<bool>* cancel = nullptr);

  bool remote() const { return volume_.has_value(); }
  const std::optional<platform::RemoteVolume>& volume() const { return volume_; }
  const std::atomic<bool>* cancel() const { return cancel_; }

  // work() directly on a local volume, else through the gate; nullopt when
  // the volume does not answer, and `folder` (path text) is noted as left
  // out, or when the scan is cancelled.
  template <class Work>
  auto read(std::string_view folder, Work work) const {
    auto got = platform::run_gated(volume_, std::move(work), platform::kStepLimit, cancel_);
    if (!got.answered() && got.outcome != platform::GateOutcome::Stopped) {
      note_unread(folder, got.mount_point);
    }
    return std::move(got.value);
  }

  void note_unread(std::string_view folder, const std::string& mount) const;
  // What the scan says at its end when folders were left out: the first of
  // them and the volume that did not answer; nullopt when none was.
  std::optional<std::string> unread_text() const;

 private:
  std::optional<platform::RemoteVolume> volume_;
  const std::atomic<bool>* cancel_ = nullptr;
  mutable std::mutex m_;
  mutable std::string first_unread_;
  mutable std::string mount_;
  mutable std::uint64_t unread_ = 0;
};

// The root as a walk starts from it: its device (st_dev, links followed),
// or the error that refuses the scan: "Cannot scan {root}: {error}", where a
// volume that does not answer gives "the volume at {mount} does not answer";
// a scan cancelled meanwhile gives "Scan cancelled".
struct RootFacts {
  std::optional<std::string> error;
  std::uint64_t dev = 0;
};
RootFacts inspect_root(const std::string& root, const ScanGate& gate);

}  // namespace walk

namespace walk::testing {

// Scans take `volume` as the volume of every root, local or not, until set
// back to nullopt: tests read a local tree through the gate.
void set_scan_volume(std::optional<platform::RemoteVolume> volume);
// Scans read every root directly, remote or not, while set: a benchmark
// weighs the gate's cost per folder.
void set_direct_reads(bool direct);

}  // namespace walk::testing
