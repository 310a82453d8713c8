#include "cleanup/clean_items.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cache/scan_cache.hpp"
#include "cleanup/clean_whitelist.hpp"
#include "lib/log.hpp"
#include "platform/home_profile.hpp"
#include "platform/path_text.hpp"
#include "platform/removal_batch.hpp"

namespace cleanup {

namespace {

constexpr const char* kDevTarget = "brenvik_lib::developer";
constexpr const char* kTarget = "brenvik_lib::cleanup";

std::string refusal(const std::string& path, CleanList list) {
  return list == CleanList::Clean
             ? fmt::format("{}: blocked — not in safe cleanup whitelist", path)
             : fmt::format("{}: blocked — not in safe dev cleanup whitelist", path);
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
  HomeRoots roots(dirs, platform::user_id());
  // A link whose target is gone is skipped and stays, as before.
  platform::RemovalBatch batch(permanent ? platform::BatchAct::Delete : platform::BatchAct::Trash,
                               &trash, true);
  const auto admit = [&](const std::string& path, const std::string&) {
    return platform::Admission{reach_whitelisted(path, list, roots), {}};
  };
  batch.run(paths, admit, [&](const std::string& text, const platform::BatchStep& step) {
    using Kind = platform::BatchStep::Kind;
    const std::string shown = platform::shown_path(text);
    result.freed_bytes += step.bytes;
    if (step.kind == Kind::Refused) result.errors.push_back(refusal(shown, list));
    if (step.kind == Kind::Done) {
      ++result.cleaned_count;
      if (list == CleanList::Dev) {
        lib::log::info(kDevTarget, "[clean_dev] cleaned {} ({} bytes)", shown, step.bytes);
      }
    }
    for (const auto& left : step.left) lib::log::warn(kTarget, "{}", platform::left_message(left));
    for (const auto& e : step.errors) {
      if (list == CleanList::Dev) {
        lib::log::warn(kDevTarget, "[clean_dev] failed to clean {}: {}", shown, e);
      }
      result.errors.push_back(e);
    }
  });
  // Every cached scan may now count bytes that are gone.
  if (batch.removed_any()) cache::clear_scan_cache();
  return result;
}

Outcome<CleanResult> clean_blocking(const std::vector<std::string>& paths, bool permanent,
                                    CleanList list) {
  const auto home = platform::read_home();
  if (!home) return Outcome<CleanResult>::failure(kHomeNotSet);
  const auto dirs = platform::HomeDirs::for_home(*home);
  platform::FreedesktopTrash trash(platform::TrashEnv::for_dirs(dirs));
  return Outcome<CleanResult>::success(clean_paths(paths, permanent, list, dirs, trash));
}

Outcome<CleanResult> clean_items_blocking(const std::vector<std::string>& paths, bool permanent) {
  return clean_blocking(paths, permanent, CleanList::Clean);
}

}  // namespace cleanup
