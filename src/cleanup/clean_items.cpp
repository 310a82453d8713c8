#include "cleanup/clean_items.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cache/scan_cache.hpp"
#include "cleanup/clean_whitelist.hpp"
#include "cleanup/dir_size.hpp"
#include "cleanup/remove_tree.hpp"
#include "lib/log.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/safe_removal.hpp"
#include "platform/unique_fd.hpp"

namespace cleanup {

namespace {

constexpr const char* kDevTarget = "brenvik_lib::developer";

std::string refusal(const std::string& path, CleanList list) {
  return list == CleanList::Clean
             ? fmt::format("{}: blocked — not in safe cleanup whitelist", path)
             : fmt::format("{}: blocked — not in safe dev cleanup whitelist", path);
}

std::uint64_t own_size(const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

struct Cleaned {
  std::uint64_t freed = 0;
  std::vector<std::string> errors;  // empty when the item was cleaned entirely
};

// Deletes the reached item for good: a folder is emptied and kept, anything
// else (a link too) unlinked. Counts only what went.
Cleaned remove_permanently(const std::string& shown, const platform::Item& item) {
  Cleaned out;
  if (!item.is_dir()) {
    if (::unlinkat(item.parent.get(), item.name.c_str(), 0) != 0) {
      out.errors.push_back(
          fmt::format("Failed to remove {}: {}", shown, platform::os_error_text(errno)));
    } else {
      out.freed = own_size(item.st);
    }
    return out;
  }
  platform::UniqueFd fd(platform::open_item_folder(item));
  if (!fd.valid()) {
    out.errors.push_back(read_message(shown, errno));
    return out;
  }
  auto r = clear_directory_contents_at(fd.get(), shown);
  out.freed = r.freed_bytes;
  if (r.read_error) out.errors.push_back(read_message(shown, r.read_error));
  for (const auto& left : r.left) out.errors.push_back(left_message(left));
  return out;
}

}  // namespace

std::string clean_result_to_json(const CleanResult& result) {
  nlohmann::ordered_json j;
  j["freed_bytes"] = result.freed_bytes;
  j["cleaned_count"] = result.cleaned_count;
  auto& errors = j["errors"] = nlohmann::ordered_json::array();
  for (const auto& e : result.errors) errors.push_back(platform::lossy_utf8(e));
  return j.dump();
}

CleanResult clean_paths(const std::vector<std::string>& paths, bool permanent, CleanList list,
                        const platform::HomeDirs& dirs, platform::TrashService& trash) {
  CleanResult result;
  HomeRoots roots(dirs, ::geteuid());
  bool removed_any = false;
  for (const auto& text : paths) {
    // The whitelists judge the bytes the path text names; messages quote the text.
    const std::string path = platform::raw_path(text);
    const std::string shown = platform::shown_path(text);
    auto reached = reach_whitelisted(path, list, roots);
    if (reached.verdict == platform::Verdict::Refused) {
      result.errors.push_back(refusal(shown, list));
      continue;
    }
    if (!reached.item) continue;  // gone
    const platform::Item& item = *reached.item;
    // A link whose target is gone is skipped and stays, as before.
    struct stat followed;
    if (::fstatat(item.parent.get(), item.name.c_str(), &followed, 0) != 0) continue;
    Cleaned cleaned;
    if (permanent) {
      cleaned = remove_permanently(shown, item);
    } else {
      // A link is moved and measured as itself, a folder by its tree.
      const std::uint64_t size = item.is_dir()
                                     ? compute_dir_size_accurate(platform::fd_path(item.self.get()))
                                     : own_size(item.st);
      if (auto e = trash.move_item(item)) {
        cleaned.errors.push_back(fmt::format("{}: {}", shown, *e));
      } else {
        cleaned.freed = size;
      }
    }
    result.freed_bytes += cleaned.freed;
    if (cleaned.freed > 0) removed_any = true;
    if (!cleaned.errors.empty()) {
      for (auto& e : cleaned.errors) {
        if (list == CleanList::Dev) {
          lib::log::warn(kDevTarget, "[clean_dev] failed to clean {}: {}", shown, e);
        }
        result.errors.push_back(std::move(e));
      }
      continue;
    }
    removed_any = true;
    ++result.cleaned_count;
    if (list == CleanList::Dev) {
      lib::log::info(kDevTarget, "[clean_dev] cleaned {} ({} bytes)", shown, cleaned.freed);
    }
  }
  // Every cached scan may now count bytes that are gone.
  if (removed_any) cache::clear_scan_cache();
  return result;
}

Outcome<CleanResult> clean_blocking(const std::vector<std::string>& paths, bool permanent,
                                    CleanList list) {
  const auto home = platform::read_home();
  if (!home) return Outcome<CleanResult>::failure(kHomeNotSet);
  platform::FreedesktopTrash trash(platform::TrashEnv::from_process());
  return Outcome<CleanResult>::success(
      clean_paths(paths, permanent, list, platform::HomeDirs::for_home(*home), trash));
}

Outcome<CleanResult> clean_items_blocking(const std::vector<std::string>& paths, bool permanent) {
  return clean_blocking(paths, permanent, CleanList::Clean);
}

}  // namespace cleanup
