/*
 * Runs the junk scan over small home folders and compares categories, items, sizes and paths with
 * what each layout should give. Tests that go through scan_cleanable_items_blocking set or clear
 * HOME in the environment, while those on the macOS layout hand a HomeDirs straight to
 * scan_cleanable_items_in. Expected sizes come from compute_dir_size_accurate on the same folders,
 * so they do not depend on the block size of the file system.
 */
#include "cleanup/junk_scan.hpp"

#include <gtest/gtest.h>

#include "cleaners_fixtures.hpp"
#include "cleanup/dir_size.hpp"

namespace {

using cleaners_test::make_dirs;
using cleaners_test::make_link;
using cleaners_test::TempDir;
using cleaners_test::TempHome;
using cleaners_test::write_file;
using cleanup::CategoryList;
using platform::HomeDirs;
using platform::HomeProfile;

// "id: label=size, label=size | id: ..." for compact comparisons.
std::string shape(const CategoryList& l) {
  std::string out;
  for (const auto& c : l.categories) {
    if (!out.empty()) out += " | ";
    out += c.id + ":";
    // Items are set apart by a space alone, so a category with two of them reads "logs: A=1 B=2".
    for (const auto& i : c.items) out += " " + i.label + "=" + std::to_string(i.size);
  }
  return out;
}

TEST(JunkScan, EmptyHomeRepliesNoCategories) {
  TempHome h;
  make_dirs(h / ".cache");  // present but empty
  make_dirs(h / ".gradle/caches");
  auto r = cleanup::scan_cleanable_items_blocking();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(cleanup::category_list_to_json(*r.value), "{\"categories\":[],\"total_size\":0}");
}

TEST(JunkScan, HomeNotSet) {
  cleaners_test::ScopedEnv home("HOME", std::nullopt);
  auto r = cleanup::scan_cleanable_items_blocking();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error, "HOME not set");
}

TEST(JunkScan, MacOSLayoutNestingOrderAndTies) {
  TempDir t;
  const std::string h = t.path();
  write_file(h + "/Library/Caches/Google/Chrome/data", 50000);
  write_file(h + "/Library/Caches/other", 1000);
  write_file(h + "/.npm/_cacache/x", 3000);
  write_file(h + "/.cargo/registry/x", 3000);  // same size: table order
  write_file(h + "/.cocoapods/x", 9000);
  // The largest file belongs to the category expected last, so sorting categories by size would
  // show. It is also the only file under Logs, which makes the folder and its DiagnosticReports
  // equal in size.
  write_file(h + "/Library/Logs/DiagnosticReports/crash", 200000);
  make_dirs(h + "/Library/Developer/Xcode/DerivedData");  // empty: no item
  const auto r = cleanup::scan_cleanable_items_in(HomeDirs::for_home(h, HomeProfile::MacOS));
  const auto a = [&](const std::string& rel) {
    return cleanup::compute_dir_size_accurate(h + rel);
  };
  const std::uint64_t caches = a("/Library/Caches"), chrome = a("/Library/Caches/Google/Chrome");
  const std::uint64_t logs = a("/Library/Logs");
  const std::uint64_t npm = a("/.npm/_cacache"), pods = a("/.cocoapods");
  // The tie between npm and Cargo has to be real, or their order below would come from size and
  // not from the table.
  ASSERT_EQ(npm, a("/.cargo/registry"));
  // Table order of categories, whatever their sizes; nested locations whole.
  EXPECT_EQ(shape(r), "system_caches: Library Caches=" + std::to_string(caches) +
                          " | developer: CocoaPods=" + std::to_string(pods) + " npm Cache=" +
                          std::to_string(npm) + " Cargo Cache=" + std::to_string(npm) +
                          " | browsers: Chrome Cache=" + std::to_string(chrome) +
                          " | logs: System Logs=" + std::to_string(logs) +
                          " Diagnostic Reports=" + std::to_string(logs));
  // The total is the plain sum of the items, so nested folders count twice: Chrome also within
  // Library Caches, the reports also within the logs.
  EXPECT_EQ(r.total_size, caches + pods + 2 * npm + chrome + 2 * logs);
  EXPECT_EQ(r.categories[2].items[0].path, h + "/Library/Caches/Google/Chrome");
}

TEST(JunkScan, LinuxLayoutWritesTheRecordsInOrder) {
  TempHome h;
  write_file(h / ".cache/google-chrome/Default/Cache/f", 3000);
  write_file(h / ".gradle/caches/x", 3000);
  // A row that is a link is not offered: the clean would refuse it.
  TempDir elsewhere;
  write_file(elsewhere / "cargo/x", 3000);
  make_link(elsewhere / "cargo", h / ".cargo/registry");
  // Both files hold 3000 bytes and .cache contains nothing but the Chrome one, so this single
  // figure serves all three expected items. With 4096-byte blocks it is 4096, and the total is
  // 12288.
  const std::uint64_t s = cleanup::compute_dir_size_accurate(h / ".cache");
  auto r = cleanup::scan_cleanable_items_blocking();
  ASSERT_TRUE(r.ok());
  const std::string n = std::to_string(s);
  EXPECT_EQ(cleanup::category_list_to_json(*r.value),
            "{\"categories\":[{\"id\":\"system_caches\",\"label\":\"System Caches\",\"icon\":"
            "\"cached\",\"items\":[{\"path\":\"" +
                h / ".cache" + "\",\"label\":\"Library Caches\",\"size\":" + n +
                "}],\"total_size\":" + n +
                "},{\"id\":\"developer\",\"label\":\"Developer Tools\",\"icon\":\"code\","
                "\"items\":[{\"path\":\"" +
                h / ".gradle/caches" + "\",\"label\":\"Gradle Cache\",\"size\":" + n +
                "}],\"total_size\":" + n +
                "},{\"id\":\"browsers\",\"label\":\"Browser Caches\",\"icon\":\"language\","
                "\"items\":[{\"path\":\"" +
                h / ".cache/google-chrome" + "\",\"label\":\"Chrome Cache\",\"size\":" + n +
                "}],\"total_size\":" + n + "}],\"total_size\":" + std::to_string(3 * s) + "}");
}

TEST(JunkScan, HomeEndingWithSlashKeepsTheDoubleSlash) {
  TempDir t;
  write_file(t / "Library/Caches/x", 100);
  const auto r =
      cleanup::scan_cleanable_items_in(HomeDirs::for_home(t.path() + "/", HomeProfile::MacOS));
  // Stops the test before the indexing below if the scan found nothing.
  ASSERT_EQ(r.categories.size(), 1u);
  // The location is appended to the home as given: a home of "/a/" yields "/a//Library/Caches".
  EXPECT_EQ(r.categories[0].items[0].path, t.path() + "//Library/Caches");
}

}  // namespace
