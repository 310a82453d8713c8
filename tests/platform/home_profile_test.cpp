/*
 * Checks how home-relative macOS folders are translated for each home profile, and which values of
 * HOME are accepted. The profile is passed in as an argument, so both columns are tested on one
 * system and no folder has to exist. Linux base folders also depend on XDG variables, so tests
 * that resolve Linux paths pin those first. The last test runs the cleanup tables themselves
 * through the mapping.
 */
#include "platform/home_profile.hpp"

#include <gtest/gtest.h>

#include "cleanup/junk_locations.hpp"
#include "cleanup/software_caches.hpp"
#include "common/scoped_env.hpp"

namespace {

using platform::HomeDirs;
using platform::HomeProfile;
using test_common::ScopedEnv;

TEST(HomeProfile, RowsResolveOnEachProfile) {
  // Unset, so that the expected Linux paths rest on the defaults and not on the settings of
  // whoever runs the test.
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  const auto mac = HomeDirs::for_home("/Users/ann", HomeProfile::MacOS);
  const auto lin = HomeDirs::for_home("/home/ann", HomeProfile::Linux);
  struct Case {
    const char* rel;
    const char* on_mac;
    const char* on_linux;
  } cases[] = {
      {"Library/Caches", "/Users/ann/Library/Caches", "/home/ann/.cache"},
      {"Library/Caches/pip", "/Users/ann/Library/Caches/pip", "/home/ann/.cache/pip"},
      {"Library/Caches/Google/Chrome", "/Users/ann/Library/Caches/Google/Chrome",
       "/home/ann/.cache/google-chrome"},
      {"Library/Caches/Firefox", "/Users/ann/Library/Caches/Firefox",
       "/home/ann/.cache/mozilla/firefox"},
      {"Library/pnpm/store", "/Users/ann/Library/pnpm/store", "/home/ann/.local/share/pnpm/store"},
      {".Trash", "/Users/ann/.Trash", "/home/ann/.local/share/Trash"},
      {".npm/_cacache", "/Users/ann/.npm/_cacache", "/home/ann/.npm/_cacache"},
      {"go/pkg/mod", "/Users/ann/go/pkg/mod", "/home/ann/go/pkg/mod"},
      // No Linux folder: the macOS path stays (and is absent here).
      {"Library/Logs", "/Users/ann/Library/Logs", "/home/ann/Library/Logs"},
      {"Library/Caches/com.apple.Safari", "/Users/ann/Library/Caches/com.apple.Safari",
       "/home/ann/Library/Caches/com.apple.Safari"},
      {"Library/Containers/com.docker.docker", "/Users/ann/Library/Containers/com.docker.docker",
       "/home/ann/Library/Containers/com.docker.docker"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::resolve_home_folder(c.rel, mac), c.on_mac) << c.rel;
    EXPECT_EQ(platform::resolve_home_folder(c.rel, lin), c.on_linux) << c.rel;
  }
  // linux_home_folder says when there is no mapping, whereas resolve_home_folder falls back to the
  // path joined to home, as in the rows above.
  EXPECT_EQ(platform::linux_home_folder("Library/Logs", lin), std::nullopt);
  EXPECT_EQ(platform::linux_home_folder("Library/Application Support", lin), std::nullopt);
  EXPECT_EQ(platform::linux_home_folder(".Trash", lin), "/home/ann/.local/share/Trash");
}

TEST(HomeProfile, FreedesktopFoldersMayLieOutsideHome) {
  ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/ann");
  // A relative value counts as not set, so the trash stays under the default .local/share.
  ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
  const auto lin = HomeDirs::for_home("/home/ann", HomeProfile::Linux);
  EXPECT_EQ(platform::resolve_home_folder("Library/Caches/pip", lin), "/var/cache/ann/pip");
  EXPECT_EQ(platform::resolve_home_folder(".Trash", lin), "/home/ann/.local/share/Trash");
}

TEST(HomeProfile, HomeEndingWithSlashJoinsAsTheTablesDo) {
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  const auto mac = HomeDirs::for_home("/Users/ann/", HomeProfile::MacOS);
  // The double slash is expected: home and folder are joined as text, without tidying, so paths
  // built the same way compare equal.
  EXPECT_EQ(platform::resolve_home_folder("Library/Caches", mac), "/Users/ann//Library/Caches");
}

TEST(HomeProfile, HomeMustBeAnAbsoluteFolderBelowTheRoot) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},           {"relative/home", std::nullopt},
      {"/", std::nullopt},          {"//", std::nullopt},         {"/home/\xff\xfe", std::nullopt},
      {"/home/ann", "/home/ann"},   {"/home/ann/", "/home/ann/"},
  };
  // An accepted value comes back unchanged, trailing slash included. "//" is refused like the
  // root, and so are bytes that are not valid UTF-8.
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.value);
    EXPECT_EQ(platform::read_home(), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(HomeProfile, EveryMappedLinuxFolderHoldsOnlyRebuildableData) {
  // Mapped folders are caches or downloaded packages: under the cache base,
  // the home trash, the pnpm store, or a dot folder of a package tool.
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  const auto lin = HomeDirs::for_home("/h", HomeProfile::Linux);
  std::vector<std::string_view> rels;
  // Reading the live tables means that a newly added row is checked without touching this test.
  for (const auto& r : cleanup::JUNK_LOCATIONS) rels.push_back(r.path);
  for (const auto& r : cleanup::SOFTWARE_CACHES) rels.push_back(r.path);
  for (auto rel : rels) {
    const auto f = platform::linux_home_folder(rel, lin);
    // Rows without a Linux folder have nothing to check here.
    if (!f) continue;
    // The last clause admits folders with the same place on both systems, such as .npm/_cacache,
    // which becomes /h/.npm/_cacache. A row mapped anywhere else fails the test.
    const bool cache_like = f->rfind("/h/.cache", 0) == 0 || *f == "/h/.local/share/pnpm/store" ||
                            *f == "/h/" + std::string(rel);
    EXPECT_TRUE(cache_like) << rel << " -> " << *f;
  }
}

}  // namespace
