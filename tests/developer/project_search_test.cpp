// The project artefact search on fixture folders, and its command.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cleanup/dir_size.hpp"
#include "common/log_lines.hpp"
#include "common/scoped_env.hpp"
#include "common/temp_dir.hpp"
#include "developer/project_search.hpp"
#include "lib/commands.hpp"
#include "platform/path_text.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_common::LogLines;
using test_common::TempDir;

// Missing parents are created as well, and a folder that already exists is no error, so fixtures
// can be laid out in any order.
void dir(const std::string& p) {
  fs::create_directories(p);
}

// The content is a run of 'x', so the length on file is exactly the bytes asked for. The stream is
// a temporary: it is flushed and closed when its statement ends, before a search measures the
// file.
void file(const std::string& p, std::size_t bytes = 10) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// The target need not exist, which lets a test make a dangling link, but the folder that holds p
// must. A failed ASSERT_EQ leaves only this helper, not the test that called it, so that test runs
// on with the failure recorded.
void link(const std::string& target, const std::string& p) {
  ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0) << p;
}

// The found artefacts as "path relative to the root : type".
std::vector<std::string> found_in(const std::string& root) {
  // Cuts each path by length: with root "/tmp/t", "/tmp/t/p/target" loses 7 characters and becomes
  // "p/target". A root passed with a trailing slash would lose one character too many.
  std::vector<std::string> out;
  for (const auto& a : developer::find_artifacts({root}).artifacts) {
    out.push_back(a.path.substr(root.size() + 1) + ":" + std::string(a.artifact_type));
  }
  // The order in which a folder lists its entries is not fixed, so the list is sorted before it is
  // compared.
  std::sort(out.begin(), out.end());
  return out;
}

// Puts one candidate folder in project "p" for each case and checks which rule, if any, claims it.
// Names such as "node_modules" count alone, while "target", "deps" and "vendor" need a marker
// beside them.
TEST(ProjectSearch, RulesByNameAndMarker) {
  struct Case {
    std::string folder;               // the candidate, inside project "p"
    std::vector<std::string> beside;  // entries made beside it (a trailing "/" makes a folder)
    std::string expected;             // "type/label", or "" when not an artefact
  };
  // Cases come in near pairs that pin down how names match. Whole names must agree in case, so
  // "cargo.toml" does not vouch for "target". Markers given by ending must end there: "Tools.sln"
  // and even a bare ".sln" count, while "csproj" without its dot and "App.csproj.bak" do not.
  // "Lib.fsproj/" shows that a folder serves as a marker too.
  const Case cases[] = {
      {"node_modules", {}, "node_modules/Node Modules"},
      {"target", {"Cargo.toml"}, "target/Rust Build Output"},
      {"target", {}, ""},
      {"target", {"cargo.toml"}, ""},
      {"build", {"pom.xml"}, "build/Build Output"},
      {"build", {"build.gradle.kts"}, "build/Build Output"},
      {"build", {"build.gradle.old"}, ""},
      {"bin", {"App.csproj"}, "dotnet_bin/.NET Build Output"},
      {"bin", {"Tools.sln"}, "dotnet_bin/.NET Build Output"},
      {"bin", {"Lib.fsproj/"}, "dotnet_bin/.NET Build Output"},
      {"bin", {".sln"}, "dotnet_bin/.NET Build Output"},
      {"bin", {"csproj"}, ""},
      {"bin", {"App.csproj.bak"}, ""},
      {"deps", {"mix.exs"}, "mix_deps/Mix Dependencies"},
      {"deps", {}, ""},
      {"dist", {"package.json"}, "dist/Distribution Build"},
      {"out", {"tsconfig.json"}, "out/Build Output"},
      {"vendor", {"go.mod"}, "vendor/Vendor Dependencies"},
      {"vendor", {}, ""},
      {".venv", {}, "venv/Python Virtualenv"},
      {"__pycache__", {}, "pycache/Python Cache"},
      {"Pods", {}, "pods/CocoaPods Deps"},
      {"zig-out", {}, "zig_out/Zig Build Output"},
      {"Node_Modules", {}, ""},
      {"pods", {}, ""},
  };
  for (const auto& c : cases) {
    // A new root for each case keeps the markers of one case from vouching for the folder of the
    // next.
    TempDir t;
    dir(t / ("p/" + c.folder));
    for (const auto& b : c.beside) {
      if (b.ends_with('/')) {
        dir(t / ("p/" + b));
      } else {
        file(t / ("p/" + b));
      }
    }
    auto found = developer::find_artifacts({t.path()}).artifacts;
    // Stays empty unless the candidate itself is reported, which is how a case with expected ""
    // passes. Matching on the path keeps another artefact from being taken for it.
    std::string got;
    for (const auto& a : found) {
      if (a.path == t / ("p/" + c.folder)) {
        got = std::string(a.artifact_type) + "/" + std::string(a.label);
        // The project is the folder that holds the artefact, not the root that was searched.
        EXPECT_EQ(a.project_path, t / "p");
      }
    }
    EXPECT_EQ(got, c.expected) << c.folder << " beside " << ::testing::PrintToString(c.beside);
  }
}

TEST(ProjectSearch, NameOnlyMatchesAreNeverEnteredAndOtherCasesAreSearched) {
  TempDir t;
  dir(t / "p/build/node_modules");           // "build" without a marker: not entered
  dir(t / "p/node_modules/x/node_modules");  // artefacts are not entered
  dir(t / "p/Node_Modules/node_modules");    // a different case is an ordinary folder
  dir(t / "p/library/node_modules");
  // The comparison is bytewise, so the capital in "Node_Modules" sorts before "library". The two
  // nested folders missing from the list, below "build" and below "node_modules", show that
  // neither parent was entered.
  EXPECT_EQ(found_in(t.path()),
            (std::vector<std::string>{"p/Node_Modules/node_modules:node_modules",
                                      "p/library/node_modules:node_modules",
                                      "p/node_modules:node_modules"}));
}

TEST(ProjectSearch, SkippedFoldersAreNeverRead) {
  TempDir t;
  for (const char* skipped : {".git", "Library", "Applications", ".config", ".Trash"}) {
    // The artefact lies two levels down, so entering a skipped folder would show up both as a
    // found artefact and as a higher dirs_scanned.
    dir(t / (std::string("p/") + skipped + "/x/node_modules"));
  }
  dir(t / "p/src");
  auto r = developer::find_artifacts({t.path()});
  EXPECT_TRUE(r.artifacts.empty());
  // The root, p and p/src: nothing inside the skipped folders was read.
  EXPECT_EQ(r.dirs_scanned, 3u);
}

TEST(ProjectSearch, ReadsFoldersToDepthFourAndFindsArtefactsAtDepthFive) {
  TempDir t;
  // With the root at depth 0, d is at depth 4 and is the last folder read. Its entry node_modules
  // is at depth 5 and is still recognised by name, but the one inside e, at depth 6, is out of
  // reach. A found artefact is not counted as a scanned folder.
  dir(t / "a/b/c/d/node_modules");
  dir(t / "a/b/c/d/e/node_modules");
  auto r = developer::find_artifacts({t.path()});
  ASSERT_EQ(r.artifacts.size(), 1u);
  EXPECT_EQ(r.artifacts[0].path, t / "a/b/c/d/node_modules");
  // root, a, b, c, d: e lies at depth 5 and is neither read nor counted.
  EXPECT_EQ(r.dirs_scanned, 5u);
}

TEST(ProjectSearch, SymbolicLinksBelowARootAreNotFollowed) {
  TempDir t;
  TempDir elsewhere;
  dir(elsewhere / "proj/node_modules");
  dir(t / "root/p");
  link(elsewhere / "proj", t / "root/linked");                       // a folder full of projects
  link(elsewhere / "proj/node_modules", t / "root/p/node_modules");  // a link with a rule's name
  // Following "linked" would add linked/node_modules, and judging the second link by name alone
  // would add p/node_modules. An empty result rules out both.
  EXPECT_TRUE(found_in(t / "root").empty());
  // A root that is itself a link to a folder is searched.
  link(elsewhere / "proj", t / "rootlink");
  auto r = developer::find_artifacts({t / "rootlink"}).artifacts;
  ASSERT_EQ(r.size(), 1u);
  // The path keeps the spelling of the root that was passed in and is not resolved to the folder
  // in elsewhere.
  EXPECT_EQ(r[0].path, t / "rootlink/node_modules");
}

TEST(ProjectSearch, AMarkerLinkedOutsideIsOnlyAMarker) {
  TempDir t;
  TempDir outside;
  // The helper makes the parents, so this "Cargo.toml" is a folder holding a file of 1 MiB. The
  // marker linked below therefore leads to a folder with far more data than the crate's own
  // target.
  file(outside / "Cargo.toml/huge.bin", 1 << 20);
  file(t / "crate/target/debug/app", 4096);
  link(outside / "Cargo.toml", t / "crate/Cargo.toml");
  auto list = developer::scan_dev_projects_blocking({t.path()});
  ASSERT_EQ(list.projects.size(), 1u);
  const auto& a = list.projects[0].artifacts.at(0);
  EXPECT_EQ(a.path, t / "crate/target");
  // The size must be that of target alone. It holds one file of 4096 bytes, so a total of
  // 1,048,576 or more would mean the linked folder had been measured too.
  EXPECT_EQ(a.size, cleanup::compute_dir_size_accurate(t / "crate/target"));
  EXPECT_LT(a.size, std::uint64_t{1} << 20);
  // A marker link that leads nowhere is no marker.
  TempDir dangling;
  // Here the name "Cargo.toml" exists as a link but its target does not, so "target" is left
  // without a marker and is not reported.
  dir(dangling / "crate/target");
  link(dangling / "gone", dangling / "crate/Cargo.toml");
  EXPECT_TRUE(found_in(dangling.path()).empty());
}

TEST(ProjectSearch, GroupsByProjectLargestFirstKeepingTheOrderMet) {
  TempDir t;
  // The sizes set the order of the projects: web holds 200,000 + 300,000 + 100,000 = 600,000
  // bytes, rust 500,000 and tiny none. No artefact of web is larger than rust's, so web comes
  // first only if its artefacts are summed.
  file(t / "web/node_modules/a.js", 200'000);
  file(t / "web/package.json");
  file(t / "web/dist/bundle.js", 300'000);
  file(t / "web/.next/cache.bin", 100'000);
  dir(t / "tiny/node_modules");  // empty: listed with size 0
  file(t / "rust/Cargo.toml");
  file(t / "rust/target/big.bin", 500'000);

  // A plain search of the same unchanged fixture gives the reference for the order met, since the
  // order in which a disk lists folders cannot be written down in advance.
  const auto met = developer::find_artifacts({t.path()}).artifacts;
  const auto list = developer::scan_dev_projects_blocking({t.path()});
  ASSERT_EQ(list.projects.size(), 3u);
  std::vector<std::string> names;
  for (const auto& p : list.projects) names.push_back(p.project_name);
  EXPECT_EQ(names, (std::vector<std::string>{"web", "rust", "tiny"}));

  const auto& web = list.projects[0];
  EXPECT_EQ(web.project_path, t / "web");
  std::vector<std::string> web_met;
  // Filtering by project leaves the order within web as the search met it. Artefacts of other
  // projects may lie between them in the full list.
  for (const auto& a : met) {
    if (a.project_path == web.project_path) web_met.push_back(a.path);
  }
  ASSERT_EQ(web.artifacts.size(), 3u);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < web.artifacts.size(); ++i) {
    // Only projects are sorted by size. Sorting the artefacts as well would break this index by
    // index comparison whenever the order met is not also the order by size.
    EXPECT_EQ(web.artifacts[i].path, web_met[i]) << "artefacts keep the order met";
    EXPECT_EQ(web.artifacts[i].size, cleanup::compute_dir_size_accurate(web.artifacts[i].path));
    sum += web.artifacts[i].size;
  }
  EXPECT_EQ(web.total_reclaimable, sum);
  EXPECT_EQ(list.projects[2].total_reclaimable, 0u);
  EXPECT_EQ(list.projects[2].artifacts.size(), 1u);
  // Two terms are enough, because the third project was just shown to add 0.
  EXPECT_EQ(list.total_reclaimable, web.total_reclaimable + list.projects[1].total_reclaimable);
}

TEST(ProjectSearch, RootsAreSearchedInTurnAndBadRootsAddNothing) {
  LogLines log;
  TempDir t;
  dir(t / "one/node_modules");
  dir(t / "two/x/node_modules");
  file(t / "plain.txt");
  // The six roots are a missing one, a good one, a file, another good one, the first again with a
  // trailing slash, and the parent of them all. The good ones must be searched in spite of the bad
  // ones between them.
  const auto list = developer::scan_dev_projects_blocking(
      {t / "missing", t / "one", t / "plain.txt", t / "two", t / "one/", t.path()});
  // Each artefact once, however many roots reach it; a root holding one
  // directly is its project, named by its last component.
  std::vector<std::string> got;
  // Joining path and name lets one sorted list check both, and a project listed twice would show
  // up as an extra entry.
  for (const auto& p : list.projects) got.push_back(p.project_path + "|" + p.project_name);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{t / "one|one", t / "two/x|x"}));
  // The number is that of the roots passed in, so bad and repeated ones are included.
  EXPECT_TRUE(log.has(
      "[brenvik_lib::developer][INFO] [dev_projects] scanning 6 root(s) for project artifacts"));
  EXPECT_TRUE(log.has("[WARN] [dev_projects] scan root does not exist: " + t / "missing"));
  EXPECT_TRUE(log.has("[WARN] [dev_projects] cannot read " + t / "plain.txt" +
                      ": Not a directory (os error 20)"));
  // one, two, two/x, then one/ again and the whole fixture (t, one, two, two/x).
  EXPECT_TRUE(log.has(
      "[dev_projects] BFS complete: scanned 8 dirs, found 2 artifact dirs across 2 projects"));
  // Folders read again are counted again: only four different folders were read (the fixture, one,
  // two and two/x), yet the count is 8.
  EXPECT_EQ(list.dirs_scanned, 8u);
}

TEST(ProjectSearch, ProjectNames) {
  // Trailing slashes and "." parts are ignored when the last component is taken. "/" and a path
  // ending in ".." have no name to give, so the whole path stands in for it.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/ann/web", "web"},     {"/home/ann/web/", "web"},
      {"/home/ann/./web/.", "web"}, {"/", "/"},
      {"/home/..", "/home/.."},     {"rel", "rel"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(developer::project_name_of(path), name) << path;
}

// Reads the arguments and runs the work in one expression on the calling thread, so the reader and
// the app handle outlive the work. An ArgError from bad arguments reaches the caller as an
// exception, since no dispatcher stands between to turn it into a reply.
lib::Reply call_command(json args) {
  lib::Payload payload = std::move(args);
  lib::ArgReader reader("scan_dev_projects", payload);
  lib::AppHandle app;
  return lib::commands::scan_dev_projects(reader, app)();
}

TEST(ScanDevProjectsCommand, EmptyRootsAndMissingArgument) {
  LogLines log;
  auto reply = call_command({{"scanPaths", json::array()}});
  ASSERT_TRUE(reply.ok);
  // Compared as text rather than as parsed JSON, so the order of the keys and the number format
  // are held too.
  EXPECT_EQ(reply.body, R"({"projects":[],"total_reclaimable":0,"dirs_scanned":0})");
  EXPECT_TRUE(log.has("[dev_projects] scanning 0 root(s) for project artifacts"));
  EXPECT_THROW(call_command(json::object()), lib::ArgError);
  // A single string is refused and not taken as a list of one.
  EXPECT_THROW(call_command({{"scanPaths", "/home"}}), lib::ArgError);
}

TEST(ScanDevProjectsCommand, AFixtureHomeEndToEnd) {
  TempDir home;
  file(home / "Projects/shop/package.json");
  file(home / "Projects/shop/node_modules/react/index.js", 50'000);
  file(home / "Projects/shop/dist/app.js", 20'000);
  file(home / "Code/crate/Cargo.toml");
  file(home / "Code/crate/target/release/app", 120'000);
  file(home / "Developer/tool/Tool.csproj");
  file(home / "Developer/tool/bin/Tool.dll", 8'000);
  file(home / "Developer/tool/obj/Tool.o", 8'000);
  // The byte 0xFF can never occur in UTF-8, so this project name cannot go into a JSON reply as it
  // stands. The folder is empty, yet it must still be listed.
  dir(home / "Developer/notes/\xff-draft/__pycache__");
  // This must not appear in the result: the artefact lies below a folder whose name starts with a
  // dot.
  file(home / "Desktop/.hidden/node_modules/x.js", 5'000);
  std::vector<std::string> roots;
  // Only Developer, Projects, Code and Desktop exist in the fixture. The other ten roots are
  // missing, and the reply must still be ok.
  for (const char* n : {"Developer", "Projects", "Code", "repos", "workspace", "src", "Sites",
                        "Desktop", "playground", "dev", "work", "coding", "github", "git"}) {
    roots.push_back(home / n);
  }
  auto reply = call_command({{"scanPaths", roots}});
  ASSERT_TRUE(reply.ok);
  // ordered_json keeps the keys as they were written. The plain json type sorts them by name,
  // which would make the checks on key order below meaningless.
  const auto j = nlohmann::ordered_json::parse(reply.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"projects", "total_reclaimable", "dirs_scanned"}));

  std::map<std::string, std::vector<std::string>> projects;
  std::uint64_t total = 0;
  // Starts at the largest value so that the first project passes the check on falling totals.
  std::uint64_t previous = UINT64_MAX;
  for (const auto& p : j["projects"]) {
    std::vector<std::string> pk;
    for (const auto& [k, v] : p.items()) pk.push_back(k);
    EXPECT_EQ(pk, (std::vector<std::string>{"project_path", "project_name", "artifacts",
                                            "total_reclaimable"}));
    EXPECT_LE(p["total_reclaimable"].get<std::uint64_t>(), previous) << "larger totals first";
    previous = p["total_reclaimable"];
    std::uint64_t sum = 0;
    for (const auto& a : p["artifacts"]) {
      std::vector<std::string> ak;
      for (const auto& [k, v] : a.items()) ak.push_back(k);
      EXPECT_EQ(ak, (std::vector<std::string>{"path", "artifact_type", "label", "size"}));
      // Grouping by name works because no two projects in this fixture share one.
      projects[p["project_name"]].push_back(a["artifact_type"]);
      sum += a["size"].get<std::uint64_t>();
    }
    EXPECT_EQ(p["total_reclaimable"], sum);
    total += sum;
  }
  // Within a project the order depends on how the folder was read, so the types are sorted before
  // they are compared.
  for (auto& [name, types] : projects) std::sort(types.begin(), types.end());
  // The invalid byte comes back as U+FFFD, the three bytes EF BF BD, while the rest of the name is
  // kept.
  EXPECT_EQ(projects, (std::map<std::string, std::vector<std::string>>{
                          {"shop", {"dist", "node_modules"}},
                          {"crate", {"target"}},
                          {"tool", {"dotnet_bin", "dotnet_obj"}},
                          {"\xEF\xBF\xBD-draft", {"pycache"}},
                      }));
  EXPECT_EQ(j["total_reclaimable"], total);
}

lib::Reply clean_command(const std::vector<std::string>& paths) {
  // With permanent false the items go to the Trash instead of being deleted, which the checks on
  // the Trash folder below depend on.
  lib::Payload payload = json{{"paths", paths}, {"permanent", false}};
  lib::ArgReader reader("clean_dev_items", payload);
  lib::AppHandle app;
  return lib::commands::clean_dev_items(reader, app)();
}

// Two projects whose names are not UTF-8 and read alike: each artefact is sent
// as path text, so the page can clean exactly the one it was shown.
TEST(ScanDevProjectsCommand, AnArtefactWhosePathIsNotUtf8IsFoundThenCleaned) {
  TempDir home;
  // With HOME in the fixture and XDG_DATA_HOME unset, the Trash is the one under .local/share of
  // the temporary home, where the test looks for the item.
  test_common::ScopedEnv home_env("HOME", home.path());
  test_common::ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);
  // The two names differ only in a last byte that is not valid UTF-8, so both read as "app"
  // followed by U+FFFD.
  const std::string odd = home / "Projects/app\xff", twin = home / "Projects/app\xfe";
  for (const auto& p : {odd, twin}) {
    file(p + "/package.json");
    file(p + "/node_modules/x.js", 30'000);
  }
  // Measured before the cleaning, because afterwards the folder is no longer there to measure.
  const std::uint64_t size = cleanup::compute_dir_size_accurate(odd + "/node_modules");

  auto reply = call_command({{"scanPaths", {platform::path_text(home / "Projects")}}});
  ASSERT_TRUE(reply.ok);
  const auto j = json::parse(reply.body);
  std::map<std::string, std::string> path_of;  // project path -> artefact path
  for (const auto& p : j["projects"]) {
    EXPECT_EQ(p["project_name"], "app\xEF\xBF\xBD") << "the name reads as text";
    // The map is keyed by project path, since the names are equal and would fold both projects
    // into one entry.
    path_of[p["project_path"]] = p["artifacts"].at(0)["path"];
  }
  const std::string sent = platform::path_text(odd + "/node_modules");
  EXPECT_EQ(path_of, (std::map<std::string, std::string>{
                         {platform::path_text(odd), sent},
                         {platform::path_text(twin), platform::path_text(twin + "/node_modules")},
                     }));

  // The lossy text of the name names neither folder; the path text names one.
  const std::string lossy = home / "Projects/app\xEF\xBF\xBD/node_modules";
  reply = clean_command({lossy, sent});
  ASSERT_TRUE(reply.ok) << reply.body;
  // The lossy path matches nothing on disk and is passed over: it adds neither to cleaned_count
  // nor to errors. Only the second path is counted, with the size measured before.
  EXPECT_EQ(json::parse(reply.body), json::parse(R"({"freed_bytes":)" + std::to_string(size) +
                                                 R"(,"cleaned_count":1,"errors":[]})"));
  EXPECT_FALSE(fs::exists(odd + "/node_modules"));
  EXPECT_TRUE(fs::exists(twin + "/node_modules/x.js"));
  EXPECT_TRUE(fs::exists(home / ".local/share/Trash/files/node_modules/x.js"));
  std::ifstream info(home / ".local/share/Trash/info/node_modules.trashinfo");
  std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
  // The Path entry of a trashinfo file is percent-encoded, so the byte 0xFF is written as %FF and
  // the original place can still be told from the twin's.
  EXPECT_NE(text.find("Path=" + home.path() + "/Projects/app%FF/node_modules\n"), std::string::npos)
      << text;

  // The whitelist judges the bytes: a text whose bytes climb out is refused.
  const std::string climbing = home /
                               "Projects/app\xEF\xBF\xBD"
                               "FE/\xEF\xBF\xBD"
                               "2E\xEF\xBF\xBD"
                               "2E/app\xEF\xBF\xBD"
                               "FE/node_modules";
  reply = clean_command({climbing});
  ASSERT_TRUE(reply.ok);
  // A refused path does not fail the command. The reply stays ok, and the refusal is an entry in
  // errors that quotes the text as it was sent.
  EXPECT_EQ(json::parse(reply.body)["errors"],
            json::array({climbing + ": blocked — not in safe dev cleanup whitelist"}));
  EXPECT_TRUE(fs::exists(twin + "/node_modules/x.js"));
}

}  // namespace
