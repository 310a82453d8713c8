/*
 * Pins down the table of build artifact rules: the rows, the lookup of a rule by folder name, and
 * the check for marker files beside a folder. A rule found by the lookup goes into the marker
 * check together with the folder that would hold the artifact. The marker test builds one
 * temporary tree first, so a case is just a rule name, a holder and the expected answer.
 */
#include "cleanup/artifact_rules.hpp"

#include <set>

#include <gtest/gtest.h>

#include "cleaners_fixtures.hpp"

namespace {

using cleaners_test::make_dirs;
using cleaners_test::make_link;
using cleaners_test::TempDir;
using cleaners_test::write_file;

TEST(ArtifactRules, NamesListIsTheRuleColumnAndUnique) {
  std::set<std::string_view> seen;
  std::size_t dotted = 0;
  for (std::size_t i = 0; i < cleanup::ARTIFACT_RULES.size(); ++i) {
    EXPECT_EQ(cleanup::ARTIFACT_DIR_NAMES[i], cleanup::ARTIFACT_RULES[i].dir_name) << i;
    EXPECT_TRUE(seen.insert(cleanup::ARTIFACT_RULES[i].dir_name).second) << i;
    // Adds 1 for a name that starts with a dot, else 0; front() needs the name to be non-empty.
    dotted += cleanup::ARTIFACT_DIR_NAMES[i].front() == '.';
  }
  EXPECT_EQ(dotted, 16u);
}

TEST(ArtifactRules, LookupIsExactAndCaseSensitive) {
  const auto* r = cleanup::find_artifact_rule("target");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->label, "Rust Build Output");
  ASSERT_EQ(r->markers.size(), 1u);
  EXPECT_EQ(r->markers[0], "Cargo.toml");
  EXPECT_EQ(cleanup::find_artifact_rule(".venv")->artifact_type, "venv");
  // Two of these are node_modules in other case and with a slash at the end, so the lookup may
  // neither fold case nor trim.
  for (const char* miss : {"Node_Modules", "pods", "node_modules/", "", "library"}) {
    EXPECT_EQ(cleanup::find_artifact_rule(miss), nullptr) << miss;
  }
}

TEST(ArtifactRules, MarkersBesideTheFolder) {
  TempDir t;
  write_file(t / "rust/Cargo.toml", 1);
  make_dirs(t / "bare");
  write_file(t / "dotnet_file/App.csproj", 1);
  make_dirs(t / "dotnet_dir/Tools.sln");
  write_file(t / "dotnet_bare_suffix/.sln", 1);
  write_file(t / "dotnet_wrong/App.csproj.bak", 1);
  write_file(t / "gradle/build.gradle.kts", 1);
  write_file(t / "elsewhere/go.mod", 1);
  make_link(t / "elsewhere/go.mod", t / "go_link/go.mod");
  make_link(t / "missing", t / "go_dangling/go.mod");
  struct Case {
    const char* rule;
    const char* holder;
    bool found;
  } cases[] = {
      {"node_modules", "bare", true},  // no markers: always
      {"target", "rust", true},
      {"target", "bare", false},
      {"bin", "dotnet_file", true},
      {"bin", "dotnet_dir", true},  // a folder named like a project file counts
      {"bin", "dotnet_bare_suffix", true},
      {"bin", "dotnet_wrong", false},
      {"build", "gradle", true},
      {"build", "bare", false},
      {"vendor", "go_link", true},  // followed to its file
      {"vendor", "go_dangling", false},
      {"target", "no_such_folder", false},
  };
  for (const auto& c : cases) {
    const auto* r = cleanup::find_artifact_rule(c.rule);
    ASSERT_NE(r, nullptr) << c.rule;
    // The holder is passed, not the artifact folder: no target or bin folder is created here, so
    // the answer rests on the markers alone.
    EXPECT_EQ(cleanup::artifact_marker_found(t / c.holder, *r), c.found)
        << c.rule << " beside " << c.holder;
  }
}

}  // namespace
