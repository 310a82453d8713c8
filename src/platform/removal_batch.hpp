// One removal batch for every command that moves to the Trash, deletes for
// good or empties the Trash: for each requested path, in order, it reaches
// the item through the caller's whitelist, measures it, acts on it, counts it
// and reports one step. The caller keeps only its own "which root" decision
// (`Admit`) and the shape of its reply (`Report`); nothing stops the batch.
//
//  - Trash: a folder is measured by descriptors (platform/tree_size.hpp), a
//    link or anything else by its own blocks, each file once per (device,
//    inode) within the batch; a folder with a mount anywhere below it is not
//    moved (the Trash could never be emptied of it). The figure counts only
//    when the move succeeds. A caller that replies no figure (BatchAct::
//    TrashUnmeasured) has the mounts found in the mount table instead, so a
//    large folder moves without a walk of its tree.
//  - Delete: a folder is emptied and kept, anything else unlinked; only the
//    bytes of files whose last link went are counted, also when some entries
//    stayed (each named in `left`). Erase, for emptying the Trash, removes
//    the folder too.
//  - An item on a network or FUSE volume is acted on by a worker of the gate
//    (platform/mount_watch.hpp), with a batch and a Trash service of its own:
//    a volume that does not answer makes it Failed with "{path}: the volume
//    at {mount} does not answer", one that stops answering during the step
//    Failed with the text that it may have been moved or removed in part,
//    counted as nothing. Walks leave remote mount points below alone.
//    Reaching the item is the caller's `Admit`: one that may reach into a
//    remote volume goes through the gate itself (delete_items does).
//  - Repeats: a path that is gone and lies within (or is) a path this batch
//    already handled, or a folder it already handled (by device and inode),
//    is a Repeat: skipped without a message.
// Paths arrive as path text; `Admit` gets the bytes, messages quote the text.
// Nothing here logs and nothing touches the scan cache: the caller does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/freedesktop_trash.hpp"
#include "platform/mount_watch.hpp"
#include "platform/safe_removal.hpp"
#include "platform/tree_size.hpp"

namespace platform {

// What the caller's whitelist made of one requested path.
struct Admission {
  Reached reached;      // Refused, Missing, or the item to act on
  std::string refusal;  // the caller's message when it refused the path itself
};

enum class BatchAct { Trash, TrashUnmeasured, Delete, Erase };

struct BatchStep {
  enum class Kind { Refused, Missing, Repeat, Done, Failed };
  Kind kind = Kind::Missing;
  std::string refusal;  // Refused by the caller's whitelist: its message
  int error = 0;        // Refused or Missing without a message: the system's error
  // Done: the bytes measured before the move, or freed. Failed: freed anyway.
  std::uint64_t bytes = 0;
  std::vector<std::string> errors;  // Failed: the messages, in order
  std::vector<Leftover> left;       // Delete: the entries that stayed
};

class RemovalBatch {
 public:
  // The item the bytes `raw` of the path text `text` name, if the caller allows it.
  using Admit = std::function<Admission(const std::string& raw, const std::string& text)>;
  using Report = std::function<void(const std::string& text, const BatchStep&)>;

  // `trash` is used for BatchAct::Trash. With `skip_dangling_links` a link
  // whose target is gone is Missing, as a missing item is.
  RemovalBatch(BatchAct act, TrashService* trash, bool skip_dangling_links);

  void run(const std::vector<std::string>& texts, const Admit& admit, const Report& report);
  BatchStep step(const std::string& text, const Admit& admit);

  // Something was moved or deleted: cached scans no longer match the disk.
  bool removed_any() const { return removed_any_; }

 private:
  // The part of a step that reaches into the item's volume.
  void act_checked(const std::string& shown, const Item& item, BatchStep& out);
  void act_on_worker(const RemoteVolume& volume, const std::string& shown, Item item,
                     BatchStep& out);
  void act(const std::string& shown, const Item& item, BatchStep& out);
  void move(const std::string& shown, const Item& item, BatchStep& out);
  void remove(const std::string& shown, const Item& item, BatchStep& out);
  void erase(const std::string& shown, const Item& item, BatchStep& out);
  // The first mount point strictly below `location` in the mount table, ""
  // when none; nullopt when the table cannot be read.
  std::optional<std::string> mount_below(const std::string& location);

  BatchAct act_;
  TrashService* trash_;
  bool skip_dangling_links_;
  bool removed_any_ = false;
  SeenFiles seen_;
  std::vector<std::string> handled_;  // normalised paths acted on
  std::set<std::pair<dev_t, ino_t>> handled_folders_;
  std::optional<std::vector<std::string>> mount_points_;  // read once, when first needed
};

// "Failed to remove {}: {}" for what a removal left.
std::string left_message(const Leftover& left);
// "Failed to read {}: {}" for a folder `shown` that could not be listed.
std::string read_message(const std::string& shown, int error);

}  // namespace platform
