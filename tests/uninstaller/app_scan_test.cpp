// The Library matching rules and the installed-application scan on fixture
// bundles in a temporary HOME.
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bundle_fixture.hpp"
#include "platform/path_text.hpp"
#include "uninstaller/app_scan.hpp"

namespace {

namespace fs = std::filesystem;
using bundle_fixture::make_bundle;
using bundle_fixture::sized_file;
using fixtures::ScopedEnv;
using fixtures::TempDir;
using uninstaller::LibraryLists;
using uninstaller::NamedEntry;

// A Library with items of several applications; each list in a fixed order.
class LibraryFixture {
 public:
  // The first argument of add and add_file indexes uninstaller::kLibraryFolders: 0 Caches, 1
  // Application Support, 2 Preferences, 3 saved state, 4 Containers, 5 Group Containers. The tests
  // below rely on these exact entries, so adding one here changes the counts in
  // LibraryListsReadEverySixFolders and may change the wanted rows in
  // MatchingRulesPerLibraryFolder.
  LibraryFixture() {
    add(0, "com.example.Editor", 4096);
    add(0, "com.example.EditorHelper", 8192);
    add(0, "com.example.editor.cache", 0);       // empty folder
    add_file(0, "com.example.EditorLog", 4096);  // a file in Caches sizes 0
    add(0, "org.\xC3\xBCn\xC3\xAF.tool", 4096);  // org.ünï.tool
    add(0, "com.other.App", 4096);
    add(1, "editor", 16384);
    add(1, "Example", 0);
    // Written directly to disk and not added to named_, so it can only be found by looking inside
    // the listed entry "Example". For com.example.Editor the second and third parts of the
    // identifier lead to Example/Editor, with 4096 bytes.
    sized_file(lib_ + "/Application Support/Example/Editor/state", 4096);
    add(1, "Tool", 4096);
    add(1, "\xC4\xB0NDEX", 4096);  // İNDEX: full lower-case mapping is "i̇ndex"
    add_file(2, "com.example.Editor.settings", 4096);
    add(2, "com.example.Editor.dir", 8192);
    add_file(2, "com.example.appagent.plist", 4096);
    add(3, "com.example.Editor.savedState", 4096);
    // Containers are matched on the whole name: this entry belongs to com.example.Editor although
    // the case differs, while the next one, with ".x" after the identifier, does not.
    add(4, "COM.EXAMPLE.EDITOR", 12288);
    add(4, "com.example.Editor.x", 4096);
    add(4, "ORG.\xC3\x9CN\xC3\x8F.TOOL", 4096);  // non-ASCII letters differ in case
    add(4, "ORG.\xC3\xBCn\xC3\xAF.TOOL", 4096);
    add(5, "GROUP.com.example.editor.shared", 4096);
  }

  // Built from the recorded entries and not from a directory read, whose order is unspecified. The
  // results therefore come in the order of the add calls, and a test can compare them as a
  // sequence.
  LibraryLists lists() const { return LibraryLists::from(named_); }
  std::string path(int list, const std::string& name) const {
    return lib_ + "/" + uninstaller::kLibraryFolders[list] + "/" + name;
  }
  const std::string& library() const { return lib_; }

 private:
  // Creates a folder item and records it. With bytes at 0 the folder stays empty, which gives an
  // item that matches by name but has no size to report.
  void add(int list, const std::string& name, std::size_t bytes) {
    const auto p = path(list, name);
    fs::create_directories(p);
    if (bytes) sized_file(p + "/data", bytes);
    named_[list].push_back(NamedEntry{name, p});
  }
  // Creates a plain file as the item itself. No folder is made first, so sized_file has to create
  // missing parents: the first Preferences entry is added this way, before that folder exists.
  void add_file(int list, const std::string& name, std::size_t bytes) {
    const auto p = path(list, name);
    sized_file(p, bytes);
    named_[list].push_back(NamedEntry{name, p});
  }

  // The order of these members matters: lib_ is initialised from t_, and the constructor body
  // needs both as well as named_.
  TempDir t_;
  std::string lib_ = t_ / "Library";
  std::array<std::vector<NamedEntry>, 6> named_;
};

// Runs each identifier and name pair against the same Library and compares the complete result, so
// an extra item fails the test just as a missing one does.
TEST(FindAssociatedData, MatchingRulesPerLibraryFolder) {
  LibraryFixture f;
  const auto lists = f.lists();
  struct Item {
    int list;
    std::string name;
    std::uint64_t size;
  };
  struct Case {
    const char* id;
    const char* name;
    std::vector<Item> want;
  };
  // The wanted rows follow the folder order and, within a folder, the order of the add calls. In
  // the first case com.example.editor.cache is absent because it is empty, com.example.EditorLog
  // because the identifier would end inside a word, and com.example.Editor.x because Containers
  // need the whole name.
  const Case cases[] = {
      {"com.example.Editor",
       "Editor",
       // com.example.EditorHelper is another identifier's, not Editor's.
       {{0, "com.example.Editor", 4096},
        {1, "editor", 16384},
        {1, "Example/Editor", 4096},
        {2, "com.example.Editor.settings", 4096},
        {2, "com.example.Editor.dir", 8192},
        {3, "com.example.Editor.savedState", 4096},
        {4, "COM.EXAMPLE.EDITOR", 12288},
        {5, "GROUP.com.example.editor.shared", 4096}}},
      // Two parts: the vendor-folder rule needs a third; Group Containers
      // match anywhere in the name.
      {"example.Editor", "", {{5, "GROUP.com.example.editor.shared", 4096}}},
      // No identifier: only Application Support by name, in any case.
      {"", "EDITOR", {{1, "editor", 16384}}},
      {"", "", {}},
      // The identifier must end where a word of the name ends.
      {"com.example.app", "", {}},
      // Unicode lower-casing for the beginning rule; Containers compare ASCII letters only.
      {"org.\xC3\x9CN\xC3\x8F.Tool",
       "Tool",
       {{0, "org.\xC3\xBCn\xC3\xAF.tool", 4096},
        {1, "Tool", 4096},
        {4, "ORG.\xC3\x9CN\xC3\x8F.TOOL", 4096}}},
      {"", "i\xCC\x87ndex", {{1, "\xC4\xB0NDEX", 4096}}},
  };
  for (const auto& c : cases) {
    const auto got = uninstaller::find_associated_data(c.id, c.name, lists);
    // Both sides become lines of label, path and size, so that a mismatch prints readable text and
    // one comparison covers the three fields and the order.
    std::vector<std::string> got_text, want_text;
    for (const auto& d : got)
      got_text.push_back(d.label + " " + d.path + " " + std::to_string(d.size));
    for (const auto& w : c.want) {
      // The label of a found item is the folder's entry in kLibraryFolders. A name such as
      // "Example/Editor" works here because path() only joins the text.
      want_text.push_back(std::string(uninstaller::kLibraryFolders[w.list]) + " " +
                          f.path(w.list, w.name) + " " + std::to_string(w.size));
    }
    EXPECT_EQ(got_text, want_text) << "id \"" << c.id << "\", name \"" << c.name << "\"";
  }
}

// The beginning and contains rules, and which of two listed applications an
// item belongs to, one Library entry at a time.
TEST(FindAssociatedData, IdentifiersClaimOnlyAtABoundaryAndTheClosestWins) {
  // Indexes into kLibraryFolders. The enum is unscoped so that its values convert to the int in
  // Case. Application Support and Containers are left out, as they go by other rules.
  enum { caches = 0, prefs = 2, saved = 3, groups = 5 };
  // Three sets of installed identifiers: one alone, one with a longer identifier nested below the
  // first, and two where the longer merely continues the last word. They are in lower case, while
  // some of the ids and entries in the cases are not, so the comparison has to ignore case.
  const std::vector<std::string> app = {"com.example.app"};
  const std::vector<std::string> helper = {"com.example.app", "com.example.app.helper"};
  const std::vector<std::string> editors = {"com.example.editor", "com.example.editorpro"};
  struct Case {
    int list;
    const char* entry;
    const char* id;
    // A reference to one of the vectors above, which therefore have to outlive the cases.
    const std::vector<std::string>& listed;
    bool claimed;
  };
  // With helper listed, com.example.app.helper.data fits both identifiers at a boundary, and the
  // longer com.example.app.helper takes it. With app alone the same entry goes to com.example.app.
  // An entry such as com.example.app.data, which the longer identifier does not fit, stays with
  // the shorter one.
  const Case cases[] = {
      {caches, "com.example.app", "com.example.app", app, true},
      {caches, "com.example.app.agent", "com.example.app", app, true},
      {caches, "com.example.appagent", "com.example.app", app, false},
      {caches, "com.example.app-beta", "com.example.app", app, true},
      {caches, "com.example.appÃ©", "com.example.app", app, false},  // "é" is a letter
      {prefs, "com.example.app.plist", "com.example.app", app, true},
      {prefs, "com.example.appagent.plist", "com.example.app", app, false},
      {saved, "com.example.app.savedState", "com.example.app", app, true},
      {saved, "com.example.application.savedState", "com.example.app", app, false},
      {groups, "TEAM.com.example.app.shared", "com.example.app", app, true},
      {groups, "com.example.app", "com.example.app", app, true},
      {groups, "TEAMcom.example.app.shared", "com.example.app", app, false},
      {groups, "TEAM.com.example.apps", "com.example.app", app, false},
      // The first occurrence is inside a word, the second stands alone.
      {groups, "Xcom.example.app.com.example.app", "com.example.app", app, true},
      // A longer listed identifier that claims the item takes it alone.
      {caches, "com.example.app.helper.data", "com.example.app", app, true},
      {caches, "com.example.app.helper.data", "com.example.app", helper, false},
      {caches, "com.example.app.helper.data", "com.example.app.helper", helper, true},
      {caches, "com.example.app.data", "com.example.app", helper, true},
      {caches, "com.example.EditorPro", "com.example.Editor", editors, false},
      {caches, "com.example.EditorPro", "com.example.EditorPro", editors, true},
      {caches, "com.example.Editor.cache", "com.example.Editor", editors, true},
      {prefs, "com.example.EditorPro.plist", "com.example.Editor", editors, false},
      {prefs, "com.example.EditorPro.plist", "com.example.EditorPro", editors, true},
      {groups, "ABCD.com.example.EditorPro.shared", "com.example.Editor", editors, false},
      {groups, "ABCD.com.example.EditorPro.shared", "com.example.EditorPro", editors, true},
  };
  TempDir t;
  const std::string lib = t / "Library";
  std::array<std::vector<NamedEntry>, 6> named;
  for (const auto& c : cases) {
    const std::string path = lib + "/" + uninstaller::kLibraryFolders[c.list] + "/" + c.entry;
    // Several cases share an entry. Skipping those already on disk keeps each entry in the lists
    // once.
    if (fs::exists(path)) continue;
    sized_file(path + "/data", 4096);
    named[c.list].push_back(NamedEntry{c.entry, path});
  }
  // All entries share one Library, so a call may also return items that belong to other cases.
  // That is why the loop below looks only for the path of its own case and ignores the rest of the
  // result.
  const auto lists = LibraryLists::from(named);
  for (const auto& c : cases) {
    const std::string path = lib + "/" + uninstaller::kLibraryFolders[c.list] + "/" + c.entry;
    // Only for the failure message, where the same entry and identifier can appear with different
    // listed sets.
    std::string listed;
    for (const auto& id : c.listed) listed += " " + id;
    // The name is empty so that only the identifier can claim an item. The last argument holds the
    // identifiers that compete for it.
    const auto got = uninstaller::find_associated_data(c.id, "", lists, c.listed);
    const bool claimed =
        std::any_of(got.begin(), got.end(), [&](const auto& d) { return d.path == path; });
    EXPECT_EQ(claimed, c.claimed) << uninstaller::kLibraryFolders[c.list] << "/" << c.entry
                                  << " by " << c.id << ", listed:" << listed;
  }
}

// Reads from disk what the fixture otherwise hands over in memory. Only the counts are compared.
// Empty folders and plain files count as entries, while Example/Editor does not, because it lies
// one level deeper.
TEST(FindAssociatedData, LibraryListsReadEverySixFolders) {
  LibraryFixture f;
  const auto lists = LibraryLists::read(f.library());
  const std::size_t want[] = {6, 4, 3, 1, 4, 1};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(lists.lists[i].size(), want[i]) << i;
}

// Gives each test a temporary HOME and application folders under the same temporary directory. The
// scan takes the Library and the user's Applications folder from HOME, so the override has to be
// in place before it is called.
class ScanTest : public ::testing::Test {
 protected:
  // Creates only the home folder itself. Applications and Library are left to the tests, since
  // their absence is a case of its own.
  void SetUp() override { fs::create_directories(home_); }

  uninstaller::AppRoots roots() const { return bundle_fixture::app_roots(t_); }

  // Initialised in this order because home_ is built from t_ and env_home_ from home_. Destruction
  // runs in reverse, so the environment override goes before the directory it points to.
  TempDir t_;
  std::string home_ = t_ / "home";
  ScopedEnv env_home_{"HOME", home_};
};

// HOME is refused when it is unset, not valid UTF-8, relative, empty or the root folder. Each
// gives the same error and no application list, even though the application roots themselves are
// passed in.
TEST_F(ScanTest, HomeNotSet) {
  for (const char* value :
       {static_cast<const char*>(nullptr), "\xff/bad", "relative/home", "", "/"}) {
    // Overrides the fixture's HOME for one round of the loop. A null value becomes nullopt, which
    // stands for an unset variable and is a different case from the empty string.
    ScopedEnv home("HOME", value ? std::optional<std::string>(value) : std::nullopt);
    const auto out = uninstaller::scan_installed_apps_blocking(roots());
    EXPECT_FALSE(out.apps);
    EXPECT_EQ(out.error, "HOME not set") << (value ? value : "(unset)");
  }
}

// The sizes are chosen so that the order is certain: Editor has at least 40960 + 4096 bytes,
// NoList exactly 8192 + 12288 = 20480, and Calculator little more than its 4096.
TEST_F(ScanTest, ListsBundlesOfTheThreeFoldersWithTheirData) {
  make_bundle(t_ / "Applications", "Editor.app",
              {{"CFBundleName", std::string("Editor")},
               {"CFBundleIdentifier", std::string("com.example.Editor")},
               {"CFBundleShortVersionString", std::string("3.0")},
               {"CFBundleIconFile", std::string("AppIcon")}},
              true, 40960);
  sized_file(t_ / "Applications/Editor.app/Contents/Resources/AppIcon.icns", 4096);
  make_bundle(t_ / "System/Applications", "Calculator.app",
              {{"CFBundleIdentifier", std::string("com.apple.calculator")}}, false, 4096);
  // A bundle without a property list. It must still be listed, with empty identifier and version,
  // and its size is exactly the 8192 bytes of its one file.
  fs::create_directories(home_ + "/Applications/NoList.app/Contents");
  sized_file(home_ + "/Applications/NoList.app/Contents/bin", 8192);
  sized_file(home_ + "/Library/Caches/com.example.Editor/c", 4096);
  sized_file(home_ + "/Library/Application Support/NoList/s", 12288);

  const auto out = uninstaller::scan_installed_apps_blocking(roots());
  ASSERT_TRUE(out.apps) << out.error;
  const auto& r = *out.apps;
  // Has to be an ASSERT, because the rows are accessed by index below.
  ASSERT_EQ(r.apps.size(), 3u);
  // Largest total first.
  EXPECT_EQ(r.apps[0].name, "Editor");
  EXPECT_EQ(r.apps[1].name, "NoList");
  EXPECT_EQ(r.apps[2].name, "Calculator");

  const auto& editor = r.apps[0];
  EXPECT_EQ(editor.bundle_id, "com.example.Editor");
  EXPECT_EQ(editor.version, "3.0");
  EXPECT_EQ(editor.app_path, t_ / "Applications/Editor.app");
  EXPECT_EQ(editor.icon_path, t_ / "Applications/Editor.app/Contents/Resources/AppIcon.icns");
  EXPECT_FALSE(editor.is_system);
  EXPECT_EQ(editor.last_used, std::nullopt);
  ASSERT_EQ(editor.associated_data.size(), 1u);
  EXPECT_EQ(editor.associated_data[0].label, "Caches");
  // The total is the bundle plus its data. The bundle's own size is not written as a number
  // because it also includes the property list and the icon.
  EXPECT_EQ(editor.total_size, editor.app_size + 4096);

  // Named by its stem; only the name rule of Application Support applies.
  const auto& nolist = r.apps[1];
  EXPECT_EQ(nolist.bundle_id, "");
  EXPECT_EQ(nolist.version, "");
  EXPECT_EQ(nolist.icon_path, std::nullopt);
  ASSERT_EQ(nolist.associated_data.size(), 1u);
  EXPECT_EQ(nolist.associated_data[0].path, home_ + "/Library/Application Support/NoList");
  EXPECT_EQ(nolist.app_size, 8192u);

  EXPECT_TRUE(r.apps[2].is_system);
  EXPECT_EQ(r.apps[2].name, "Calculator");  // no name keys: the stem
  EXPECT_EQ(r.total_app_size, editor.app_size + nolist.app_size + r.apps[2].app_size);
  // One item each for Editor and NoList; Calculator has no data in this Library.
  EXPECT_EQ(r.total_data_size, 4096u + 12288u);
}

// A missing Library or user Applications folder counts as empty and is not an error: the scan
// still succeeds and lists the one bundle.
TEST_F(ScanTest, NoUserApplicationsFolderAndNoLibrary) {
  make_bundle(t_ / "Applications", "One.app", {{"CFBundleName", std::string("One")}});
  const auto out = uninstaller::scan_installed_apps_blocking(roots());
  ASSERT_TRUE(out.apps);
  ASSERT_EQ(out.apps->apps.size(), 1u);
  EXPECT_TRUE(out.apps->apps[0].associated_data.empty());
  EXPECT_EQ(out.apps->total_data_size, 0u);
}

TEST_F(ScanTest, ManyBundlesKeepOneRecordEach) {
  // Enough to spread over every pool thread; the same bundle in two folders
  // is listed twice.
  for (int i = 0; i < 64; ++i) {
    // The sizes cycle through 4096 to 20480 bytes, so many bundles tie, and the last argument but
    // one alternates between bundles.
    make_bundle(t_ / "Applications", "App" + std::to_string(i) + ".app",
                {{"CFBundleIdentifier", std::string("com.example.app") + std::to_string(i)}}, i % 2,
                4096 * static_cast<std::size_t>(1 + i % 5));
  }
  make_bundle(home_ + "/Applications", "App0.app",
              {{"CFBundleIdentifier", std::string("com.example.app0")}}, false, 4096);
  const auto out = uninstaller::scan_installed_apps_blocking(roots());
  ASSERT_TRUE(out.apps);
  // The 64 bundles of the loop plus the second App0 in the home folder. Records are not merged by
  // name or identifier.
  ASSERT_EQ(out.apps->apps.size(), 65u);
  // The strict comparison lets bundles of equal total stand in either order.
  EXPECT_TRUE(
      std::is_sorted(out.apps->apps.begin(), out.apps->apps.end(),
                     [](const auto& a, const auto& b) { return a.total_size > b.total_size; }));
  std::vector<std::string> names;
  for (const auto& a : out.apps->apps) names.push_back(a.name);
  EXPECT_EQ(std::count(names.begin(), names.end(), "App0"), 2);
}

// The blocks a link holds itself (0 for a short target kept in the inode).
std::uint64_t own_blocks(const std::string& path) {
  // lstat describes the link itself, where stat would follow it. st_blocks counts units of 512
  // bytes, and a path that cannot be read gives 0.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

TEST(FindAssociatedData, LinksAreTakenAsThemselvesAndMountsAreLeftAlone) {
  TempDir t;
  const std::string lib = t / "Library";
  // A large folder outside stands in for "/".
  sized_file(t / "outside/big", 1 << 20);
  // Lies where the vendor-folder rule would look for com.example.tool if it followed the link made
  // below at Application Support/example. It would then appear as an extra row of about 1 MiB.
  sized_file(t / "outside/Tool/data", 1 << 20);
  // Repeated slashes do not change where a path leads, so this still reaches the outside folder,
  // but the target text is too long to be kept in the inode.
  const std::string far = t / ("outside" + std::string(200, '/'));  // a link with a block
  // Nothing exists at this path. Its length gives the link a block too, so leaving it out of the
  // result has to come from the missing target and not from a size of 0.
  const std::string gone = t / ("gone" + std::string(200, 'x'));
  const auto link = [&](const std::string& target, const std::string& rel) {
    fs::create_directories(fs::path(lib + "/" + rel).parent_path());
    fs::create_symlink(target, lib + "/" + rel);
  };
  link(t / "outside", "Caches/com.example.tool.root");
  link(far, "Caches/com.example.tool.far");
  link(gone, "Caches/com.example.tool.gone");
  link(gone, "Preferences/com.example.tool.plist");
  link(far + "big", "Preferences/com.example.tool.big.plist");
  link(t / "outside", "Application Support/example");  // a vendor folder that is a link
  // The source of the bind mount. Its 4096 bytes would show up under com.example.tool if the mount
  // were entered.
  sized_file(lib + "/Containers/real/data", 4096);
  // An empty folder is left out as well, so the wanted list is the same whether or not the mount
  // succeeds.
  fs::create_directories(lib + "/Containers/com.example.tool");
  sized_file(lib + "/Group Containers/x.com.example.tool/data", 4096);
  // Whether a link takes a block depends on the file system, so these three checks confirm what
  // the expectations are built on. They come before the mount, because a failed ASSERT leaves the
  // test at once and would skip the unmount.
  ASSERT_EQ(own_blocks(lib + "/Caches/com.example.tool.root"), 0u) << "fixture link holds a block";
  ASSERT_GT(own_blocks(lib + "/Caches/com.example.tool.far"), 0u) << "fixture link holds no block";
  ASSERT_GT(own_blocks(lib + "/Caches/com.example.tool.gone"), 0u) << "fixture link holds no block";

  // A bind mount where an item is listed: not entered, not listed.
  const bool mounted = ::geteuid() == 0 && ::mount((lib + "/Containers/real").c_str(),
                                                   (lib + "/Containers/com.example.tool").c_str(),
                                                   nullptr, MS_BIND, nullptr) == 0;
  const auto got =
      uninstaller::find_associated_data("com.example.tool", "Tool", LibraryLists::read(lib));
  // Undone before the result is checked, so that the mount is gone by the time the temporary
  // directory is destroyed.
  if (mounted) ::umount2((lib + "/Containers/com.example.tool").c_str(), MNT_DETACH);

  std::vector<std::string> shown;
  for (const auto& d : got) shown.push_back(d.label + " " + d.path + " " + std::to_string(d.size));
  const std::vector<std::string> want = {
      // The short link holds no block of its own and is left out; the long
      // one counts its block, never what it leads to; the dangling ones go.
      "Caches " + lib + "/Caches/com.example.tool.far " +
          std::to_string(own_blocks(lib + "/Caches/com.example.tool.far")),
      "Preferences " + lib + "/Preferences/com.example.tool.big.plist " +
          std::to_string(own_blocks(lib + "/Preferences/com.example.tool.big.plist")),
      "Group Containers " + lib + "/Group Containers/x.com.example.tool " +
          std::to_string(own_blocks(lib + "/Group Containers/x.com.example.tool/data")),
  };
  // An ordered comparison: rows come by folder, in the order Caches, Preferences, Group
  // Containers.
  EXPECT_EQ(shown, want);
  // Comes last so that everything about links is still checked without root; only then is the run
  // marked as skipped.
  if (!mounted) GTEST_SKIP() << "the bind-mount case needs root";
}

TEST_F(ScanTest, NamesThatReadAlikeStayApart) {
  // One name holds the byte FF, the other the character U+FFFD: both read
  // "Tool\uFFFD", and each must keep its own row, data and icon.
  const std::string invalid = "Tool\xff", replacement = "Tool\xef\xbf\xbd";
  const std::string apps = t_ / "Applications";
  // This bundle owns both cache items below, since both names begin with com.example.one and a
  // dot. Its 4096 + 4096 + 12288 = 20480 bytes stay below the 65536 of the other bundle, which
  // fixes the order of the two rows.
  make_bundle(apps, invalid + ".app",
              {{"CFBundleIdentifier", std::string("com.example.one")},
               {"CFBundleIconFile", std::string("AppIcon")}},
              false, 4096);
  make_bundle(apps, replacement + ".app",
              {{"CFBundleIdentifier", std::string("com.example.two")},
               {"CFBundleIconFile", std::string("AppIcon")}},
              false, 65536);
  for (const auto& name : {invalid, replacement}) {
    sized_file(apps + "/" + name + ".app/Contents/Resources/AppIcon.icns", 512);
  }
  const std::string caches = home_ + "/Library/Caches/com.example.one.";
  sized_file(caches + invalid + "/c", 4096);
  sized_file(caches + replacement + "/c", 12288);

  const auto out = uninstaller::scan_installed_apps_blocking(roots());
  ASSERT_TRUE(out.apps) << out.error;
  ASSERT_EQ(out.apps->apps.size(), 2u);
  std::vector<std::string> app_paths, icon_paths;
  for (const auto& a : out.apps->apps) {
    EXPECT_EQ(a.name, replacement);  // display names stay lossy text
    ASSERT_TRUE(a.icon_path) << a.app_path;
    // The reported path is valid UTF-8 text even for the name with the byte FF. raw_path turns it
    // back into the bytes used on disk, which are what tell the two bundles apart.
    app_paths.push_back(platform::raw_path(a.app_path));
    icon_paths.push_back(platform::raw_path(*a.icon_path));
  }
  // Largest first: the U+FFFD bundle is larger.
  EXPECT_EQ(app_paths, (std::vector<std::string>{apps + "/" + replacement + ".app",
                                                 apps + "/" + invalid + ".app"}));
  EXPECT_EQ(icon_paths, (std::vector<std::string>{
                            apps + "/" + replacement + ".app/Contents/Resources/AppIcon.icns",
                            apps + "/" + invalid + ".app/Contents/Resources/AppIcon.icns"}));
  std::vector<std::pair<std::string, std::uint64_t>> data;
  for (const auto& d : out.apps->apps[1].associated_data) {
    EXPECT_TRUE(platform::is_valid_utf8(d.path)) << d.path;
    data.emplace_back(platform::raw_path(d.path), d.size);
  }
  // Makes the check independent of the order in which the items are listed. Strings compare bytes
  // as unsigned, so the name with EF BF BD sorts before the one with FF.
  std::sort(data.begin(), data.end());
  EXPECT_EQ(data, (std::vector<std::pair<std::string, std::uint64_t>>{{caches + replacement, 12288},
                                                                      {caches + invalid, 4096}}));
  EXPECT_TRUE(platform::is_valid_utf8(out.apps->apps[1].app_path));
}

// Compares the whole text, so a renamed, moved or added key fails the test. An icon path that was
// never set is written as null, an empty version as an empty string.
TEST(ScanReply, JsonKeysInTheirOrder) {
  uninstaller::InstalledApps r;
  uninstaller::AppInfo a;
  a.name = "Editor";
  a.bundle_id = "com.example.Editor";
  a.app_path = "/Applications/Editor.app";
  a.app_size = 10;
  a.associated_data.push_back({"/h/Library/Caches/com.example.Editor", "Caches", 5});
  a.total_size = 15;
  a.last_used = 1'705'314'600;
  // push_back copies the record, so every field has to be set before this line.
  r.apps.push_back(a);
  r.total_app_size = 10;
  r.total_data_size = 5;
  r.scan_duration_ms = 7;
  EXPECT_EQ(uninstaller::to_json(r).dump(),
            R"({"apps":[{"name":"Editor","bundle_id":"com.example.Editor","version":"",)"
            R"("app_path":"/Applications/Editor.app","app_size":10,"icon_path":null,)"
            R"("associated_data":[{"path":"/h/Library/Caches/com.example.Editor","label":"Caches",)"
            R"("size":5}],"total_size":15,"is_system":false,"last_used":1705314600}],)"
            R"("total_app_size":10,"total_data_size":5,"scan_duration_ms":7})");
}

}  // namespace
