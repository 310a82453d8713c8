// The folders that software projects leave behind and their tools rebuild
// (dependency folders, build outputs, caches), recognised by name.
//
// ARTIFACT_RULES is matched in order and no two rows share a dir_name. A rule
// with markers counts only beside one of them: a marker starting with "." is
// found when the holding folder has an entry of any kind whose name ends with
// it ("App.csproj" for ".csproj"); any other marker is found when an entry of
// that exact name exists there (links followed). ARTIFACT_DIR_NAMES is the
// dir_name column in the same order.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace cleanup {

struct ArtifactRule {
  std::string_view dir_name;
  std::string_view label;
  std::string_view artifact_type;
  std::span<const std::string_view> markers;
};

extern const std::array<ArtifactRule, 32> ARTIFACT_RULES;
extern const std::array<std::string_view, 32> ARTIFACT_DIR_NAMES;

// The first rule whose dir_name equals `name` byte for byte, or nullptr.
const ArtifactRule* find_artifact_rule(std::string_view name);

// True when `rule` has no markers, or one of its markers is found in the
// folder `holder` (tried in order; an unreadable holder finds none).
bool artifact_marker_found(const std::string& holder, const ArtifactRule& rule);

}  // namespace cleanup
