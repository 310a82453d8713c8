/*
 * Checks which paths the two cleaning lists accept, on a macOS and a Linux home laid out in
 * temporary folders. Tables of paths with the expected answer for both lists go through check,
 * which asks whitelist_takes; the project rows are shared by both profiles. The folders and links
 * have to exist before the tables run, because the answer depends on what is on disk: a marker
 * file beside a folder, or a link on the way. Two tests also resolve one path with
 * reach_whitelisted to see what a clean would act on.
 */
#include <gtest/gtest.h>

#include "cleaners_fixtures.hpp"
#include "cleanup/clean_whitelist.hpp"
#include "common/whitelist.hpp"

namespace {

using cleaners_test::make_dirs;
using cleaners_test::make_link;
using cleaners_test::ScopedEnv;
using cleaners_test::TempDir;
using cleaners_test::write_file;
using cleanup::CleanList;
using platform::HomeDirs;
using platform::HomeProfile;
using test_common::whitelist_takes;

// One path with the answer expected from both lists; `why` is printed when an answer differs.
struct Case {
  std::string path;
  bool clean;  // clean_items accepts
  bool dev;    // clean_dev_items accepts
  const char* why;
};

// Uses EXPECT, so one wrong answer does not hide the cases after it.
void check(const std::vector<Case>& cases, const HomeDirs& dirs) {
  for (const auto& c : cases) {
    EXPECT_EQ(whitelist_takes(c.path, CleanList::Clean, dirs), c.clean) << "clean_items: " << c.why;
    EXPECT_EQ(whitelist_takes(c.path, CleanList::Dev, dirs), c.dev) << "clean_dev_items: " << c.why;
  }
}

// Projects laid out the same way on both profiles.
void lay_out_projects(const std::string& h) {
  make_dirs(h + "/work/app/node_modules");
  write_file(h + "/work/rust/Cargo.toml", 10);
  make_dirs(h + "/work/rust/target");
  make_dirs(h + "/work/norust/target");
  write_file(h + "/work/gradle/build.gradle", 10);
  make_dirs(h + "/work/gradle/build");
  make_dirs(h + "/Documents/report/build");
  make_dirs(h + "/.cargo/bin");
  // A plain file under an artefact name: the name alone must not be enough.
  write_file(h + "/work/file/node_modules", 10);
  // The target of the links named evil. Since it exists, a refusal of evil/secret cannot be put
  // down to a missing path.
  make_dirs(h + "/Documents/secret");
}

// Rows that hold on either profile, for a home filled by lay_out_projects. `h` comes without a
// trailing slash, so h + "ie" names a sibling folder whose text merely begins like home's. A
// generic name such as target, build or bin needs its project file beside it, whereas node_modules
// is accepted by name, even when the path is gone.
std::vector<Case> project_cases(const std::string& h) {
  return {
      {h + "/work/app/node_modules", true, true, "an artefact folder two levels below home"},
      {h + "/work/app/node_modules/", true, true, "the same with a trailing slash"},
      {h + "/work/missing/node_modules", true, true, "an artefact path that is gone"},
      {h + "/node_modules", false, false, "4 components"},
      {h + "ie/app/node_modules", false, false, "a sibling of home sharing its text"},
      {h + "/work/rust/target", true, true, "target beside Cargo.toml"},
      {h + "/work/norust/target", false, false, "target beside no Cargo.toml"},
      {h + "/work/gradle/build", true, true, "build beside build.gradle"},
      {h + "/Documents/report/build", false, false, "build beside no build file"},
      {h + "/.cargo/bin", false, false, "bin beside no .NET project"},
      {h + "/work/file/node_modules", false, false, "a file with an artefact name"},
      {h + "/work/app/Node_Modules", false, false, "case differs"},
      {h + "/work/app/node_modules/../../../Documents", false, false, "a .. component"},
      {h, false, false, "home itself"},
      {"/", false, false, "the root"},
      {"work/app/node_modules", false, false, "a relative path"},
  };
}

// Sets links against plain text comparison. A link inside the caches is accepted as an item, but a
// path leading through it is refused, and a whitelisted folder that is itself a link is refused
// along with its content.
TEST(Whitelists, MacOSProfile) {
  TempDir t, elsewhere;
  const std::string h = t.path();
  make_dirs(h + "/Library/Caches/Google/Chrome");
  make_dirs(h + "/Library/Caches/pip");
  make_dirs(h + "/Library/CachesOld");
  make_dirs(h + "/Library/Logs/DiagnosticReports");
  make_dirs(h + "/.Trash/old");
  write_file(h + "/.npmrc", 10);
  make_dirs(h + "/.cargo/registry/cache");
  lay_out_projects(h);
  // evil leads to a folder in home and root to the top of the file system, so a path running
  // through either would leave the caches.
  make_link(h + "/Documents", h + "/Library/Caches/evil");
  make_link("/", h + "/Library/Caches/root");
  make_dirs(elsewhere / "npm/_cacache");
  make_link(elsewhere / "npm", h + "/.npm");  // a whitelisted row that is a link

  std::vector<Case> cases = {
      {h + "/Library/Caches", true, false, "the folder itself"},
      {h + "/Library/Caches/", true, false, "the folder with a trailing slash"},
      {h + "/Library/Caches/Google/Chrome", true, true, "a junk location that is also catalogued"},
      {h + "/Library/Caches/pip", true, true, "a catalogue folder"},
      {h + "/Library/Logs/DiagnosticReports", true, false, "logs"},
      {h + "/Library/Developer/Xcode/DerivedData", true, true, "Xcode (missing here)"},
      {h + "/.Trash/old", true, false, "the Trash"},
      {h + "/.npmrc", false, false, "shares leading text with .npm"},
      {h + "/Library/CachesOld", false, false, "shares leading text with Library/Caches"},
      {h + "/Library/Caches/../../Documents", false, false, "a .. component"},
      {h + "/.cargo/registry/cache", true, true, "below the Cargo registry"},
      {h + "/Library/Caches/evil", true, false, "a link inside the caches: the link itself"},
      {h + "/Library/Caches/evil/secret", false, false, "through a link that leads out"},
      {h + "/Library/Caches/root/etc", false, false, "through a link to the root"},
      {h + "/.npm/_cacache", false, false, "inside a whitelisted row that is a link"},
      {h + "/.npm", false, false, "a whitelisted row that is a link, itself"},
      {h + "/Library/Caches/a\0b", false, false, "a NUL byte"},
      {h + "/.cache/pip", false, false, "the Linux folder is not on macOS"},
  };
  // In the table the literal ends at its NUL byte and yields only .../a. The explicit length of 19
  // keeps the NUL and the b behind it: 17 bytes up to the a, then two more. The index 16 is this
  // row's position, so inserting or removing a row above it means changing the number.
  cases[16].path = h + std::string("/Library/Caches/a\0b", 19);
  for (auto& c : project_cases(h)) cases.push_back(c);
  check(cases, HomeDirs::for_home(h, HomeProfile::MacOS));

  // What a clean acts on: the link itself, never what it leads to.
  cleanup::HomeRoots roots(HomeDirs::for_home(h, HomeProfile::MacOS), ::geteuid());
  const auto evil =
      cleanup::reach_whitelisted(h + "/Library/Caches/evil", cleanup::CleanList::Clean, roots);
  // An ASSERT, because the lines below read the item.
  ASSERT_TRUE(evil.item);
  EXPECT_EQ(evil.item->location, h + "/Library/Caches/evil");
  EXPECT_TRUE(evil.item->is_link());
}

TEST(Whitelists, LinuxProfile) {
  TempDir t, other_disk;
  const std::string h = t.path();
  // Both variables are cleared, so that the default folders below home apply whatever the
  // machine's environment says.
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  make_dirs(other_disk / "cache/pip/wheels");
  make_link(other_disk / "cache", h + "/.cache");  // ~/.cache moved to another disk
  make_dirs(h + "/.cache-old");
  make_dirs(h + "/.local/share/Trash/files/x");
  make_dirs(h + "/.local/share/pnpm/store/v3");
  make_dirs(h + "/.local/share/keyrings");
  make_dirs(h + "/.config/google-chrome");
  make_dirs(h + "/.npm/_cacache");
  lay_out_projects(h);
  // The link lies on the other disk and leads back into home: evil is reachable both through
  // ~/.cache and, later, through XDG_CACHE_HOME.
  make_link(h + "/Documents", other_disk / "cache/evil");

  std::vector<Case> cases = {
      // A base folder under HOME is HOME's own: a link there admits nothing
      // (XDG_CACHE_HOME names a cache kept elsewhere, below).
      {h + "/.cache", false, false, "the cache folder itself, a link to another disk"},
      {h + "/.cache/pip/wheels", false, false, "pip's cache below the linked folder"},
      {h + "/.cache/google-chrome/Default", false, false, "Chrome's cache below it"},
      {h + "/.cache/evil", false, false, "a link inside the linked folder"},
      {h + "/.cache-old", false, false, "shares leading text with .cache"},
      {h + "/.local/share/Trash/files/x", true, false, "the home trash"},
      {h + "/.local/share/pnpm/store/v3", true, true, "the pnpm store"},
      {h + "/.local/share/keyrings", false, false, "data that is not a cache"},
      {h + "/.config/google-chrome", false, false, "settings, not a cache"},
      {h + "/.npm/_cacache", true, true, "the npm cache"},
      {h + "/Library/Caches/pip", false, false, "the macOS folder of a mapped row"},
      {h + "/Library/Logs", true, false, "a row without a Linux folder keeps its path"},
  };
  for (auto& c : project_cases(h)) cases.push_back(c);
  // Runs before XDG_CACHE_HOME is set below, while the cache folder is still the default one in
  // home.
  check(cases, HomeDirs::for_home(h, HomeProfile::Linux));
  // The freedesktop cache folder may lie outside home, named by its variable.
  ScopedEnv moved("XDG_CACHE_HOME", other_disk / "cache");
  check({{other_disk / "cache", true, false, "the cache folder under $XDG_CACHE_HOME"},
         {other_disk / "cache/pip", true, true, "pip's cache under $XDG_CACHE_HOME"},
         {other_disk / "cache/evil", true, false, "a link inside the cache: the link itself"},
         {other_disk / "cache/evil/secret", false, false, "through a link that leads out"},
         {h + "/.cache/pip", false, false, "the default folder no longer counts"}},
        HomeDirs::for_home(h, HomeProfile::Linux));
  cleanup::HomeRoots roots(HomeDirs::for_home(h, HomeProfile::Linux), ::geteuid());
  const auto wheels =
      cleanup::reach_whitelisted(other_disk / "cache/pip/wheels", cleanup::CleanList::Dev, roots);
  ASSERT_TRUE(wheels.item);
  // The accepted item keeps the path as it was asked for, on the other disk.
  EXPECT_EQ(wheels.item->location, other_disk.path() + "/cache/pip/wheels");
}

// Without an explicit profile for_home has to pick the Linux one here: .cache/pip is taken by both
// lists and the macOS folder is refused.
TEST(Whitelists, HomeDirsTakeThisPlatformsProfile) {
  TempDir t;
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  make_dirs(t / ".cache/pip");
  const auto dirs = HomeDirs::for_home(t.path());
  EXPECT_TRUE(whitelist_takes(t / ".cache/pip", CleanList::Clean, dirs));
  EXPECT_TRUE(whitelist_takes(t / ".cache/pip", CleanList::Dev, dirs));
  EXPECT_FALSE(whitelist_takes(t / "Library/Caches/pip", CleanList::Clean, dirs));
}

}  // namespace
