// Our parallel directory walker, on the process-wide data-parallel pool.
//
// Contract:
// - It reads each folder once (getdents64), in the file system's order, hidden
//   entries included, never following symbolic links (the root itself may be
//   one), and hands the folder's entries to the per-folder filter on a pool
//   thread before it descends. The filter may drop entries and write one
//   value per entry; the walker then descends into every kept folder entry.
// - The calling thread receives batches through next(): each holds the kept
//   entries of one or more folders (parts), or the error that stopped a
//   folder's read (errors are items, not exceptions; a folder that fails
//   part-way yields its error and no entries). A folder of more than 8192
//   entries comes in several parts, in order, one per part read, so that its
//   whole listing is never held at once; should its read fail after a part,
//   the parts already yielded stay. The order of folders is not fixed.
// - Bounded: once the entries not yet taken are about 32,768, the walk's
//   threads wait for the caller to take some, so that a slow caller costs
//   time, not memory.
// - Busy: when the pool has not started the walk within the busy timeout,
//   next() reports Busy and the walk never runs.
// - stop() (and the destructor) asks every task to end and waits until none
//   runs; after it returns no filter call is in progress or will start.
// - With a remote gate (walk/scan_gate.hpp), each folder is opened, read and
//   its entries measured (statx) on a worker of the gate, whose answer the
//   task waits for at most the gate's limit; the filter then finds each
//   entry's facts in the list and asks the volume nothing. A folder whose
//   read does not answer yields the error ETIMEDOUT and is noted with the
//   gate. Tasks so never wait on a volume for longer than that limit, and
//   stop() neither; once the scan's cancel flag is raised, not at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace walk {
class ScanGate;
}  // namespace walk

namespace scanner {

enum class EntryType : std::uint8_t { Unknown, File, Dir, Symlink, Other };

struct DirEntry {
  std::uint64_t value = 0;  // written by the filter
  std::uint32_t name = 0;   // the name's place in its list's names
  std::uint16_t len = 0;
  EntryType type = EntryType::Unknown;
  bool plain = true;       // the name is its own path text
  std::uint32_t note = 0;  // written by the filter, for the caller
  // Written by the filter; a folder entry's value and tag go to the
  // subfolder's WalkFolder.
  std::uint32_t tag = 0;
};

// What a read through the gate learnt of one entry (statx, links not
// followed).
struct EntryFacts {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t nlink = 0;
  std::uint64_t bytes = 0;  // allocated: blocks x 512
  bool known = false;       // false: the statx failed (or was not made)
};

// One folder's entries as read. The names (raw bytes) lie end to end in one
// buffer, each followed by a NUL, so that reading a folder allocates twice
// rather than once per entry (and not at all once the thread's list has
// grown).
struct FolderList {
  std::string names;
  std::vector<DirEntry> entries;
  // Read through the gate: each entry's facts, in the entries' order as
  // read (before the filter drops any); empty for direct reads.
  std::vector<EntryFacts> facts;

  const char* c_name(const DirEntry& e) const { return names.data() + e.name; }
  std::string_view name(const DirEntry& e) const { return {names.data() + e.name, e.len}; }
  void clear() {
    names.clear();
    entries.clear();
    facts.clear();
  }
};

struct WalkFolder {
  std::string text;         // the path as path text, the key
  std::string raw;          // raw bytes when they differ from text, else empty
  std::uint32_t depth = 0;  // the root is 0; its entries have depth 1
  // What the filter wrote into the folder's entry in its parent (0 for the
  // root), set before the folder is read.
  std::uint64_t value = 0;
  std::uint32_t tag = 0;
  const std::string& bytes() const { return raw.empty() ? text : raw; }
};

// One folder's share of a batch: its kept entries run from the previous
// part's end to `end` (their names are not kept).
struct FolderPart {
  std::uint32_t end = 0;
  std::uint32_t depth = 0;  // the folder's WalkFolder fields
  std::uint32_t tag = 0;
  int error = 0;                             // errno of the failed read
  std::shared_ptr<const WalkFolder> failed;  // the folder, for a failed read only
};

// The parts of several folders read by one of the walk's threads, so that
// neither side allocates or hands over anything per folder.
struct FolderBatch {
  std::vector<FolderPart> parts;
  std::vector<DirEntry> entries;
  std::size_t weight() const { return entries.size() + parts.size(); }
  void clear() {
    parts.clear();
    entries.clear();
  }
};

// Drops entries from list.entries (the names stay) and writes values, notes
// and tags.
using FolderFilter = std::function<void(const std::shared_ptr<const WalkFolder>& folder, int dirfd,
                                        FolderList& list)>;

class ParallelWalker {
 public:
  enum class Next { Batch, Idle, End, Busy };

  // `gate` (when remote) must outlive the walker.
  ParallelWalker(std::string root, FolderFilter filter,
                 std::chrono::milliseconds busy_timeout = std::chrono::seconds(1),
                 const walk::ScanGate* gate = nullptr);
  ~ParallelWalker();
  ParallelWalker(const ParallelWalker&) = delete;
  ParallelWalker& operator=(const ParallelWalker&) = delete;

  // Waits for the next batch until `deadline` (Idle when it passes). End once
  // every folder was read; a failure inside a task is rethrown here.
  Next next(FolderBatch& out, std::chrono::steady_clock::time_point deadline);
  // Hands a batch back once done with it, for the walk to reuse.
  void recycle(FolderBatch&& batch);
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace scanner
