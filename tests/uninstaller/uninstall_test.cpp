// The uninstall whitelist, the uninstall itself with a Trash that can fail,
// and a fixture application moved to the real Trash and put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "bundle_fixture.hpp"
#include "cache/scan_cache.hpp"
#include "common/cache_with_entry.hpp"
#include "common/trash_cli.hpp"
#include "lib/commands.hpp"
#include "platform/path_text.hpp"
#include "uninstaller/app_scan.hpp"
#include "uninstaller/uninstall.hpp"

namespace {

namespace fs = std::filesystem;
using bundle_fixture::make_bundle;
using bundle_fixture::sized_file;
using fixtures::exists;
using fixtures::ScopedEnv;
using fixtures::TempDir;

// Follows an uninstall from the path check to the reply sent to the page. The whitelist is first
// tested on text alone; the fixture then points HOME at a temporary folder, so that
// uninstall_apps_blocking works on real files and a real Trash below it. FlakyTrash records each
// move and can refuse chosen ones, which separates paths refused beforehand from moves that
// failed. Later tests feed scan results into the uninstall, as a user's selection would, and
// compare the disk before and after. The scan cache must survive unless something was really
// moved.
TEST(SafeUninstallPath, Whitelist) {
  const std::string home = "/Users/ann";
  // A path passes only if it lies below one of the listed folders; the folder itself never does.
  // Matching is by whole components, so "/ApplicationsX" and "/Users/annex" fail though they begin
  // like allowed folders. The last row gives its length, 24 + 1 + 2 = 27, because without it the
  // string would stop at the NUL and become the allowed "/Applications/Editor.app".
  const std::pair<std::string, bool> cases[] = {
      {"/Applications/Editor.app", true},
      {"/Applications", false},
      {"/Applications/", false},
      {"/ApplicationsX/Editor.app", false},
      {"/System/Applications/Calculator.app", false},
      {"/System/ApplicationsData/x", false},
      {"/Users/ann/Applications", false},
      {"/Users/ann/Applications/Editor.app", true},
      {"/Users/ann/Library/Caches/com.example.editor", true},
      {"/Users/ann/Library/Caches", false},
      {"/Users/ann/Library/Caches/", false},
      {"/Users/ann/Library/Application Support/Editor", true},
      {"/Users/ann/Library/Preferences/com.example.editor.plist", true},
      {"/Users/ann/Library/Saved Application State/com.example.editor.savedState", true},
      {"/Users/ann/Library/Containers/com.example.editor", true},
      {"/Users/ann/Library/Group Containers/group.com.example.editor", true},
      {"/Users/ann/Library/Logs/editor", false},
      {"/Users/ann/Documents/report.txt", false},
      {"/Applications/../Users/ann/Documents", false},
      {"/Users/annex/Library/Caches/x", false},
      // Normalised components: never the folder itself, never out of it.
      {"/Applications/.", false},
      {"/Applications//", false},
      {"/Applications/./", false},
      {"//Applications//Editor.app", true},
      {"/Applications/Editor.app/..", false},
      {"/Users/ann/Library/Caches/./.", false},
      {"/Users/ann/Library/Caches/x/../../Preferences", false},
      {"//System/Applications/Calculator.app", false},
      {"Applications/Editor.app", false},
      {"", false},
      {std::string("/Applications/Editor.app\0/x", 27), false},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(uninstaller::is_safe_uninstall_path(path, home), want) << path;
  }
  // A home folder written with a trailing "/" names the same folders.
  EXPECT_TRUE(uninstaller::is_safe_uninstall_path("/Users/ann/Library/Caches/x", "/Users/ann/"));
  // The extra slash must not make the folder look like something below itself.
  EXPECT_FALSE(uninstaller::is_safe_uninstall_path("/Users/ann/Library/Caches", "/Users/ann/"));
}

// Moves for real, except for the paths it is told to fail.
class FlakyTrash : public platform::TrashService {
 public:
  explicit FlakyTrash(std::set<std::string> failing) : failing_(std::move(failing)) {}
  std::optional<std::string> move_item(const platform::Item& item) override {
    // Recorded before the failure check, so the list holds attempts, failed ones included. An
    // empty list therefore proves that the Trash was never asked.
    moved.push_back(item.location);
    // A returned text means failure; the uninstall reports it after the path and a colon. The
    // lookup needs the exact location string.
    if (failing_.count(item.location)) return "Device or resource busy (os error 16)";
    return real_.move_item(item);
  }
  std::vector<std::string> moved;

 private:
  std::set<std::string> failing_;
  // Set up when the object is constructed, so tests create their FlakyTrash in the body, after the
  // fixture has set the environment.
  platform::FreedesktopTrash real_{platform::TrashEnv::from_process()};
};

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_); }

  bool cache_kept() const { return cache_.still_holds_entry(); }
  // Where a freedesktop Trash keeps its files when XDG_DATA_HOME is not set.
  std::string trash_files() const { return home_ + "/.local/share/Trash/files"; }
  // These two application folders lie beside home_, not in it, and no test here creates them.
  // Scans therefore find only what a test puts into home_/Applications.
  uninstaller::AppRoots roots() const { return bundle_fixture::app_roots(t_); }

  // Members are initialised in this order and depend on it: home_ is built from t_, and env_home_
  // from home_.
  TempDir t_;
  std::string home_ = t_ / "home";
  ScopedEnv env_home_{"HOME", home_};
  // An inherited value would send the Trash somewhere other than trash_files().
  ScopedEnv env_data_{"XDG_DATA_HOME", std::nullopt};
  // Declared last, so HOME already points into the temporary folder when it is built.
  test_common::CacheWithEntry cache_;
};

TEST_F(UninstallTest, EmptyListsTouchNothing) {
  FlakyTrash trash({});
  const auto out = uninstaller::uninstall_apps_blocking({}, {}, trash, roots());
  ASSERT_TRUE(out.result);
  // Compares the exact text, so the order of the keys matters too. Nothing to do is a success with
  // zeros, not an error.
  EXPECT_EQ(uninstaller::to_json(*out.result).dump(),
            R"({"freed_bytes":0,"removed_count":0,"errors":[]})");
  EXPECT_TRUE(cache_kept());
}

TEST_F(UninstallTest, HomeNotSetTouchesNothing) {
  // Overrides the fixture's HOME for this test and must come before the trash and the call.
  ScopedEnv home("HOME", std::nullopt);
  FlakyTrash trash({});
  const auto out =
      uninstaller::uninstall_apps_blocking({t_ / "Applications/A.app"}, {}, trash, roots());
  // Without a home folder the whole call fails with a single error, unlike a bad path, which only
  // adds a line to the result's errors.
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.error, "HOME not set");
  EXPECT_TRUE(trash.moved.empty());
  EXPECT_TRUE(cache_kept());
}

TEST_F(UninstallTest, RefusedAndMissingPaths) {
  const std::string outside = home_ + "/Documents/report.txt";
  sized_file(outside, 10);
  FlakyTrash trash({});
  // The first path exists but lies outside the allowed folders; the second is allowed but does not
  // exist. Only the first is reported: a missing item is neither an error nor counted as removed.
  const auto out = uninstaller::uninstall_apps_blocking({outside}, {home_ + "/Library/Caches/gone"},
                                                        trash, roots());
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->removed_count, 0u);
  EXPECT_EQ(out.result->errors,
            std::vector<std::string>{outside + ": blocked — not in safe uninstall whitelist"});
  EXPECT_TRUE(trash.moved.empty());
  EXPECT_TRUE(exists(outside));
  // Nothing was moved, so earlier scan results still hold.
  EXPECT_TRUE(cache_kept());
}

TEST_F(UninstallTest, OneFailedMoveOfTwo) {
  const std::string a = home_ + "/Library/Caches/com.example.a";
  const std::string b = home_ + "/Library/Caches/com.example.b";
  for (const auto& dir : {a, b}) {
    for (const char* f : {"/1", "/2", "/3"}) sized_file(dir + f, 4096);
  }
  // Only b is told to fail, and a comes before it in the list.
  FlakyTrash trash({b});
  const auto out = uninstaller::uninstall_apps_blocking({}, {a, b}, trash, roots());
  ASSERT_TRUE(out.result);
  // A folder of three files is one item with the bytes below it.
  EXPECT_EQ(out.result->removed_count, 1u);
  // 3 * 4096 = 12288 bytes, all from a; the equally large b adds nothing because its move failed.
  EXPECT_EQ(out.result->freed_bytes, 3u * 4096);
  EXPECT_EQ(out.result->errors,
            std::vector<std::string>{b + ": Device or resource busy (os error 16)"});
  EXPECT_FALSE(exists(a));
  EXPECT_TRUE(exists(trash_files() + "/com.example.a/3"));
  EXPECT_TRUE(exists(b));
  // One successful move is enough to drop the cached results, even though the other failed.
  EXPECT_FALSE(cache_kept());
}

TEST_F(UninstallTest, LinksAreMovedThemselvesAndLinkedFoldersCannotLeadOut) {
  const std::string caches = home_ + "/Library/Caches";
  const std::string docs = home_ + "/Documents";
  // Large enough that counting the link's target instead of the link would show in freed_bytes.
  sized_file(docs + "/big", 65536);
  fs::create_directories(caches);
  // A link to a big folder counts as a link and goes to the Trash itself.
  fs::create_directory_symlink(docs, caches + "/com.example.link");
  // A dangling link is skipped, as a missing item is, and stays.
  fs::create_symlink(home_ + "/nothing", caches + "/com.example.dangling");
  // A folder reached through a link that leads out of Caches is refused.
  const std::string through = caches + "/com.example.link/big";
  FlakyTrash trash({});
  // The path through the link stands ahead of the link itself, so the link is still in place when
  // that path is judged.
  const auto out = uninstaller::uninstall_apps_blocking(
      {}, {through, caches + "/com.example.link", caches + "/com.example.dangling"}, trash,
      roots());
  ASSERT_TRUE(out.result);
  // Exactly one error: the dangling link is passed over without a message.
  EXPECT_EQ(out.result->errors,
            std::vector<std::string>{through + ": blocked — not in safe uninstall whitelist"});
  EXPECT_EQ(out.result->removed_count, 1u);
  EXPECT_LT(out.result->freed_bytes, 65536u);
  EXPECT_TRUE(exists(docs + "/big"));
  // is_symlink looks at the link itself, where an ordinary existence check would follow it to the
  // Documents folder.
  EXPECT_TRUE(fs::is_symlink(trash_files() + "/com.example.link"));
  EXPECT_TRUE(fs::is_symlink(caches + "/com.example.dangling"));
}

// Paths come as path text: names that read alike are different bundles, and
// a bundle whose name is not UTF-8 can be uninstalled.
TEST_F(UninstallTest, PathTextNamesExactlyOneBundle) {
  const std::string apps = home_ + "/Applications";
  // The twin carries a genuine U+FFFD, which is just what a lossy conversion would make of the ff
  // byte in odd. If the path were converted that way, the wrong bundle would go to the Trash.
  const std::string odd = apps + "/Tool\xff.app", twin = apps + "/Tool\xef\xbf\xbd.app";
  sized_file(odd + "/Contents/MacOS/tool", 4096);
  sized_file(twin + "/Contents/MacOS/tool", 4096);
  FlakyTrash trash({});
  const auto out =
      uninstaller::uninstall_apps_blocking({platform::path_text(odd)}, {}, trash, roots());
  ASSERT_TRUE(out.result);
  EXPECT_TRUE(out.result->errors.empty());
  EXPECT_EQ(out.result->removed_count, 1u);
  EXPECT_EQ(out.result->freed_bytes, 4096u);
  EXPECT_FALSE(exists(odd));
  // Together with the check before it, this shows that path text led to the raw name and not to
  // its lookalike.
  EXPECT_TRUE(exists(twin));
}

// The roots are the user's own real folders: a linked one admits nothing.
TEST_F(UninstallTest, LinkedRootAdmitsNothing) {
  TempDir outside;
  sized_file(outside / "victim/file", 4096);
  // As text the path below is a proper child of home_/Applications, which the whitelist accepts.
  // The refusal can only come from looking at the folder on disk.
  fs::create_directory_symlink(outside.path(), home_ + "/Applications");
  FlakyTrash trash({});
  const std::string path = home_ + "/Applications/victim";
  const auto out = uninstaller::uninstall_apps_blocking({path}, {}, trash, roots());
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->errors,
            std::vector<std::string>{path + ": blocked — not in safe uninstall whitelist"});
  // The refusal comes before any move is tried.
  EXPECT_TRUE(trash.moved.empty());
  EXPECT_TRUE(exists(outside / "victim/file"));
}

TEST_F(UninstallTest, FixtureAppWithItsDataGoesToTheTrashAndComesBack) {
  // The listing and the restore below both rely on trash-cli.
  if (!test_common::trash_cli_installed()) GTEST_SKIP() << "trash-cli is not installed";
  const std::string app = make_bundle(home_ + "/Applications", "Editor.app",
                                      {{"CFBundleName", std::string("Editor")},
                                       {"CFBundleIdentifier", std::string("com.example.Editor")}},
                                      false, 16384);
  // The cache folder and the preferences file match by bundle identifier, the Application Support
  // folder by the application's name. The scan has to use both to find all three.
  sized_file(home_ + "/Library/Caches/com.example.Editor/blob", 8192);
  sized_file(home_ + "/Library/Application Support/Editor/db", 4096);
  sized_file(home_ + "/Library/Preferences/com.example.Editor.plist", 4096);

  const auto scan = uninstaller::scan_installed_apps_blocking(roots());
  ASSERT_TRUE(scan.apps) << scan.error;
  ASSERT_EQ(scan.apps->apps.size(), 1u);
  const auto& editor = scan.apps->apps[0];
  ASSERT_EQ(editor.associated_data.size(), 3u);
  std::vector<std::string> data;
  for (const auto& d : editor.associated_data) data.push_back(d.path);

  platform::FreedesktopTrash trash(platform::TrashEnv::from_process());
  // Passes on the paths just as the scan gave them, so this also checks that the output of one is
  // valid input for the other.
  const auto out = uninstaller::uninstall_apps_blocking({editor.app_path}, data, trash, roots());
  ASSERT_TRUE(out.result);
  EXPECT_TRUE(out.result->errors.empty());
  // One bundle and three data items; each counts once, whatever it contains.
  EXPECT_EQ(out.result->removed_count, 4u);
  // Scan and uninstall must measure alike, or the page would promise a different amount from the
  // one freed.
  EXPECT_EQ(out.result->freed_bytes, editor.total_size);
  EXPECT_FALSE(exists(app));
  for (const auto& p : data) EXPECT_FALSE(exists(p)) << p;

  std::vector<std::string> trashed = data;
  trashed.push_back(app);
  std::sort(trashed.begin(), trashed.end());
  // The Trash records original locations, so the list has to equal the old paths; they are sorted
  // above for that comparison.
  EXPECT_EQ(test_common::trash_list(home_), trashed);

  // Put the bundle back, as a person would from the Trash.
  const auto restored = test_common::trash_restore(home_ + "/Applications");
  ASSERT_TRUE(restored.succeeded()) << restored.out << restored.err;
  EXPECT_TRUE(exists(app + "/Contents/Info.plist"));
  const auto again = uninstaller::scan_installed_apps_blocking(roots());
  ASSERT_TRUE(again.apps);
  ASSERT_EQ(again.apps->apps.size(), 1u);
  // Compares app_size and not total_size, because only the bundle was restored and its data is
  // still in the Trash.
  EXPECT_EQ(again.apps->apps[0].app_size, editor.app_size);
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> contents_below(const std::string& dir) {
  // Keyed by full path, so comparing two such maps finds missing, added and changed files at once.
  // A file that cannot be read appears with empty contents instead of being left out.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[e.path()] = fixtures::read_file(e.path()).value_or("");
  }
  return out;
}

// Two installed applications whose identifiers share a beginning: taking one
// with all its data leaves the other's data as it was.
TEST_F(UninstallTest, UninstallingEditorLeavesEditorProsDataAlone) {
  const std::string apps = home_ + "/Applications", lib = home_ + "/Library";
  // "com.example.Editor" is the beginning of "com.example.EditorPro", so matching data by prefix
  // would give Editor the other application's items.
  make_bundle(apps, "Editor.app",
              {{"CFBundleName", std::string("Editor")},
               {"CFBundleIdentifier", std::string("com.example.Editor")}});
  make_bundle(apps, "EditorPro.app",
              {{"CFBundleName", std::string("EditorPro")},
               {"CFBundleIdentifier", std::string("com.example.EditorPro")}});
  // In the group container's name the identifier stands between "ABCD." and ".shared", so it has
  // to be found inside the name and still end at a dot.
  const std::vector<std::string> editor_items = {
      lib + "/Caches/com.example.Editor", lib + "/Preferences/com.example.Editor.plist",
      lib + "/Group Containers/ABCD.com.example.Editor.shared"};
  const std::vector<std::string> pro_items = {
      lib + "/Caches/com.example.EditorPro", lib + "/Preferences/com.example.EditorPro.plist",
      lib + "/Group Containers/ABCD.com.example.EditorPro.shared"};
  // Relies on the order within both lists: entries 0 and 2 are folders, entry 1 is a file.
  for (const auto& items : {editor_items, pro_items}) {
    sized_file(items[0] + "/blob", 8192);
    // The text includes the file's own path, so the two preference files differ and a mix-up would
    // show in the comparison.
    fixtures::write_file(items[1], "<plist>" + items[1] + "</plist>");
    sized_file(items[2] + "/db", 4096);
  }
  // The Trash lies in home_/.local, outside Library, so items moved there simply vanish from the
  // later snapshot.
  const auto before = contents_below(lib);

  const auto scan = uninstaller::scan_installed_apps_blocking(roots());
  ASSERT_TRUE(scan.apps) << scan.error;
  std::map<std::string, std::vector<std::string>> data;
  std::map<std::string, std::string> app_paths;
  for (const auto& a : scan.apps->apps) {
    for (const auto& d : a.associated_data) data[a.name].push_back(d.path);
    std::sort(data[a.name].begin(), data[a.name].end());
    app_paths[a.name] = a.app_path;
  }
  const auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // If the scan missed an application, the lookup yields an empty list and the check fails without
  // a crash.
  EXPECT_EQ(data["Editor"], sorted(editor_items));
  EXPECT_EQ(data["EditorPro"], sorted(pro_items));

  // The page ticks Editor, which selects all its data.
  FlakyTrash trash({});
  const auto out =
      uninstaller::uninstall_apps_blocking({app_paths["Editor"]}, data["Editor"], trash, roots());
  ASSERT_TRUE(out.result);
  EXPECT_TRUE(out.result->errors.empty());
  EXPECT_EQ(out.result->removed_count, 4u);
  for (const auto& p : editor_items) EXPECT_FALSE(exists(p)) << p;
  EXPECT_TRUE(exists(app_paths["EditorPro"]));
  auto pro_before = before;
  // Reduces the first snapshot to the files that must survive, those with "EditorPro" in their
  // path.
  std::erase_if(pro_before,
                [&](const auto& kv) { return kv.first.find("EditorPro") == std::string::npos; });
  // Equal in paths and bytes: the other application's data is complete and unchanged, and no file
  // of Editor's is left.
  EXPECT_EQ(contents_below(lib), pro_before);
}

TEST_F(UninstallTest, CommandReadsBothListsAndReplies) {
  const std::string item = home_ + "/Library/Caches/com.example.c";
  sized_file(item + "/x", 4096);
  // The inner braces hold plain strings, so they become a JSON array, while the outer pairs become
  // an object.
  lib::Payload payload =
      nlohmann::json{{"appPaths", nlohmann::json::array()}, {"dataPaths", {item, "/etc/passwd"}}};
  lib::ArgReader args("uninstall_apps", payload);
  lib::AppHandle app;
  // The command first reads its arguments and returns the work as a callable; the second pair of
  // parentheses runs it.
  const auto reply = lib::commands::uninstall_apps(args, app)();
  ASSERT_TRUE(reply.ok) << reply.body;
  // A refused path does not fail the command: the reply is still ok, and it carries both the 4096
  // bytes freed and the error.
  EXPECT_EQ(
      reply.body,
      R"({"freed_bytes":4096,"removed_count":1,"errors":["/etc/passwd: blocked — not in safe uninstall whitelist"]})");

  lib::Payload missing = nlohmann::json{{"appPaths", nlohmann::json::array()}};
  lib::ArgReader bad("uninstall_apps", missing);
  // A missing list is not taken for an empty one. The exception comes while the arguments are
  // read, before any work is returned, so there is no second call here.
  EXPECT_THROW(lib::commands::uninstall_apps(bad, app), lib::ArgError);
}

}  // namespace
