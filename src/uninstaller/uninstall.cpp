/*
 * Moves the given bundles and data items to the Trash and adds up what was freed, removed or
 * failed. Each path first passes a check on its text alone, then is reached from its whitelisted
 * folder, which is opened on first use and kept for the rest of the call. Bundles and data go
 * through one batch with the same admit and report steps, so the scan cache is cleared once if
 * either list removed anything.
 */
#include "uninstaller/uninstall.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "cache/scan_cache.hpp"
#include "lib/log.hpp"
#include "platform/home_profile.hpp"
#include "platform/path_text.hpp"
#include "platform/removal_batch.hpp"

namespace uninstaller {

namespace {

constexpr const char* kTarget = "brenvik_lib::uninstaller";

// The folders whose contents may go; "" stands for the application folder.
constexpr const char* kHomeFolders[] = {
    "Applications",
    "Library/Caches",
    "Library/Application Support",
    "Library/Preferences",
    "Library/Saved Application State",
    "Library/Containers",
    "Library/Group Containers",
};

// The whitelisted folder the (normalised) path lies in, as its index in
// folders(), or -1.
std::vector<std::string> folders(const std::string& home, const AppRoots& roots) {
  // The application folder must stay at index 0, since Roots::get opens that one from "/" and the
  // rest below home. With home "/h", "/h/Library/Caches/x" gets index 2 from folder_of.
  std::vector<std::string> out{platform::normalize_absolute(roots.applications)};
  const std::string h = platform::normalize_absolute(home);
  for (const char* f : kHomeFolders) out.push_back(platform::normalize_absolute(h + "/" + f));
  return out;
}

int folder_of(const std::string& normal, const std::vector<std::string>& all) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A whitelisted folder does not match itself, only what lies inside it; where folders nest,
    // the first in the list wins.
    if (platform::lies_strictly_within_text(normal, all[i])) return static_cast<int>(i);
  }
  return -1;
}

// The whitelisted folders of one call, each opened once when first asked for:
// the application folder from "/" (root's own is fine), the others below the
// home folder, never through a link or across a mount.
class Roots {
 public:
  Roots(const std::string& home, const AppRoots& roots)
      : texts_(folders(home, roots)), opened_(texts_.size()) {
    home_ = platform::open_base_folder(platform::normalize_absolute(home), platform::user_id());
  }
  const std::vector<std::string>& texts() const { return texts_; }
  // The index must be a real one, not the -1 of folder_of. opened_ never changes size, so the
  // returned reference holds as long as the object.
  const platform::Opened& get(int i) {
    auto& slot = opened_[static_cast<std::size_t>(i)];
    if (slot) return *slot;
    if (i == 0) {
      slot = platform::open_absolute_folder(texts_[0], platform::user_id(),
                                            platform::Owner::UserOrRoot);
    } else if (home_.folder) {
      slot = platform::open_folder_below(*home_.folder, texts_[static_cast<std::size_t>(i)],
                                         platform::user_id());
    } else {
      // With no home folder open, each folder below it takes over home's own verdict, so a missing
      // home makes them missing too.
      slot = home_;
    }
    return *slot;
  }

 private:
  // Must stay declared before opened_, whose size the constructor takes from it.
  std::vector<std::string> texts_;
  std::vector<std::optional<platform::Opened>> opened_;
  platform::Opened home_;
};

std::string blocked(const std::string& path) {
  return fmt::format("{}: blocked — not in safe uninstall whitelist", platform::shown_path(path));
}

}  // namespace

bool is_safe_uninstall_path(const std::string& path, const std::string& home,
                            const AppRoots& roots) {
  // A NUL would end the path early in a C call, so the text checked would not be the path used.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
  if (platform::has_parent_component(path)) return false;
  const std::string normal = platform::normalize_absolute(path);
  // Tested against both the normalised and the given text; an empty system_applications refuses
  // every path, as any text starts with "".
  const std::string system_apps = platform::normalize_absolute(roots.system_applications);
  // A plain text prefix: "/System/ApplicationsData" is refused as well.
  if (normal.starts_with(system_apps) || path.starts_with(roots.system_applications)) {
    return false;
  }
  return folder_of(normal, folders(home, roots)) >= 0;
}

UninstallOutcome uninstall_apps_blocking(const std::vector<std::string>& app_paths,
                                         const std::vector<std::string>& data_paths,
                                         platform::TrashService& trash, const AppRoots& roots) {
  const auto home = home_folder(roots);
  if (!home) return {std::nullopt, kHomeNotSet};

  UninstallResult r;
  Roots allowed(*home, roots);
  // A link whose target is gone is skipped, as a missing item is.
  platform::RemovalBatch batch(platform::BatchAct::Trash, &trash, true);
  const auto admit = [&](const std::string& path, const std::string&) {
    const auto refused = [] {
      return platform::Admission{{platform::Verdict::Refused, std::nullopt, EPERM}, {}};
    };
    // Must come before allowed.get: passing it means folder_of finds a folder below, since both
    // use the same normalised path and folder list.
    if (!is_safe_uninstall_path(path, *home, roots)) return refused();
    const std::string normal = platform::normalize_absolute(path);
    const auto& root = allowed.get(folder_of(normal, allowed.texts()));
    if (root.verdict == platform::Verdict::Missing) {
      return platform::Admission{{platform::Verdict::Missing, std::nullopt, root.error}, {}};
    }
    if (!root.folder) return refused();
    return platform::Admission{platform::reach(*root.folder, normal), {}};
  };
  const auto report = [&](const std::string& text, const platform::BatchStep& step) {
    using Kind = platform::BatchStep::Kind;
    if (step.kind == Kind::Refused) r.errors.push_back(blocked(text));
    if (step.kind == Kind::Done) {
      r.freed_bytes += step.bytes;
      r.removed_count += 1;
    }
    // Errors are taken whatever the kind, so a step that is Done adds its bytes and any errors it
    // carries.
    for (const auto& e : step.errors) {
      lib::log::warn(kTarget, "Failed to trash {}", e);
      r.errors.push_back(e);
    }
  };
  batch.run(app_paths, admit, report);
  batch.run(data_paths, admit, report);

  // Every cached scan may now count bytes that are gone.
  if (batch.removed_any()) cache::clear_scan_cache();
  // Failures of single items are in r.errors; the result is absent only when there is no home.
  return {std::move(r), {}};
}

nlohmann::ordered_json to_json(const UninstallResult& r) {
  nlohmann::ordered_json j;
  j["freed_bytes"] = r.freed_bytes;
  j["removed_count"] = r.removed_count;
  j["errors"] = r.errors;
  return j;
}

}  // namespace uninstaller
