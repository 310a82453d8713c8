/*
 * Turns each requested path into one step result: step() asks the caller's callback for the item,
 * sorts out refusals, missing paths and repeats, and passes the rest on, directly or through a
 * worker when the device belongs to a remote volume. Both ways meet in act_checked() and act(),
 * which picks the action and derives Done or Failed from the messages collected. Files counted,
 * paths handled and mount points are remembered between steps, so the order of the paths shapes
 * the results.
 */
#include "platform/removal_batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/mount_table.hpp"
#include "platform/mount_watch.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

namespace {

// A path that is not absolute stays as it is; the result serves only for comparing with handled_,
// never for opening anything.
std::string normal_form(const std::string& raw) {
  return !raw.empty() && raw.front() == '/' ? normalize_absolute(raw) : raw;
}

TreeSize measure_folder(const Item& item, SeenFiles& seen, const std::string& shown) {
  // item.self may be an O_PATH descriptor, which cannot be listed, so the folder is opened again
  // through it rather than by its path.
  UniqueFd fd(::openat(item.self.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {};
  return size_tree(fd.get(), sizing_way_for(item.location), seen, shown);
}

// A mount below the item stays where it is, and is named as such.
std::string leftover_text(const std::string& shown, const Leftover& left) {
  if (left.error == EXDEV) return fmt::format("{}: {}", shown, left_mount_text(left.path));
  return left_message(left);
}

}  // namespace

std::string left_message(const Leftover& left) {
  return fmt::format("Failed to remove {}: {}", left.path, os_error_text(left.error));
}

std::string read_message(const std::string& shown, int error) {
  return fmt::format("Failed to read {}: {}", shown, os_error_text(error));
}

RemovalBatch::RemovalBatch(BatchAct act, TrashService* trash, bool skip_dangling_links)
    : act_(act), trash_(trash), skip_dangling_links_(skip_dangling_links) {}

void RemovalBatch::run(const std::vector<std::string>& texts, const Admit& admit,
                       const Report& report) {
  for (const auto& text : texts) report(text, step(text, admit));
}

BatchStep RemovalBatch::step(const std::string& text, const Admit& admit) {
  BatchStep out;
  const std::string raw = raw_path(text);
  const std::string normal = normal_form(raw);
  auto admitted = admit(raw, text);
  Reached& reached = admitted.reached;
  if (!reached.item) {
    out.error = reached.error;
    if (reached.verdict == Verdict::Refused) {
      out.kind = BatchStep::Kind::Refused;
      out.refusal = std::move(admitted.refusal);
      return out;
    }
    // Gone with an item handled before: a repeat, or a child of it.
    out.kind = BatchStep::Kind::Missing;
    for (const auto& done : handled_) {
      // With "/a/b" handled, a missing "/a/b/c" is a Repeat, while "/a/bc" stays Missing because
      // the match must end at a "/".
      if (lies_within_text(normal, done)) out.kind = BatchStep::Kind::Repeat;
    }
    return out;
  }
  // Copied because the item may be moved into the worker below, while the device and inode are
  // still needed afterwards.
  const struct stat st = reached.item->st;
  const bool is_dir = S_ISDIR(st.st_mode);
  // Catches a folder that still exists, such as one emptied by Delete, when it is named again by
  // another spelling.
  if (is_dir && handled_folders_.contains({st.st_dev, st.st_ino})) {
    out.kind = BatchStep::Kind::Repeat;
    return out;
  }
  const std::string shown = shown_path(text);
  if (const auto volume = remote_volume_of_device(st.st_dev)) {
    act_on_worker(*volume, shown, std::move(*reached.item), out);
  } else {
    act_checked(shown, *reached.item, out);
  }
  // A failed step may still have freed bytes, and then cached scans are stale too.
  if (out.bytes > 0) removed_any_ = true;
  if (out.kind == BatchStep::Kind::Done) {
    removed_any_ = true;
    // Only a finished item is remembered, so a path that failed is tried again when it is
    // repeated.
    handled_.push_back(normal);
    if (is_dir) handled_folders_.insert({st.st_dev, st.st_ino});
  }
  return out;
}

void RemovalBatch::act_checked(const std::string& shown, const Item& item, BatchStep& out) {
  struct stat followed;
  // Flags of 0 make fstatat follow the link; any failure to reach the target counts as dangling,
  // with its errno kept in the step.
  if (skip_dangling_links_ && item.is_link() &&
      ::fstatat(item.parent.get(), item.name.c_str(), &followed, 0) != 0) {
    out.kind = BatchStep::Kind::Missing;
    out.error = errno;
    return;
  }
  act(shown, item, out);
}

void RemovalBatch::act_on_worker(const RemoteVolume& volume, const std::string& shown, Item item,
                                 BatchStep& out) {
  // The worker may be left behind: it gets a batch of its own, with what
  // this one counted so far, and a Trash service of its own.
  std::shared_ptr<TrashService> trash = trash_ ? trash_->clone() : nullptr;
  if (trash_ && !trash) {
    act_checked(shown, item, out);
    return;
  }
  auto worker = std::make_shared<RemovalBatch>(act_, trash.get(), skip_dangling_links_);
  worker->seen_ = seen_;
  worker->mount_points_ = mount_points_;
  auto held = std::make_shared<Item>(std::move(item));
  // The worker batch holds only a raw pointer to its Trash service, so the lambda captures `trash`
  // as well to keep it alive as long as the work runs.
  auto done = run_gated(volume, [worker, trash, held, shown] {
    BatchStep step;
    worker->act_checked(shown, *held, step);
    return step;
  });
  switch (done.outcome) {
    case GateOutcome::Answered:
      out = std::move(*done.value);
      // State is taken back only after an answer; in the other cases the worker could still be
      // using it.
      seen_ = std::move(worker->seen_);
      mount_points_ = std::move(worker->mount_points_);
      break;
    case GateOutcome::Silent:
      out.kind = BatchStep::Kind::Failed;
      out.errors.push_back(silent_volume_text(shown, done.mount_point));
      break;
    case GateOutcome::LeftBehind:
    case GateOutcome::Stopped:
      // What it did is not known: never counted, always reported.
      out.kind = BatchStep::Kind::Failed;
      out.errors.push_back(stopped_answering_text(shown, done.mount_point));
      removed_any_ = true;
      break;
  }
}

void RemovalBatch::act(const std::string& shown, const Item& item, BatchStep& out) {
  if (act_ == BatchAct::Erase) {
    erase(shown, item, out);
  } else if (act_ != BatchAct::Delete) {
    move(shown, item, out);
  } else {
    remove(shown, item, out);
  }
  // The kind rests on the messages alone, so each action must add one for whatever it could not
  // do.
  out.kind = out.errors.empty() ? BatchStep::Kind::Done : BatchStep::Kind::Failed;
}

void RemovalBatch::move(const std::string& shown, const Item& item, BatchStep& out) {
  std::uint64_t size = 0;
  // Files found here go into a set of their own, merged only once the move succeeds; otherwise a
  // failed move would keep a later path from counting the same files.
  SeenFiles seen(&seen_);
  if (item.is_dir()) {
    // Three states: nullopt means not yet known and leads to measuring, "" means no mount below,
    // and other text names the mount that blocks the move.
    std::optional<std::string> below;
    if (act_ == BatchAct::TrashUnmeasured) {
      below = mount_below(item.location);
      // Puts the mount in the caller's spelling: for location "/home/u/a" shown as "/ln/a",
      // "/home/u/a/m" becomes "/ln/a/m".
      if (below && !below->empty()) *below = shown + below->substr(item.location.size());
    }
    if (!below) {
      // The same check as a removal's descent: a mount below stays where it
      // is, so the moved folder could never leave the Trash.
      auto measured = measure_folder(item, seen, shown);
      below = std::move(measured.mount);
      size = measured.bytes;
    }
    if (!below->empty()) {
      out.errors.push_back(fmt::format("{}: {}", shown, holds_mount_text(*below)));
      return;
    }
  } else {
    size = own_blocks(item.st, seen);
  }
  if (auto e = trash_->move_item(item)) {
    out.errors.push_back(fmt::format("{}: {}", shown, *e));
    return;
  }
  out.bytes = size;
  seen_.merge(seen);
}

std::optional<std::string> RemovalBatch::mount_below(const std::string& location) {
  if (!mount_points_) {
    std::string error;
    auto mounts = read_mount_table("/proc/self/mountinfo", &error);
    // Nothing is cached on failure, so the next call reads the table again, and move() falls back
    // to walking the tree.
    if (!error.empty() || mounts.empty()) return std::nullopt;
    mount_points_.emplace();
    for (auto& m : mounts) mount_points_->push_back(std::move(m.mount_point));
  }
  for (const auto& point : *mount_points_) {
    // Strictly below: an item that is itself a mount point does not match here.
    if (lies_strictly_within_text(point, location)) return point;
  }
  return std::string();
}

void RemovalBatch::remove(const std::string& shown, const Item& item, BatchStep& out) {
  if (!item.is_dir()) {
    // Never the tree of a folder put in its place: unlinkat refuses one.
    if (const int e = unlink_entry(item.parent.get(), item.name, out.bytes)) {
      out.errors.push_back(left_message(Leftover{shown, e}));
    }
    return;
  }
  UniqueFd fd(open_item_folder(item));
  if (!fd.valid()) {
    out.errors.push_back(read_message(shown, errno));
    return;
  }
  // Emptying goes on past entries that fail. Each direct child reports at most one leftover, the
  // first failure within it, and the bytes it freed count even then.
  const int err = empty_folder(fd.get(), shown, [&](const std::string&, const EntryRemoval& one) {
    out.bytes += one.freed_bytes;
    if (one.left) out.left.push_back(*one.left);
  });
  if (err) out.errors.push_back(read_message(shown, err));
  for (const auto& l : out.left) out.errors.push_back(leftover_text(shown, l));
}

void RemovalBatch::erase(const std::string& shown, const Item& item, BatchStep& out) {
  // Unlike remove(), this takes the folder itself by its name in the parent, so at most one
  // leftover comes back for the whole tree.
  const auto one = remove_entry(item.parent.get(), item.name, shown);
  out.bytes = one.freed_bytes;
  if (one.left) {
    out.left.push_back(*one.left);
    out.errors.push_back(leftover_text(shown, *one.left));
  }
}

}  // namespace platform
