// Scans against FUSE volumes that stop answering: a root that answers statfs
// but no lookup, a tree that stops partway through a walk, cancel while a
// read is stuck, and the app scan with a dead mount in ~/Applications and a
// Library link into one. Every reply comes within 10 s (a bound on a hang,
// not a speed) and the next scan runs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cache/scan_cache.hpp"
#include "common/fuse_servers.hpp"
#include "common/log_lines.hpp"
#include "common/removal_fixture.hpp"
#include "common/temp_dir.hpp"
#include "lib/dispatcher.hpp"
#include "scanner/engines.hpp"
#include "uninstaller/app_scan.hpp"

namespace {

using namespace std::chrono_literals;
constexpr const char* kRole = "dead-volume-scans";
constexpr auto kBound = 10s;

#define SKIP_OUTSIDE_CHILD()                                                         \
  if (!removal_test::in_child(kRole)) {                                              \
    GTEST_SKIP() << "runs as the child of DeadVolumeScans.InAPrivateMountNamespace"; \
  }

// `work()` on a thread of its own; nullopt when it has not returned within
// the bound (the thread is then left to the server's teardown).
template <class Work>
auto within_bound(Work work) -> std::optional<decltype(work())> {
  using T = decltype(work());
  auto promise = std::make_shared<std::promise<T>>();
  auto done = promise->get_future();
  std::thread([promise, work = std::move(work)]() mutable { promise->set_value(work()); }).detach();
  if (done.wait_for(kBound) != std::future_status::ready) return std::nullopt;
  return done.get();
}

// Waits for a state, at most the bound.
bool eventually(const std::function<bool()>& state) {
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (!state()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A command's reply, nullopt when none came within the bound.
std::optional<lib::Reply> call(const std::string& name,
                               nlohmann::json args = nlohmann::json::object()) {
  auto promise = std::make_shared<std::promise<lib::Reply>>();
  auto reply = promise->get_future();
  lib::Responder responder([promise](lib::Reply r) { promise->set_value(std::move(r)); });
  if (!lib::invoke_handler(lib::CommandCall{name, std::move(args), responder}, {})) {
    return lib::Reply::error("command not recognised: " + name);
  }
  if (reply.wait_for(kBound) != std::future_status::ready) return std::nullopt;
  return reply.get();
}

std::optional<lib::Reply> scan(const std::string& path, const std::string& engine) {
  return call("scan_directory", {{"path", path}, {"scannerEngine", engine}});
}

struct Engine {
  const char* name;
  walk::EngineResult (*run)(const std::string&, std::uint32_t, const std::vector<std::string>&,
                            lib::EventSink*);
};
const Engine kEngines[] = {{"parallel", scanner::scan_with_parallel},
                           {"bulk", macos_walker::scan_with_bulk_attrs}};

// 20 folders of 5 files each.
void build_tree(const std::string& back) {
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 5; ++f) {
      removal_test::put(back + "/d" + std::to_string(d) + "/f" + std::to_string(f), "data");
    }
  }
}

// Requests a whole scan of a fresh mount of `back` costs with `engine`.
std::size_t requests_of_a_scan(const test_common::TempDir& t, const std::string& back,
                               const Engine& engine) {
  auto server = fuse_test::FuseServer::tree(t / "count", back);
  const auto before = server->answered();
  const auto r = engine.run(server->mount_point(), 64, {}, nullptr);
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.data->files_found, 100u);
  cache::detail::reset_for_testing();
  return server->answered() - before;
}

TEST(DeadVolumeScansInPrivateNamespace, ARootThatAnswersNoLookupIsRefused) {
  SKIP_OUTSIDE_CHILD();
  test_common::TempDir t;
  removal_test::put(t / "local/file", "x");
  std::unique_ptr<fuse_test::FuseServer> share;
  MOUNT_OR_LEAVE(share = fuse_test::FuseServer::statfs_only(t / "share"));
  for (const char* engine : {"parallel", "bulk-attrs"}) {
    SCOPED_TRACE(engine);
    const auto refused = scan(t / "share", engine);
    ASSERT_TRUE(refused.has_value()) << "no reply";
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->body,
              "Cannot scan " + t / "share" + ": the volume at " + t / "share" + " does not answer");
    const auto next = scan(t / "local", engine);
    ASSERT_TRUE(next.has_value()) << "no reply";
    EXPECT_TRUE(next->ok) << next->body;
  }
}

TEST(DeadVolumeScansInPrivateNamespace, AVolumeThatStopsMidWalkIsLeftOutAndNamed) {
  SKIP_OUTSIDE_CHILD();
  for (const auto& engine : kEngines) {
    SCOPED_TRACE(engine.name);
    test_common::TempDir t;
    build_tree(t / "back");
    std::size_t requests = 0;
    MOUNT_OR_LEAVE(requests = requests_of_a_scan(t, t / "back", engine));
    std::unique_ptr<fuse_test::FuseServer> server;
    MOUNT_OR_LEAVE(server = fuse_test::FuseServer::tree(t / "vol", t / "back"));
    server->stop_after(requests / 2);
    test_common::LogLines log;
    const auto r = within_bound([&] { return engine.run(t / "vol", 64, {}, nullptr); });
    ASSERT_TRUE(r.has_value()) << "no result";
    ASSERT_TRUE(r->ok()) << r->error;
    EXPECT_GT(server->held(), 0u);
    EXPECT_LT(r->data->files_found, 100u);
    EXPECT_TRUE(log.has(": the volume at " + t / "vol" + " does not answer"));
    cache::detail::reset_for_testing();
  }
}

TEST(DeadVolumeScansInPrivateNamespace, CancelWhileAReadIsStuckAndTheNextScanRuns) {
  SKIP_OUTSIDE_CHILD();
  for (const auto& engine : kEngines) {
    SCOPED_TRACE(engine.name);
    test_common::TempDir t;
    build_tree(t / "back");
    removal_test::put(t / "local/file", "x");
    std::size_t requests = 0;
    MOUNT_OR_LEAVE(requests = requests_of_a_scan(t, t / "back", engine));
    std::unique_ptr<fuse_test::FuseServer> server;
    MOUNT_OR_LEAVE(server = fuse_test::FuseServer::tree(t / "vol", t / "back"));
    server->stop_after(requests / 2);
    // The parallel engine as the page starts it (the scan lock included);
    // the bulk engine directly, since the command takes the parallel one for
    // a FUSE volume.
    const bool command = std::string(engine.name) == "parallel";
    auto scanned = std::async(std::launch::async, [&]() -> std::string {
      if (command) {
        const auto r = scan(t / "vol", "parallel");
        return r ? r->body : "no reply";
      }
      return engine.run(t / "vol", 64, {}, nullptr).error;
    });
    ASSERT_TRUE(eventually([&] { return server->held() > 0; }));
    const auto cancelled = call("cancel_scan");
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->body, "null");
    ASSERT_EQ(scanned.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(scanned.get(), "Scan cancelled");
    const auto next = scan(t / "local", "parallel");
    ASSERT_TRUE(next.has_value()) << "no reply";
    EXPECT_TRUE(next->ok) << next->body;
  }
}

// A local folder holding a mount that answers nothing at all: the walk
// leaves the mount alone (another volume) without waiting on it.
TEST(DeadVolumeScansInPrivateNamespace, ALocalRootHoldingADeadMountIsScanned) {
  SKIP_OUTSIDE_CHILD();
  test_common::TempDir t;
  removal_test::put(t / "local/a/file", "x");
  removal_test::put(t / "back/b/file", "x");
  std::unique_ptr<fuse_test::FuseServer> share;
  MOUNT_OR_LEAVE(share = fuse_test::FuseServer::tree(t / "local/share", t / "back"));
  share->stop_now();
  for (const auto& engine : kEngines) {
    SCOPED_TRACE(engine.name);
    const auto r = within_bound([&] { return engine.run(t / "local", 64, {}, nullptr); });
    ASSERT_TRUE(r.has_value()) << "no result";
    ASSERT_TRUE(r->ok()) << r->error;
    EXPECT_EQ(r->data->files_found, 1u);
    cache::detail::reset_for_testing();
  }
}

// ~/Applications/Bar.app is a dead mount; Link.app and a cache of Good's
// are links into another.
TEST(DeadVolumeScansInPrivateNamespace, TheAppScanRepliesPastDeadBundlesAndLinks) {
  SKIP_OUTSIDE_CHILD();
  test_common::TempDir t;
  const std::string home = t / "home";
  removal_test::put(t / "Applications/Good.app/Contents/Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                    "<key>CFBundleIdentifier</key><string>com.example.good</string>"
                    "<key>CFBundleName</key><string>Good</string></dict></plist>");
  removal_test::put(t / "Applications/Good.app/Contents/MacOS/good", std::string(5000, 'g'));
  removal_test::make_dirs(home + "/Library/Caches");
  std::unique_ptr<fuse_test::FuseServer> bar, elsewhere;
  MOUNT_OR_LEAVE(bar = fuse_test::FuseServer::statfs_only(home + "/Applications/Bar.app"));
  MOUNT_OR_LEAVE(elsewhere = fuse_test::FuseServer::statfs_only(t / "elsewhere"));
  removal_test::link_to(t / "elsewhere/Link.app", home + "/Applications/Link.app");
  removal_test::link_to(t / "elsewhere/cache", home + "/Library/Caches/com.example.good");
  const uninstaller::AppRoots roots{t / "Applications", t / "System/Applications", home};
  const auto r = within_bound([roots] { return uninstaller::scan_installed_apps_blocking(roots); });
  ASSERT_TRUE(r.has_value()) << "no reply";
  ASSERT_TRUE(r->apps.has_value()) << r->error;
  std::vector<std::string> names;
  for (const auto& a : r->apps->apps) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Good", "Bar"}));
  for (const auto& a : r->apps->apps) {
    if (a.name == "Bar") {
      EXPECT_EQ(a.app_size, 0u);
    } else {
      EXPECT_TRUE(a.associated_data.empty()) << a.name;
    }
  }
}

TEST(DeadVolumeScans, InAPrivateMountNamespace) {
  if (removal_test::in_child(kRole)) GTEST_SKIP() << "the child runs the cases";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system needs root";
  const int status = removal_test::run_child_test("DeadVolumeScansInPrivateNamespace.*", kRole,
                                                  fuse_test::private_mount_namespace);
  if (status == 77) GTEST_SKIP() << "no private mount namespace or FUSE mount here (see above)";
  EXPECT_EQ(status, 0) << "the child's cases failed (their output is above)";
}

}  // namespace
