/*
 * Checks the table of cache folders and the two lists made from it, one grouped by category and
 * one flat list of developer caches. The first test guards the order of the rows, on which the
 * split between the lists and the order of ties depend. The others put small files in a temporary
 * home, scan it, and compare paths, order, totals, JSON text or log lines. Some go through the
 * blocking scans, which take the home folder from the environment; the ordering test passes its
 * folders in directly.
 */
#include "developer/cache_catalogue.hpp"

#include <set>

#include <gtest/gtest.h>

#include "cleaners_fixtures.hpp"
#include "cleanup/dir_size.hpp"
#include "cleanup/junk_scan.hpp"

namespace {

using cleaners_test::make_dirs;
using cleaners_test::TempDir;
using cleaners_test::TempHome;
using cleaners_test::write_file;
using platform::HomeDirs;
using platform::HomeProfile;

// Walks rows and groups side by side, and g only moves forward. With rows in groups 0, 1, 0, the
// third row would push g past the last group, since group 0 is already behind it.
TEST(CacheCatalogue, GroupsStandTogetherInGroupOrder) {
  std::set<std::string_view> ids;
  std::size_t g = 0;
  for (std::size_t i = 0; i < cleanup::SOFTWARE_CACHES.size(); ++i) {
    const auto& row = cleanup::SOFTWARE_CACHES[i];
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    while (g < cleanup::CACHE_GROUPS.size() && cleanup::CACHE_GROUPS[g].id != row.group) ++g;
    // Has to stop the test: g never comes back from the end, so each later row would fail as well.
    ASSERT_LT(g, cleanup::CACHE_GROUPS.size()) << "row " << i + 1 << " out of group order";
    // The dev cache rows are exactly the first three groups.
    EXPECT_EQ(i < cleanup::kDevCacheRows, g <= 2u) << row.id;
  }
}

TEST(CacheCatalogue, NothingThereRepliesEmptyLists) {
  TempHome h;
  make_dirs(h / ".cache/pip");  // present but empty: not listed
  cleaners_test::LogLines log;
  auto soft = developer::scan_software_caches_blocking();
  auto dev = developer::scan_dev_caches_blocking();
  ASSERT_TRUE(soft.ok() && dev.ok());
  EXPECT_EQ(cleanup::category_list_to_json(*soft.value), "{\"categories\":[],\"total_size\":0}");
  EXPECT_EQ(developer::dev_cache_list_to_json(*dev.value), "{\"items\":[],\"total_size\":0}");
  EXPECT_TRUE(log.has_ending(
      "[brenvik_lib::developer][INFO] [software_caches] scanning all caches under " + h.path()));
  EXPECT_TRUE(log.has_ending("[software_caches] found 0 categories, total 0"));
  EXPECT_TRUE(log.has_ending("[dev_caches] scanning global developer caches under " + h.path()));
  EXPECT_TRUE(log.has_ending("[dev_caches] found 0 cache items, total 0"));
}

TEST(CacheCatalogue, HomeNotSetLogsNothing) {
  cleaners_test::ScopedEnv home("HOME", std::nullopt);
  cleaners_test::LogLines log;
  EXPECT_EQ(developer::scan_software_caches_blocking().error, "HOME not set");
  EXPECT_EQ(developer::scan_dev_caches_blocking().error, "HOME not set");
  // The line that announces a scan names the home folder, so the missing HOME has to be noticed
  // before anything is logged.
  EXPECT_TRUE(log.lines().empty());
}

TEST(CacheCatalogue, OrdersTiesAndTheDevCacheRows) {
  TempDir t;
  const std::string h = t.path();
  write_file(h + "/.npm/_cacache/a", 3000);                        // package_managers
  write_file(h + "/Library/Caches/Yarn/a", 3000);                  // package_managers, same size
  write_file(h + "/Library/Caches/JetBrains/a", 3000);             // ide_build
  write_file(h + "/go/pkg/mod/a", 3000);                           // runtimes
  write_file(h + "/Library/Caches/com.apple.FinalCut/a", 900000);  // video_motion
  // The profile is named outright, so the Library paths are used whatever system runs the test,
  // and HOME is not touched.
  const auto dirs = HomeDirs::for_home(h, HomeProfile::MacOS);
  // Expected totals are multiples of this measured size, not of the 3000 bytes written, because
  // the measured size can differ from the length.
  const std::uint64_t s = cleanup::compute_dir_size_accurate(h + "/.npm/_cacache");

  const auto soft = developer::software_caches_in(dirs);
  // The package managers hold two of the small folders, 2 * s, and so come before the two groups
  // with s each; the 900000 byte file puts video first.
  ASSERT_EQ(soft.categories.size(), 4u);
  // Larger totals first; ide_build and runtimes tie and keep group order.
  EXPECT_EQ(soft.categories[0].label, "Video & Motion");
  EXPECT_EQ(soft.categories[1].id, "package_managers");
  EXPECT_EQ(soft.categories[2].label, "IDE & Build Tools");
  EXPECT_EQ(soft.categories[3].id, "runtimes");
  ASSERT_EQ(soft.categories[1].items.size(), 2u);
  EXPECT_EQ(soft.categories[1].items[0].label, "npm Cache");  // catalogue order among equals
  EXPECT_EQ(soft.categories[1].items[1].label, "Yarn Cache");
  EXPECT_EQ(soft.categories[1].total_size, 2 * s);

  const auto dev = developer::dev_caches_in(dirs);
  ASSERT_EQ(dev.items.size(), 4u) << "video_motion is never a dev cache";
  // npm, Yarn, JetBrains and Go give s each; the large video file must not add to this.
  EXPECT_EQ(dev.total_size, 4 * s);
  EXPECT_EQ(dev.items[0].id, "npm_cache");
  // All four sizes are equal, so the catalogue order decides, and the runtimes row comes last.
  EXPECT_EQ(dev.items[3].id, "go_modules");
  developer::DevCacheList one{{dev.items[0]}, s};
  EXPECT_EQ(developer::dev_cache_list_to_json(one),
            "{\"items\":[{\"id\":\"npm_cache\",\"tool_name\":\"npm\",\"label\":\"npm Cache\","
            "\"description\":\"Downloaded package tarballs. Re-downloaded on next install.\","
            "\"path\":\"" +
                h + "/.npm/_cacache\",\"size\":" + std::to_string(s) +
                ",\"group\":\"package_managers\"}],\"total_size\":" + std::to_string(s) + "}");
}

TEST(CacheCatalogue, LinuxFoldersAreMeasured) {
  TempHome h;
  write_file(h / ".cache/pip/http/a", 3000);
  write_file(h / ".local/share/pnpm/store/v3/a", 3000);
  write_file(h / ".m2/repository/a", 3000);
  write_file(h / ".cache/mozilla/firefox/p/cache2/a", 3000);
  const auto dev = developer::scan_dev_caches_blocking();
  ASSERT_TRUE(dev.ok());
  std::set<std::string> paths;
  for (const auto& i : dev.value->items) paths.insert(i.path);
  // The file under store/v3 is reported at the row's own folder, store. The Firefox folder has to
  // be missing here although it holds a file of the same length.
  EXPECT_EQ(paths, (std::set<std::string>{h / ".cache/pip", h / ".local/share/pnpm/store",
                                          h / ".m2/repository"}));
  const auto soft = developer::scan_software_caches_blocking();
  ASSERT_TRUE(soft.ok());
  ASSERT_EQ(soft.value->categories.size(), 2u);
  // The three developer folders share the other category, and their three files outweigh the
  // single browser file, so this group comes second.
  EXPECT_EQ(soft.value->categories[1].id, "general_software");
  EXPECT_EQ(soft.value->categories[1].items[0].path, h / ".cache/mozilla/firefox");
}

// XDG_CACHE_HOME set to HOME itself fails the cleaners' checks, so a clean
// works in ~/.cache; the lists must offer the same folders, not HOME whole.
TEST(CacheCatalogue, ARefusedCacheFolderIsListedAsItsDefault) {
  TempHome h;
  cleaners_test::ScopedEnv cache("XDG_CACHE_HOME", h.path());
  // A decoy: if the variable were obeyed, the pip row would resolve to this folder instead of the
  // one in .cache.
  write_file(h / "pip/a", 3000);
  write_file(h / "documents/report.txt", 3000);
  write_file(h / ".cache/pip/http/a", 3000);
  const auto dev = developer::scan_dev_caches_blocking();
  ASSERT_TRUE(dev.ok());
  std::set<std::string> paths;
  for (const auto& i : dev.value->items) paths.insert(i.path);
  EXPECT_EQ(paths, (std::set<std::string>{h / ".cache/pip"}));

  const auto junk = cleanup::scan_cleanable_items_blocking();
  ASSERT_TRUE(junk.ok());
  // Asks only that no item lies outside .cache; that the pip folder is really found there is
  // settled by the exact set above.
  for (const auto& c : junk.value->categories) {
    for (const auto& i : c.items) {
      EXPECT_TRUE(i.path.starts_with(h / ".cache")) << c.id << ": " << i.path;
    }
  }
  const auto soft = developer::scan_software_caches_blocking();
  ASSERT_TRUE(soft.ok());
  for (const auto& c : soft.value->categories) {
    for (const auto& i : c.items) {
      EXPECT_TRUE(i.path.starts_with(h / ".cache")) << c.id << ": " << i.path;
    }
  }
}

}  // namespace
