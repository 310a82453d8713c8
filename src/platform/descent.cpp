/*
 * Walks a folder tree with an explicit stack instead of recursion: frames_ runs from the top
 * folder to the current one, and each frame's pending list holds the subfolders still to enter.
 * walk() pushes a frame and calls visit, pops it once pending is empty, then has reopen_above()
 * restore the parent's descriptor before leave runs. path() and the silent checks read the last
 * frames of that same stack.
 */
#include "platform/descent.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>

#include "platform/path_text.hpp"

namespace platform {

namespace {

// Folders kept open while a walk descends; above them a folder is opened
// again through "..", checked by device and inode.
constexpr std::size_t kOpenAncestors = 32;

}  // namespace

Descent::Descent(std::string shown, const DescentHooks& hooks, const SilentNames* silent)
    : shown_(std::move(shown)),
      hooks_(hooks),
      silent_(silent && !silent->empty() ? silent : nullptr) {}

bool Descent::holds_silent() const {
  return silent_ && !frames_.empty() && silent_->holds(frames_.back().dev, frames_.back().ino);
}

bool Descent::silent_here(std::string_view name) const {
  return silent_ && !frames_.empty() &&
         silent_->is_silent(frames_.back().dev, frames_.back().ino, name);
}

std::string Descent::path(const std::string* last) const {
  std::string out = shown_;
  // Frame 0 has an empty name; shown_ stands for it.
  for (std::size_t i = 1; i < frames_.size(); ++i) out = join_path(out, frames_[i].name);
  if (last) out = join_path(out, *last);
  return out;
}

bool Descent::reopen_above(const Frame& below) {
  Frame& up = frames_.back();
  if (up.fd >= 0) return true;
  up.owned.reset(::openat(below.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  // A folder moved during the walk has a different parent behind "..", so the identity saved on
  // entry decides.
  if (!up.owned.valid() || ::fstat(up.owned.get(), &st) != 0 || st.st_dev != up.dev ||
      st.st_ino != up.ino) {
    return false;
  }
  up.fd = up.owned.get();
  return true;
}

int Descent::walk(int top) {
  frames_.clear();
  struct stat st;
  if (::fstat(top, &st) != 0) return errno;
  frames_.push_back(Frame{UniqueFd(), top, st.st_dev, st.st_ino, {}, {}});
  hooks_.visit(*this, top, frames_.back().pending);
  while (!frames_.empty()) {
    // f dangles once the push below reallocates frames_, so the child's name is moved out first.
    Frame& f = frames_.back();
    if (!f.pending.empty()) {
      std::string child = std::move(f.pending.back());
      f.pending.pop_back();
      if (silent_here(child)) {
        if (hooks_.blocked) hooks_.blocked(*this, child, EXDEV);
        continue;
      }
      UniqueFd fd(hooks_.enter(f.fd, child.c_str()));
      if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        if (hooks_.blocked) hooks_.blocked(*this, child, errno);
        continue;
      }
      const int held = fd.get();
      frames_.push_back(Frame{std::move(fd), held, st.st_dev, st.st_ino, std::move(child), {}});
      if (frames_.size() > kOpenAncestors + 2) {
        // With 35 frames this is index 1, so index 0, the caller's descriptor, is never dropped.
        Frame& far = frames_[frames_.size() - kOpenAncestors - 2];
        far.owned.reset();
        far.fd = -1;
      }
      hooks_.visit(*this, held, frames_.back().pending);
      // A long walk on a gate worker is not a volume that stopped answering.
      note_progress();
      continue;
    }
    if (frames_.size() == 1) break;
    // Everything below was walked: leave the folder from the one above.
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    if (!reopen_above(done)) return ESTALE;
    if (hooks_.leave) hooks_.leave(*this, frames_.back().fd, done.name);
  }
  frames_.clear();
  return 0;
}

}  // namespace platform
