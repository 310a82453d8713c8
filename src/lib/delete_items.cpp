#include "lib/delete_items.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cache/scan_cache.hpp"
#include "platform/mount_watch.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/removal_batch.hpp"

namespace lib {

namespace {

bool is_root_folder(int fd) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat("/", &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

struct Checked {
  std::optional<std::string> refusal;
  platform::Reached reached;  // what moves, or why it was not reached
};

// `text` is path text as the page sent it; messages quote it. The checks
// judge the item where it really is: its folder is opened once without
// following a link and its location read back from that descriptor, and that
// descriptor is what the move acts on.
Checked check(const std::string& text, const std::string& home) {
  const std::string path = platform::raw_path(text);
  const auto refuse = [&](std::string_view why) {
    return Checked{fmt::format("{}: {}", platform::shown_path(text), why), {}};
  };
  const std::string_view kProtected = "blocked — path is a protected system directory";
  if (platform::component_count(path) < 3) return refuse(kProtected);
  if (path.find('\0') != std::string::npos) {
    return refuse("refused — the path contains a NUL character");
  }
  if (path.front() != '/') return refuse("refused — the path is not absolute");
  if (platform::has_parent_component(path)) {
    return refuse("refused — the path contains a \"..\" component");
  }
  const std::string normal = platform::normalize_absolute(path);
  auto reached = platform::reach_real(normal);
  if (reached.item) {
    // The same rule for where the item really is: a link or a bind mount on
    // the way may lead to the top of the file system.
    const auto& item = *reached.item;
    if (platform::component_count(item.location) < 3 || is_root_folder(item.parent.get())) {
      return refuse(kProtected);
    }
  } else {
    // Nothing to move, but the refusal is the same as for an item there.
    const auto slash = normal.rfind('/');
    const std::string parent = platform::real_path(slash == 0 ? "/" : normal.substr(0, slash));
    if (!parent.empty() && (parent == "/" || platform::component_count(platform::join_path(
                                                 parent, normal.substr(slash + 1))) < 3)) {
      return refuse(kProtected);
    }
  }
  if (!home.empty()) {
    const std::string home_normal = platform::normalize_absolute(home);
    bool above_home = platform::lies_within_text(home_normal, normal);
    if (!above_home && reached.item && reached.item->is_dir()) {
      // The same folder reached through a link or a bind view: known by identity.
      platform::UniqueFd h(::open(home_normal.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      above_home = h.valid() && platform::lies_within(h.get(), platform::id_of(reached.item->st));
    }
    if (above_home) return refuse("blocked — path is the home folder or a folder that holds it");
  }
  return Checked{std::nullopt, std::move(reached)};
}

}  // namespace

Reply delete_paths(const std::vector<std::string>& paths, platform::TrashService& trash,
                   const std::string& home) {
  std::vector<std::string> messages;
  // The reply names no figure: the mount table, not a walk, finds a mount below.
  platform::RemovalBatch batch(platform::BatchAct::TrashUnmeasured, &trash, false);
  // The page's text goes to check(), which quotes it in its refusals.
  const auto admit = [&](const std::string& raw, const std::string& text) {
    // Reaching the item reaches into its volume: a worker of the gate does
    // that where the way enters a network or FUSE volume.
    // The item itself, a link too, is moved as it is: its target is never reached.
    auto gated = platform::run_at(
        raw, [text, home] { return check(text, home); }, platform::kStepLimit,
        platform::LastName::AsItself);
    if (!gated.answered()) {
      return platform::Admission{
          {platform::Verdict::Refused, std::nullopt, EIO},
          platform::silent_volume_text(platform::shown_path(text), gated.mount_point)};
    }
    auto& checked = *gated.value;
    if (checked.refusal) {
      return platform::Admission{{platform::Verdict::Refused, std::nullopt, EPERM},
                                 std::move(*checked.refusal)};
    }
    return platform::Admission{std::move(checked.reached), {}};
  };
  batch.run(paths, admit, [&](const std::string& path, const platform::BatchStep& step) {
    using Kind = platform::BatchStep::Kind;
    if (!step.refusal.empty()) {
      messages.push_back(step.refusal);
    } else if (step.kind == Kind::Refused || step.kind == Kind::Missing) {
      messages.push_back(fmt::format("{}: {}", path,
                                     step.error == EXDEV ? std::string(platform::kMountedVolumeText)
                                                         : platform::os_error_text(step.error)));
    }
    for (const auto& e : step.errors) messages.push_back(e);
  });
  // Every cached scan may now count bytes that are gone.
  if (batch.removed_any()) cache::clear_scan_cache();
  if (messages.empty()) return Reply::json_text("[]");
  return Reply::error(fmt::format("{}", fmt::join(messages, "\n")));
}

}  // namespace lib
