#include "cleanup/clean_items.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cache/scan_cache.hpp"
#include "cleanup/clean_whitelist.hpp"
#include "cleanup/dir_size.hpp"
#include "cleanup/remove_tree.hpp"
#include "developer/dev_whitelist.hpp"
#include "lib/log.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"

namespace cleanup {

namespace {

constexpr const char* kDevTarget = "brenvik_lib::developer";

std::string refusal(const std::string& path, CleanList list) {
  return list == CleanList::Clean
             ? fmt::format("{}: blocked — not in safe cleanup whitelist", path)
             : fmt::format("{}: blocked — not in safe dev cleanup whitelist", path);
}

// Deletes the admitted item for good; the message of a failure (naming the
// item `shown`), or nullopt.
std::optional<std::string> remove_permanently(const std::string& shown, const std::string& item) {
  struct stat own;
  if (::lstat(item.c_str(), &own) == 0 && S_ISDIR(own.st_mode)) {
    return clear_directory_contents(item, shown);
  }
  if (::unlink(item.c_str()) != 0) {
    return fmt::format("Failed to remove {}: {}", shown, platform::os_error_text(errno));
  }
  return std::nullopt;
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
                        const HomeDirs& dirs, platform::TrashService& trash) {
  CleanResult result;
  for (const auto& text : paths) {
    // The whitelists judge the bytes the path text names; messages quote the text.
    const std::string path = platform::raw_path(text);
    const std::string shown = platform::shown_path(text);
    const auto item = list == CleanList::Clean ? clean_whitelist_item(path, dirs)
                                               : developer::dev_whitelist_item(path, dirs);
    if (!item) {
      result.errors.push_back(refusal(shown, list));
      continue;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;  // gone, or out of reach
    struct stat own;
    const bool path_is_link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    struct stat item_st;
    const bool item_is_link = ::lstat(item->c_str(), &item_st) == 0 && S_ISLNK(item_st.st_mode);
    // A link is removed or moved itself: its target stays and is not counted.
    std::uint64_t size;
    if (item_is_link || (path_is_link && !permanent)) {
      size = static_cast<std::uint64_t>(own.st_blocks) * 512;
    } else if (S_ISDIR(st.st_mode)) {
      size = compute_dir_size_accurate(path);
    } else {
      size = static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    std::optional<std::string> failure;
    if (permanent) {
      failure = remove_permanently(shown, *item);
    } else if (auto e = trash.move_to_trash(path)) {
      failure = fmt::format("{}: {}", shown, *e);
    }
    if (failure) {
      if (list == CleanList::Dev) {
        lib::log::warn(kDevTarget, "[clean_dev] failed to clean {}: {}", shown, *failure);
      }
      result.errors.push_back(std::move(*failure));
      continue;
    }
    result.freed_bytes += size;
    ++result.cleaned_count;
    if (list == CleanList::Dev) {
      lib::log::info(kDevTarget, "[clean_dev] cleaned {} ({} bytes)", shown, size);
    }
  }
  // Every cached scan may now count bytes that are gone.
  if (result.cleaned_count > 0) cache::clear_scan_cache();
  return result;
}

Outcome<CleanResult> clean_blocking(const std::vector<std::string>& paths, bool permanent,
                                    CleanList list) {
  const auto home = read_home();
  if (!home) return Outcome<CleanResult>::failure(kHomeNotSet);
  platform::FreedesktopTrash trash(platform::TrashEnv::from_process());
  return Outcome<CleanResult>::success(
      clean_paths(paths, permanent, list, HomeDirs::for_home(*home), trash));
}

Outcome<CleanResult> clean_items_blocking(const std::vector<std::string>& paths, bool permanent) {
  return clean_blocking(paths, permanent, CleanList::Clean);
}

}  // namespace cleanup
