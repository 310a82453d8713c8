// Bundle discovery, property lists, icons, file stems and the last-used date.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "bundle_fixture.hpp"
#include "platform/path_text.hpp"
#include "uninstaller/bundle_facts.hpp"

namespace {

namespace fs = std::filesystem;
using bundle_fixture::Dict;
using bundle_fixture::make_bundle;
using fixtures::TempDir;
using fixtures::write_file;

// Checks what the uninstaller reads off the disk about applications, using real folders built in a
// temporary directory for each test. Folder listings come first, then parse_app_info, which gets
// its input from make_bundle when libplist can write the list, and from hand-written bytes when
// the list has to be broken or oddly placed. The last tests give text straight to file_stem and
// parse_last_used and need no files. Most tests are tables of labelled cases, with a fresh
// temporary folder wherever bundles in different rows share a name.
TEST(CollectApps, OnlyFoldersNamedDotAppDirectlyInTheFolder) {
  TempDir t;
  const std::string apps = t / "Applications";
  fs::create_directories(apps + "/Notes.app");
  // The suffix is compared with its case, so this folder is not listed.
  fs::create_directories(apps + "/Pages.APP");
  // A name that is nothing but the suffix still counts as a match.
  fs::create_directories(apps + "/.app");
  // Nested one level down, so it shows that the search does not descend.
  fs::create_directories(apps + "/Utilities/Terminal.app");
  // The right name on a plain file: the entry must also be a folder.
  write_file(apps + "/Old.app", "file");
  write_file(apps + "/Read Me", "text");
  // The link's target is a real bundle in the same folder. Following it would list Notes.app a
  // second time under another name.
  fs::create_directory_symlink(apps + "/Notes.app", apps + "/Link.app");
  const std::string odd = apps + "/Caf\xe9.app";  // not valid UTF-8
  fs::create_directories(odd);

  // The second argument is not worked out from the path; it comes back as is_system on each item
  // found.
  auto found = uninstaller::collect_apps(apps, true);
  std::vector<std::string> paths;
  for (const auto& c : found) {
    EXPECT_TRUE(c.is_system);
    paths.push_back(c.path);
  }
  // Directory order is unspecified. By bytes "." sorts before "C" and "C" before "N", which gives
  // the order expected below.
  std::sort(paths.begin(), paths.end());
  // Raw bytes are kept in the path.
  EXPECT_EQ(paths, (std::vector<std::string>{apps + "/.app", odd, apps + "/Notes.app"}));
}

TEST(ListingRoutines, MissingFolderGivesEmptyLists) {
  // A missing folder is an ordinary case for both routines: an empty list, not an exception.
  EXPECT_TRUE(uninstaller::collect_apps("/nonexistent-brenvik/Applications", false).empty());
  EXPECT_TRUE(uninstaller::read_dir_names("/nonexistent-brenvik/Library/Caches").empty());
}

TEST(ReadDirNames, EveryEntryWithLossyNameAndRawPath) {
  TempDir t;
  fs::create_directories(t / "dir/sub");
  write_file(t / "dir/file", "x");
  // The target does not exist, yet the entry must be listed, so the listing cannot depend on
  // following links.
  fs::create_symlink("/nonexistent", t / "dir/link");
  write_file(t / "dir/bad\xff", "x");
  auto entries = uninstaller::read_dir_names(t / "dir");
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  // Fatal on purpose: the lines below index up to entries[3].
  ASSERT_EQ(entries.size(), 4u);
  // The byte ff is not UTF-8 and becomes U+FFFD, written EF BF BD, in the name. The path checked
  // next keeps ff, because only the raw bytes can reach the file again.
  EXPECT_EQ(entries[0].name, "bad\xEF\xBF\xBD");
  EXPECT_EQ(entries[0].path, t / "dir/bad\xff");
  EXPECT_EQ(entries[1].name, "file");
  EXPECT_EQ(entries[2].name, "link");
  EXPECT_EQ(entries[3].name, "sub");
  EXPECT_EQ(entries[3].path, t / "dir/sub");
}

TEST(ParseAppInfo, FieldsFromXmlAndBinaryLists) {
  struct Case {
    const char* what;
    Dict info;
    // Folder name of the bundle; its stem is the name expected when the list supplies none.
    const char* bundle;
    const char* name;
    const char* id;
    const char* version;
  };
  // A key that is present decides, even with a useless value. Display name 7 gives the stem "Bar"
  // and never reaches CFBundleName "Foo", and an empty display name stays empty. Only an absent
  // display name lets CFBundleName through. An identifier or version that is missing or not a
  // string becomes empty text, not a failure.
  const Case cases[] = {
      {"all keys",
       {{"CFBundleDisplayName", std::string("Editor Pro")},
        {"CFBundleName", std::string("Editor")},
        {"CFBundleIdentifier", std::string("com.example.Editor")},
        {"CFBundleShortVersionString", std::string("2.1")}},
       "Editor.app",
       "Editor Pro",
       "com.example.Editor",
       "2.1"},
      {"name only", {{"CFBundleName", std::string("Foo")}}, "Bar.app", "Foo", "", ""},
      {"empty display name wins",
       {{"CFBundleDisplayName", std::string()}, {"CFBundleName", std::string("Foo")}},
       "Bar.app",
       "",
       "",
       ""},
      {"display name not a string: stem, not CFBundleName",
       {{"CFBundleDisplayName", 7}, {"CFBundleName", std::string("Foo")}},
       "Bar.app",
       "Bar",
       "",
       ""},
      {"no keys", {}, "Foo.beta.app", "Foo.beta", "", ""},
      {"values that are not strings",
       {{"CFBundleIdentifier", 12}, {"CFBundleShortVersionString", true}, {"CFBundleName", false}},
       "Tool.app",
       "Tool",
       "",
       ""},
  };
  // Every row runs in both encodings, so the two readers must agree on types as well as on text.
  for (bool binary : {false, true}) {
    for (const auto& c : cases) {
      TempDir t;
      const auto app = make_bundle(t.path(), c.bundle, c.info, binary);
      const auto info = uninstaller::parse_app_info(app);
      ASSERT_TRUE(info) << c.what << (binary ? " (binary)" : " (XML)");
      EXPECT_EQ(info->name, c.name) << c.what;
      EXPECT_EQ(info->bundle_id, c.id) << c.what;
      EXPECT_EQ(info->version, c.version) << c.what;
      // make_bundle creates an empty Contents/Resources and no row names an icon.
      EXPECT_FALSE(info->icon_path) << c.what;
    }
  }
}

TEST(ParseAppInfo, UnreadableListsGiveNothing) {
  TempDir t;
  const std::string outside = t / "secret.plist";
  // A valid list, so when it is refused below the reason can only be where it lies, not what it
  // holds.
  write_file(outside, bundle_fixture::plist_bytes({{"CFBundleName", std::string("Leak")}}, false));
  struct Case {
    const char* what;
    std::string content;  // empty: no Info.plist at all
  };
  // The binary row has 11 bytes, the 8 of "bplist00" and 3 more, too few for the 32-byte trailer
  // that ends a binary list.
  const Case cases[] = {
      {"missing", ""},
      {"malformed XML", "<?xml version=\"1.0\"?><plist><dict><key>CFBundleName</key>"},
      {"neither form", "just some text"},
      {"top level is an array",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"},
      {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
  };
  for (const auto& c : cases) {
    // The label doubles as the folder name, so it must not contain a slash.
    const auto app = t / (std::string(c.what) + ".app");
    fs::create_directories(app + "/Contents");
    if (!c.content.empty()) write_file(app + "/Contents/Info.plist", c.content);
    EXPECT_FALSE(uninstaller::parse_app_info(app)) << c.what;
  }
  // A list that is a link leading out of the bundle counts as missing; one
  // that stays inside is read.
  const auto away = t / "Away.app";
  fs::create_directories(away + "/Contents");
  fs::create_symlink(outside, away + "/Contents/Info.plist");
  EXPECT_FALSE(uninstaller::parse_app_info(away));
  const auto inside = t / "Inside.app";
  fs::create_directories(inside + "/Contents/Shared");
  // Moves the very same file into the bundle, so only its place differs from the refused case.
  // This leaves the link in Away.app dangling, which is why that bundle is checked first.
  fs::rename(outside, inside + "/Contents/Shared/Info.plist");
  // A relative target is resolved from the folder holding the link, here Contents, and so ends at
  // Contents/Shared/Info.plist.
  fs::create_symlink("Shared/Info.plist", inside + "/Contents/Info.plist");
  ASSERT_TRUE(uninstaller::parse_app_info(inside));
  EXPECT_EQ(uninstaller::parse_app_info(inside)->name, "Leak");
  // A named pipe in its place does not block the reader.
  const auto pipe = t / "Pipe.app";
  fs::create_directories(pipe + "/Contents");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. A reader
  // that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((pipe + "/Contents/Info.plist").c_str(), 0600), 0);
  EXPECT_FALSE(uninstaller::parse_app_info(pipe));
}

TEST(ParseAppInfo, OnlyWhiteSpaceCommentsOrInstructionsMayFollowTheRoot) {
  const std::string xml = bundle_fixture::plist_bytes({{"CFBundleName", std::string("A")}}, false);
  const std::string bin = bundle_fixture::plist_bytes({{"CFBundleName", std::string("A")}}, true);
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::string> name;  // nullopt: malformed
  };
  // Searching for the closing tag cannot decide these rows: the CDATA row holds one before the
  // real end and the comment row holds one after it. The NUL is appended as a one-character
  // string, since a plain literal would end before it. Trailing bytes also break a binary list,
  // whose trailer is expected at the very end.
  const Case cases[] = {
      {"as written", xml, "A"},
      {"trailing white space", xml + "\n\t  \r\n", "A"},
      {"a trailing comment", xml + "<!-- </plist> -->\n", "A"},
      {"a trailing processing instruction", xml + "<?x y?>", "A"},
      {"a string holding the closing tag",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key>"
       "<string><![CDATA[</plist>x]]></string></dict></plist>",
       "</plist>x"},
      {"trailing text", xml + "garbage", std::nullopt},
      {"a second root element", xml + "<plist><dict/></plist>", std::nullopt},
      {"a trailing empty element", xml + "<dict/>", std::nullopt},
      {"a stray closing tag", xml + "</plist>", std::nullopt},
      {"a trailing NUL", xml + std::string(1, '\0'), std::nullopt},
      {"an unterminated trailing comment", xml + "<!-- x", std::nullopt},
      {"binary with trailing bytes", bin + "tail", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir t;
    const auto app = t / "Tool.app";
    write_file(app + "/Contents/Info.plist", c.content);
    const auto info = uninstaller::parse_app_info(app);
    // One comparison covers both outcomes: a refused list must give nullopt, and an accepted one
    // its exact name.
    EXPECT_EQ(info ? std::optional(info->name) : std::nullopt, c.name) << c.what;
  }
}

TEST(ParseAppInfo, IconPathOfANameThatIsNotUtf8IsPathText) {
  TempDir t;
  const auto app =
      make_bundle(t.path(), "Tool\xff.app", {{"CFBundleIconFile", std::string("AppIcon")}});
  write_file(app + "/Contents/Resources/AppIcon.icns", "icon");
  const auto info = uninstaller::parse_app_info(app);
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->icon_path);
  // The icon path is path text, an encoding that raw_path turns back into the exact bytes, as the
  // next check shows. The name is only for display: its ff has become U+FFFD and cannot lead back
  // to the folder.
  EXPECT_EQ(*info->icon_path, platform::path_text(app + "/Contents/Resources/AppIcon.icns"));
  EXPECT_EQ(platform::raw_path(*info->icon_path), app + "/Contents/Resources/AppIcon.icns");
  EXPECT_EQ(info->name, "Tool\xef\xbf\xbd");
}

TEST(ParseAppInfo, IconRules) {
  struct Case {
    const char* what;
    Dict keys;
    std::vector<std::string> resources;  // files in Contents/Resources
    const char* want;                    // file name found, or nullptr
  };
  // With both AppIcon.icns and AppIcon present, the name with the suffix added wins.
  // CFBundleIconName is consulted only when CFBundleIconFile is absent, so the number 3 there ends
  // the search. In the empty-name row a file called ".icns" is present, which adding the suffix to
  // "" would find, yet no icon may be reported.
  const Case cases[] = {
      {"name gains .icns first",
       {{"CFBundleIconFile", std::string("AppIcon")}},
       {"AppIcon.icns", "AppIcon"},
       "AppIcon.icns"},
      {"name as given",
       {{"CFBundleIconFile", std::string("AppIcon.icns")}},
       {"AppIcon.icns"},
       "AppIcon.icns"},
      {"file without extension",
       {{"CFBundleIconFile", std::string("AppIcon")}},
       {"AppIcon"},
       "AppIcon"},
      {"icon name only when icon file missing",
       {{"CFBundleIconName", std::string("AppIcon")}},
       {"AppIcon.icns"},
       "AppIcon.icns"},
      {"only an asset catalogue",
       {{"CFBundleIconName", std::string("AppIcon")}},
       {"Assets.car"},
       nullptr},
      {"icon file present but not a string: no fallback",
       {{"CFBundleIconFile", 3}, {"CFBundleIconName", std::string("AppIcon")}},
       {"AppIcon.icns"},
       nullptr},
      {"empty name", {{"CFBundleIconFile", std::string()}}, {".icns"}, nullptr},
      {"file missing", {{"CFBundleIconFile", std::string("Gone")}}, {}, nullptr},
  };
  for (const auto& c : cases) {
    TempDir t;
    const auto app = make_bundle(t.path(), "App.app", c.keys);
    for (const auto& f : c.resources) write_file(app + "/Contents/Resources/" + f, "icon");
    const auto info = uninstaller::parse_app_info(app);
    ASSERT_TRUE(info) << c.what;
    if (c.want) {
      EXPECT_EQ(info->icon_path, app + "/Contents/Resources/" + c.want) << c.what;
    } else {
      EXPECT_EQ(info->icon_path, std::nullopt) << c.what;
    }
  }
}

TEST(FileStem, Table) {
  // Only the last extension goes, so "Foo.beta.app" keeps ".beta". A leading dot does not start an
  // extension, which leaves ".app" whole, and a trailing slash is ignored. Paths ending in the
  // root or ".." have no stem.
  const std::pair<const char*, const char*> cases[] = {
      {"/Applications/Foo.app", "Foo"},
      {"/Applications/Foo.beta.app", "Foo.beta"},
      {"/x/Foo", "Foo"},
      {"/x/.app", ".app"},
      {"/x/Foo.app/", "Foo"},
      {"/", ""},
      {"/x/..", ""},
      {"/x/Foo.", "Foo"},
      {"/x/Caf\xe9.app", "Caf\xEF\xBF\xBD"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(uninstaller::file_stem(path), stem) << path;
}

TEST(LastUsed, ParsesTheToolsDateOutput) {
  // 2024-01-15 is day 19737 after 1970-01-01: 19737 * 86400 + 37800 seconds for 10:30 makes
  // 1705314600. The zone is not applied, so +0200 gives the same number, and text after the time
  // is ignored. Date and time must be parted by exactly one space and have three fields each; a
  // field that is not a number or is too large gives nothing.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"2024-01-15 10:30:00 +0000", 1'705'314'600},
      {"1970-01-01 00:00:00 +0000", 0},
      {"2000-03-01 00:00:00 +0000", 951'868'800},
      {"2024-02-29 23:59:59 +0000", 1'709'251'199},
      {"2024-01-15 10:30:00 +0200", 1'705'314'600},
      {"2024-01-15 10:30:00", 1'705'314'600},
      {"  2024-01-15 10:30:00 +0000 zone and more\n", 1'705'314'600},
      {"\xE2\x80\x83"
       "2024-01-15 10:30:00\xC2\xA0",
       1'705'314'600},  // Unicode spaces trimmed
      {"+2024-+01-15 10:30:00", 1'705'314'600},
      {"(null)", std::nullopt},
      {"  \n\t", std::nullopt},
      {"", std::nullopt},
      {"2024-01-15", std::nullopt},
      {"2024-01-15 10:30", std::nullopt},
      {"2024-1x-15 10:30:00", std::nullopt},
      {"2024-01-15  10:30:00", std::nullopt},
      {"2024-01-15-7 10:30:00", std::nullopt},
      {"2024-01-99999999999 10:30:00", std::nullopt},
      // Ranges are not checked: month 13 is January of the next year.
      {"2023-13-15 10:30:00", 1'705'314'600},
      {"0000-01-01 00:00:00", -62'167'132'800},  // truncating division, one day off
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(uninstaller::parse_last_used(text), want) << "\"" << text << "\"";
  }
}

TEST(LastUsed, AbsentWithoutTheMetadataTool) {
  // No such tool on this platform; the answer is the same as for a missing one.
  EXPECT_EQ(uninstaller::query_last_used("/Applications/Editor.app"), std::nullopt);
}

}  // namespace
