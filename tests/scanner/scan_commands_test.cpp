// The scan commands as the dispatcher calls them.
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "cache/scan_cache.hpp"
#include "lib/commands.hpp"
#include "lib/log.hpp"
#include "platform/path_text.hpp"
#include "scanner/fixture_tree.hpp"
#include "scanner/scan_command.hpp"
#include "walk/walk_rules.hpp"

namespace {

using fixture::allocated;
using fixture::make_dir;
using fixture::make_file;
using fixture::TempDir;
using nlohmann::json;

lib::Reply call(lib::Reply (*fn)(const lib::ArgReader&, lib::AppHandle&), const char* name,
                json args) {
  lib::Payload payload = std::move(args);
  lib::ArgReader reader(name, payload);
  lib::AppHandle app;
  return fn(reader, app);
}

lib::Reply scan(json args, lib::EventSink* sink = nullptr) {
  lib::Payload payload = std::move(args);
  lib::ArgReader reader("scan_directory", payload);
  lib::AppHandle app;
  app.events = sink;
  auto work = lib::commands::scan_directory(reader, app);
  return work();
}

class ScanCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    cache::detail::reset_for_testing();
    cache::scan_cancel_flag() = false;
    lib::log::install({lib::log::callback_target([this](const std::string& line, lib::log::Level) {
                        std::lock_guard g(m);
                        lines.push_back(line);
                      })},
                      lib::log::Level::Info);
    make_dir(t / "a");
    make_file(t / "a/f", 5000);
    make_dir(t / "a/b");
    make_dir(t / "a/b/c");
    make_dir(t / "a/b/c/d");
    make_file(t / "a/b/c/d/deep", 7000);
    make_file(t / "top", 100);
  }
  void TearDown() override {
    lib::log::uninstall();
    cache::set_clock_for_testing(nullptr);
    cache::detail::reset_for_testing();
  }
  bool logged(const std::string& text) {
    std::lock_guard g(m);
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TempDir t;
  std::mutex m;
  std::vector<std::string> lines;
};

TEST_F(ScanCommands, ScanRepliesWithTreeToDepthThreeLargeFilesAndHiddenSpace) {
  auto reply = scan({{"path", t.path()}});
  ASSERT_TRUE(reply.ok) << reply.body;
  auto j = json::parse(reply.body);
  EXPECT_EQ(j["tree"]["path"], t.path());
  EXPECT_EQ(j["tree"]["size"],
            allocated(t / "a/f") + allocated(t / "a/b/c/d/deep") + allocated(t / "top"));
  EXPECT_TRUE(j["large_files"].is_array());
  // A folder scanned on its own has no hidden space: the rest of the volume
  // does not lie inside it.
  EXPECT_EQ(j["hidden_space"], 0u);
  // Depth 3: a/b/c is there, without children.
  const auto& a = j["tree"]["children"][0];
  EXPECT_EQ(a["name"], "a");
  const auto& b = a["children"][0];
  EXPECT_EQ(b["name"], "b");
  const auto& c = b["children"][0];
  EXPECT_EQ(c["name"], "c");
  EXPECT_TRUE(c["children"].empty());
  EXPECT_EQ(c["size"], allocated(t / "a/b/c/d/deep"));
  EXPECT_TRUE(logged("[scan] using parallel engine for " + t.path()));
}

TEST_F(ScanCommands, EffectiveDepthAndEngine) {
  struct Case {
    json args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{{"path", t.path()}, {"maxDepth", 100u}}, {"depth=32, engine=parallel, exclude_paths=[]"}},
      {{{"path", t.path()}, {"maxDepth", 10u}, {"excludePaths", {"/x", "/y"}}},
       {"depth=10, engine=parallel, exclude_paths=[\"/x\", \"/y\"]"}},
      {{{"path", t.path()}, {"maxDepth", nullptr}, {"scannerEngine", "BULK-ATTRS"}},
       {"depth=64, engine=BULK-ATTRS", "[scan] using parallel engine for"}},
      {{{"path", t.path()}, {"scannerEngine", "bulk-attrs"}},
       {"[scan] using bulk-attrs engine for " + t.path()}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard g(m);
      lines.clear();
    }
    auto reply = scan(c.args);
    EXPECT_TRUE(reply.ok) << reply.body;
    for (const auto& l : c.lines) EXPECT_TRUE(logged(l)) << c.args.dump() << " / " << l;
  }
}

TEST_F(ScanCommands, ArgumentErrorsAreTheShellsTexts) {
  lib::Payload payload = json{{"path", 5}};
  lib::ArgReader reader("scan_directory", payload);
  lib::AppHandle app;
  EXPECT_THROW(lib::commands::scan_directory(reader, app), lib::ArgError);
}

TEST_F(ScanCommands, MissingRootRepliesWithTheReason) {
  auto reply = scan({{"path", t / "nope"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Cannot scan " + t / "nope" + ": No such file or directory (os error 2)");
}

TEST_F(ScanCommands, DefaultExcludesAndCancel) {
  auto ex = call(lib::commands::get_default_excludes, "get_default_excludes", json::object());
  EXPECT_EQ(
      ex.body,
      R"(["/System/Volumes/Data","/System/Volumes/Update/mnt1","/System/Volumes/Update/SFR/mnt1"])");
  auto c = call(lib::commands::cancel_scan, "cancel_scan", json::object());
  EXPECT_EQ(c.body, "null");
  EXPECT_TRUE(cache::scan_cancel_flag().load());
  // The next scan clears the flag and runs normally.
  EXPECT_TRUE(scan({{"path", t.path()}}).ok);
}

TEST_F(ScanCommands, CachedQueriesFindTheRootAsAPath) {
  auto cached = [&](const std::string& p) {
    return call(lib::commands::is_scan_cached, "is_scan_cached", {{"path", p}}).body;
  };
  EXPECT_EQ(cached(t.path()), "false");
  EXPECT_EQ(call(lib::commands::get_cached_scan, "get_cached_scan", {{"path", t.path()}}).body,
            "null");
  ASSERT_TRUE(scan({{"path", t.path()}}).ok);
  EXPECT_EQ(cached(t.path() + "/"), "true");
  auto again = call(lib::commands::get_cached_scan, "get_cached_scan", {{"path", t.path() + "/"}});
  auto j = json::parse(again.body);
  EXPECT_EQ(j["tree"]["path"], t.path());  // the scan's own root
  EXPECT_EQ(j["tree"]["size"], cache::find_valid(t.path())->total_size);
}

TEST_F(ScanCommands, EntriesExpireAfterNineHundredSeconds) {
  const auto base = std::chrono::steady_clock::now();
  auto offset = std::chrono::milliseconds(0);
  cache::set_clock_for_testing([&] { return base + offset; });
  ASSERT_TRUE(scan({{"path", t.path()}}).ok);
  auto children = [&] {
    return call(lib::commands::get_node_children, "get_node_children",
                {{"scanRoot", t.path()}, {"nodePath", t.path()}})
        .body;
  };
  offset = std::chrono::milliseconds(899'900);
  EXPECT_EQ(call(lib::commands::is_scan_cached, "is_scan_cached", {{"path", t.path()}}).body,
            "true");
  EXPECT_NE(children(), "null");
  offset = std::chrono::milliseconds(900'000);
  EXPECT_EQ(call(lib::commands::is_scan_cached, "is_scan_cached", {{"path", t.path()}}).body,
            "false");
  EXPECT_EQ(call(lib::commands::get_cached_scan, "get_cached_scan", {{"path", t.path()}}).body,
            "null");
  EXPECT_EQ(children(), "null");
  EXPECT_TRUE(logged("[get_node_children] cache expired for root=" + t.path() + " (age=900s)"));
}

TEST_F(ScanCommands, NodeChildren) {
  ASSERT_TRUE(scan({{"path", t.path()}}).ok);
  auto children = [&](const std::string& root, const std::string& node) {
    return call(lib::commands::get_node_children, "get_node_children",
                {{"scanRoot", root}, {"nodePath", node}})
        .body;
  };
  // The root's children, each with one level of its own.
  auto j = json::parse(children(t.path(), t.path()));
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["name"], "a");
  EXPECT_EQ(j[0]["children"][0]["name"], "b");
  EXPECT_TRUE(j[0]["children"][0]["children"].empty());
  // Deeper than the reply went.
  auto deep = json::parse(children(t.path(), t / "a/b/c"));
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0]["path"], t / "a/b/c/d");
  EXPECT_EQ(deep[0]["children"][0]["name"], "deep");
  // A file: an empty list.
  EXPECT_EQ(children(t.path(), t / "top"), "[]");
  // Outside the root, or through "..": refused without looking at the cache.
  for (const std::string& bad :
       {t.path() + "x", std::string("/etc"), t / "a/../../etc", t / "a/.."}) {
    EXPECT_EQ(children(t.path(), bad), "null") << bad;
    EXPECT_TRUE(logged("[get_node_children] path traversal blocked: " + bad)) << bad;
  }
  // No scan of that root.
  EXPECT_EQ(children(t / "a", t / "a"), "null");
  EXPECT_TRUE(logged("[get_node_children] cache miss for root=" + t / "a"));
}

// The page only knows path text: a root whose own name is not UTF-8 is
// scanned, cached and browsed by it, and its children keep their own paths.
TEST_F(ScanCommands, RootAndChildrenNamedByPathText) {
  const std::string raw_root = t / "r\xff";
  make_dir(raw_root);
  make_dir(raw_root + "/d\xfe");
  make_file(raw_root + "/d\xfe/x", 8192);
  make_dir(raw_root + "/d\xfd");
  make_file(raw_root + "/d\xfd/y", 16384);
  const std::string root = platform::path_text(raw_root);
  const auto reply = scan({{"path", root}});
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto tree = json::parse(reply.body)["tree"];
  EXPECT_EQ(tree["path"], root);
  EXPECT_EQ(tree["name"], "r\xEF\xBF\xBD");
  EXPECT_EQ(call(lib::commands::is_scan_cached, "is_scan_cached", {{"path", root}}).body, "true");
  for (const auto& [name, file] : {std::pair{"d\xfe", "x"}, std::pair{"d\xfd", "y"}}) {
    const std::string folder = platform::path_text(raw_root + "/" + name);
    const auto kids = json::parse(call(lib::commands::get_node_children, "get_node_children",
                                       {{"scanRoot", root}, {"nodePath", folder}})
                                      .body);
    ASSERT_EQ(kids.size(), 1u) << folder;
    EXPECT_EQ(kids[0]["name"], file);
    EXPECT_EQ(kids[0]["size"], allocated(raw_root + "/" + name + "/" + file));
  }
}

TEST(LiesWithin, ComponentWise) {
  struct Case {
    const char* root;
    const char* path;
    bool within;
  };
  const Case cases[] = {{"/a/b", "/a/b", true},    {"/a/b", "/a/b/", true},
                        {"/a/b", "/a//b/c", true}, {"/a/b", "/a/bc", false},
                        {"/a/b", "/a", false},     {"/", "/x", true},
                        {"/a/b/", "/a/b/c", true}, {"a", "/a", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(scanner::lies_within(c.root, c.path), c.within) << c.root << " " << c.path;
  }
}

}  // namespace

TEST(HiddenSpace, OnlyTheTopOfAVolumeHasHiddenSpace) {
  EXPECT_TRUE(scanner::is_volume_root("/"));
  EXPECT_TRUE(scanner::is_volume_root("/proc"));
  EXPECT_FALSE(scanner::is_volume_root("/usr/share"));
  EXPECT_FALSE(scanner::is_volume_root("/no/such/folder"));
  EXPECT_EQ(scanner::compute_hidden_space("/usr/share", 0), 0u);
  EXPECT_EQ(scanner::compute_hidden_space("/no/such/folder", 0), 0u);
  EXPECT_EQ(scanner::compute_hidden_space(std::string("/\0x", 3), 0), 0u);
  // The root volume has used blocks; a scanned total beyond them gives 0.
  EXPECT_GT(scanner::compute_hidden_space("/", 0), 0u);
  EXPECT_EQ(scanner::compute_hidden_space("/", UINT64_MAX), 0u);
}
