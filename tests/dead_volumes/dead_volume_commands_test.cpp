// Commands against FUSE volumes that stop answering, sent the way the window
// sends them (the shell's command dispatch): a share that answers statfs and
// nothing else, mounted after the program started, and a tree that stops
// answering partway through a call. Every command replies within 10 s, a
// second command replies while the first waits on the volume, and what a
// reply says was done is what the disk shows. Each case runs in a child of
// its own, in a private mount namespace, as root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fuse_servers.hpp"
#include "common/removal_fixture.hpp"
#include "lib/dispatcher.hpp"
#include "platform/mount_watch.hpp"
#include "shell/command_thread.hpp"

namespace {

using fuse_test::FuseServer;
using Json = nlohmann::json;

constexpr const char* kRole = "dead-volume";
constexpr auto kBound = std::chrono::seconds(10);  // a bound on a hang, not a speed

// Waits for a state, at most 10 s.
bool eventually(const std::function<bool()>& state) {
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (!state()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The window's way of sending commands: one dispatch that takes every call.
// A dispatch left holding a call that never ended is not joined (it would
// wait for ever): it is left behind, as the volume's callers are, and the
// next call goes to a fresh one, so that one hang fails one case.
class Window {
 public:
  Window() : commands_(fresh()) {}
  ~Window() {
    if (!stuck_) delete commands_;
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  std::shared_future<lib::Reply> send(const std::string& name, Json args) {
    if (stuck_) {
      commands_ = fresh();
      stuck_ = false;
    }
    auto promise = std::make_shared<std::promise<lib::Reply>>();
    std::shared_future<lib::Reply> reply = promise->get_future().share();
    lib::Responder responder([promise](lib::Reply r) { promise->set_value(std::move(r)); });
    commands_->deliver(lib::CommandCall{name, std::move(args), responder});
    return reply;
  }

  // The reply within the bound; a failure (and nullopt) without one.
  std::optional<lib::Reply> reply(const std::shared_future<lib::Reply>& pending,
                                  const std::string& name) {
    if (pending.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << name << " gave no reply within 10 s";
      stuck_ = true;
      return std::nullopt;
    }
    return pending.get();
  }

  std::optional<lib::Reply> call(const std::string& name, Json args) {
    return reply(send(name, std::move(args)), name);
  }

  // Sends `name`; once it waits on `server` (or replied), list_drives must
  // reply; then `name` must.
  std::optional<lib::Reply> call_beside_list_drives(const std::string& name, Json args,
                                                    const FuseServer& server) {
    const auto held = server.held();
    auto pending = send(name, std::move(args));
    eventually([&] {
      return server.held() > held ||
             pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    const auto drives = call("list_drives", Json::object());
    EXPECT_TRUE(drives && drives->ok) << "list_drives while " << name << " is in flight";
    return reply(pending, name);
  }

 private:
  static shell::CommandThread* fresh() {
    return new shell::CommandThread(
        [](lib::CommandCall c, lib::AppHandle h) { return lib::invoke_handler(std::move(c), h); },
        {});
  }

  shell::CommandThread* commands_;
  bool stuck_ = false;
};

std::string mountinfo_of(const std::vector<const FuseServer*>& servers) {
  std::string table;
  for (const auto* s : servers) table += s->mountinfo_line() + "\n";
  return table;
}

// Ends the child: a failing case leaves at once (callers may still wait on
// volumes, and a dispatch may hold one), a passing one returns normally.
void leave_if_failed() {
  if (::testing::Test::HasFailure()) {
    fuse_test::abort_all();
    std::fflush(stdout);
    std::cerr.flush();
    ::_exit(1);
  }
}

#define SKIP_OUTSIDE_CHILD()                                                         \
  if (!removal_test::in_child(kRole)) {                                              \
    GTEST_SKIP() << "runs as the child of DeadVolume."                               \
                 << ::testing::UnitTest::GetInstance()->current_test_info()->name(); \
  }

template <class Make>
std::unique_ptr<FuseServer> mount_or_leave(Make make) {
  try {
    return make();
  } catch (const fuse_test::Unavailable& e) {
    std::cerr << e.what() << std::endl;
    fuse_test::abort_all();
    std::fflush(stdout);
    ::_exit(77);
  }
}

bool mentions(const std::string& body, const std::string& path) {
  return body.find(path + ":") != std::string::npos;
}

std::size_t entries_in(const std::string& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// ---- a share that answers statfs and no lookup, mounted after start ----

// A home with a local project, app and cache, a home trash holding a file
// and a link into the share, and shares mounted after the first commands:
// one beside the home, one in the pip cache, one as an application bundle.
struct QuietShare {
  removal_test::Fixture f;
  Window window;
  std::string net = f.root / "net";
  std::string pip = f.home + "/.cache/pip";
  std::unique_ptr<FuseServer> share, cached, bundle;
  std::string table = f.root / "table";

  QuietShare() {
    removal_test::put(pip + "/wheels/w.whl", "wheel");
    removal_test::put(f.home + "/proj/app/package.json", "{}");
    removal_test::put(f.home + "/proj/app/node_modules/left-pad/index.js", "1;");
    removal_test::put(f.home + "/Applications/Foo.app/Contents/Info.plist",
                      "<plist><dict><key>CFBundleName</key><string>Foo</string></dict></plist>");
    removal_test::put(f.home + "/doc", "doc");
    removal_test::put(f.trash() + "/files/item", "item");
    removal_test::put(f.trash() + "/info/item.trashinfo", "[Trash Info]\nPath=/item\n");
    removal_test::link_to(net + "/far", f.trash() + "/files/far");
    removal_test::put(f.trash() + "/info/far.trashinfo", "[Trash Info]\nPath=/far\n");
    removal_test::link_to(net + "/Bar.app", f.home + "/Applications/Link.app");
    removal_test::put(table, "");
    cleanup_table_ = std::make_unique<cleanup::ScopedMountTable>(table);
    // The program has started and looked at its volumes.
    EXPECT_TRUE(window.call("list_drives", Json::object()));
    EXPECT_TRUE(window.call("get_trash_size", Json::object()));
    share = mount_or_leave([&] { return FuseServer::statfs_only(net); });
    cached = mount_or_leave([&] { return FuseServer::statfs_only(pip + "/m"); });
    bundle =
        mount_or_leave([&] { return FuseServer::statfs_only(f.home + "/Applications/Bar.app"); });
    removal_test::put(table, mountinfo_of({share.get(), cached.get(), bundle.get()}));
  }
  ~QuietShare() {
    share.reset();
    cached.reset();
    bundle.reset();
  }

 private:
  std::unique_ptr<cleanup::ScopedMountTable> cleanup_table_;
};

TEST(DeadVolumeInPrivateNamespace, QuietShareMountedAfterStart) {
  SKIP_OUTSIDE_CHILD();
  QuietShare s;
  const std::string net = s.net, home = s.f.home;
  struct Case {
    const char* name;
    Json args;
    std::function<void(const lib::Reply&)> check;
  };
  const std::vector<Case> cases{
      {"delete_items",
       {{"paths", {net + "/x", home + "/doc"}}},
       [&](const lib::Reply& r) {
         EXPECT_FALSE(r.ok);
         EXPECT_TRUE(mentions(r.body, net + "/x")) << r.body;
         EXPECT_FALSE(mentions(r.body, home + "/doc")) << r.body;
         EXPECT_FALSE(removal_test::exists(home + "/doc")) << "the rest still moves";
       }},
      // The local part goes; the folder holding the share stays, and the
      // reply names the share.
      {"clean_items",
       {{"paths", {s.pip}}, {"permanent", true}},
       [&](const lib::Reply& r) {
         EXPECT_FALSE(removal_test::exists(s.pip + "/wheels")) << r.body;
         EXPECT_NE(r.body.find(s.pip + "/m"), std::string::npos) << r.body;
       }},
      {"clean_items",
       {{"paths", {s.pip}}, {"permanent", false}},
       [&](const lib::Reply& r) {
         EXPECT_TRUE(removal_test::exists(s.pip + "/m")) << r.body;
         EXPECT_NE(r.body.find(s.pip), std::string::npos) << r.body;
       }},
      {"get_trash_size", Json::object(),
       [&](const lib::Reply& r) {
         ASSERT_TRUE(r.ok) << r.body;
         EXPECT_EQ(Json::parse(r.body).value("item_count", 0u), entries_in(s.f.trash() + "/files"))
             << r.body;
       }},
      {"scan_dev_projects",
       {{"scanPaths", {home + "/proj", net}}},
       [&](const lib::Reply& r) {
         ASSERT_TRUE(r.ok) << r.body;
         EXPECT_NE(r.body.find("node_modules"), std::string::npos) << r.body;
       }},
      {"scan_installed_apps", Json::object(),
       [&](const lib::Reply& r) {
         ASSERT_TRUE(r.ok) << r.body;
         EXPECT_NE(r.body.find("Foo.app"), std::string::npos) << r.body;
       }},
      {"scan_directory",
       {{"path", net}, {"scannerEngine", "parallel"}},
       [&](const lib::Reply& r) { EXPECT_FALSE(r.ok) << "a root on a silent volume fails"; }},
      {"scan_directory",
       {{"path", s.f.root.path()}, {"scannerEngine", "parallel"}},
       [&](const lib::Reply& r) { EXPECT_TRUE(r.ok) << r.body; }},
      {"scan_directory",
       {{"path", s.f.root.path()}, {"scannerEngine", "bulk-attrs"}},
       [&](const lib::Reply& r) { EXPECT_TRUE(r.ok) << r.body; }},
      // Emptying removes the link into the share without reaching it.
      {"empty_trash", Json::object(),
       [&](const lib::Reply& r) {
         EXPECT_TRUE(r.ok) << r.body;
         EXPECT_FALSE(removal_test::exists(s.f.trash() + "/files/far"));
         EXPECT_FALSE(removal_test::exists(s.f.trash() + "/info/far.trashinfo"));
         EXPECT_EQ(entries_in(s.f.trash() + "/files"), 0u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    if (auto r = s.window.call_beside_list_drives(c.name, c.args, *s.share)) c.check(*r);
    // Any scan has ended: the next one may run.
    EXPECT_TRUE(s.window.call("cancel_scan", Json::object()));
  }
  leave_if_failed();
}

// ---- a tree that stops answering during a call ----

// The volume's folder as the disk holds it (read beside the volume, never
// through it), and the volume over it, mounted at `~/net` and holding the
// cache folder, so that the cache rows, a volume trash and the items all lie
// on it.
struct StoppingTree {
  removal_test::Fixture f;
  Window window;
  std::string back = f.root / "back";
  std::string vol = f.root / "net";
  std::string table = f.root / "table";
  std::unique_ptr<FuseServer> server;
  std::unique_ptr<cleanup::ScopedMountTable> scoped;

  explicit StoppingTree(bool cache_on_volume = false) {
    for (int i = 0; i < 10; ++i) {
      removal_test::put(back + "/docs/d" + std::to_string(i) + "/a", "alpha");
      removal_test::put(back + "/docs/d" + std::to_string(i) + "/sub/b", "beta");
    }
    for (int i = 0; i < 6; ++i) {
      removal_test::put(back + "/cache/pip/wheels/w" + std::to_string(i) + "/x.whl", "wheel");
    }
    removal_test::put(back + "/proj/app/package.json", "{}");
    removal_test::put(back + "/proj/app/node_modules/m/index.js", "1;");
    for (int i = 0; i < 6; ++i) {
      const std::string n = "t" + std::to_string(i);
      removal_test::put(back + "/.Trash-0/files/" + n + "/f", "trashed");
      removal_test::put(back + "/.Trash-0/info/" + n + ".trashinfo",
                        "[Trash Info]\nPath=" + vol + "/" + n + "\n");
    }
    ::chmod((back + "/.Trash-0").c_str(), 0700);
    if (cache_on_volume) f.set("XDG_CACHE_HOME", vol + "/cache");
    removal_test::put(table, "");
    scoped = std::make_unique<cleanup::ScopedMountTable>(table);
    EXPECT_TRUE(window.call("list_drives", Json::object()));
    server = mount_or_leave([&] { return FuseServer::tree(vol, back); });
    removal_test::put(table, mountinfo_of({server.get()}));
  }
  ~StoppingTree() { server.reset(); }
};

// What a delete_items reply of `paths` (below ~/net/docs) claims against
// the disk: a path the reply does not name moved whole into the volume's
// trash with its info file; a moved path the reply names is named as
// possibly moved.
void check_delete(const lib::Reply& r, const StoppingTree& t,
                  const std::vector<std::string>& names) {
  for (const auto& n : names) {
    const std::string path = t.vol + "/docs/" + n;
    const bool named = mentions(r.body, path);
    const bool in_place = removal_test::exists(t.back + "/docs/" + n);
    const bool trashed = removal_test::exists(t.back + "/.Trash-0/files/" + n);
    if (!named) {
      EXPECT_TRUE(!in_place && trashed) << path << " reported moved; " << r.body;
      EXPECT_TRUE(removal_test::exists(t.back + "/.Trash-0/info/" + n + ".trashinfo")) << path;
    }
    if (named && trashed) {
      EXPECT_TRUE(r.body.find("stopped answering") != std::string::npos ||
                  r.body.find("does not answer") != std::string::npos)
          << path << " was moved and named otherwise: " << r.body;
    }
  }
}

// What a clean reply claims against the disk: its count never exceeds what
// went, and every requested wheel folder the reply does not name went.
void check_clean(const lib::Reply& r, const StoppingTree& t, bool permanent) {
  if (!r.ok) return;
  const auto j = Json::parse(r.body);
  const bool gone = entries_in(t.back + "/cache/pip/wheels") == 0 ||
                    !removal_test::exists(t.back + "/cache/pip/wheels");
  const bool named = r.body.find(t.vol + "/cache/pip") != std::string::npos;
  if (j.value("cleaned_count", 0) > 0) {
    EXPECT_TRUE(gone) << "reported cleaned, still there: " << r.body;
    if (!permanent) {
      EXPECT_TRUE(removal_test::exists(t.back + "/.Trash-0/files/wheels")) << r.body;
    }
  }
  if (!gone || j.value("cleaned_count", 0) == 0) {
    EXPECT_TRUE(named || !j["errors"].empty()) << "left in part without a word: " << r.body;
  }
}

struct StoppingCase {
  const char* name;
  bool cache_on_volume;
  std::function<Json(const StoppingTree&)> args;
  std::function<void(const lib::Reply&, const StoppingTree&)> check;
};

std::vector<std::string> doc_names() {
  std::vector<std::string> n;
  for (int i = 0; i < 10; ++i) n.push_back("d" + std::to_string(i));
  return n;
}

const std::vector<StoppingCase>& stopping_cases() {
  static const std::vector<StoppingCase> cases{
      {"delete_items", false,
       [](const StoppingTree& t) {
         Json paths = Json::array();
         for (const auto& n : doc_names()) paths.push_back(t.vol + "/docs/" + n);
         return Json{{"paths", paths}};
       },
       [](const lib::Reply& r, const StoppingTree& t) { check_delete(r, t, doc_names()); }},
      {"clean_items", true,
       [](const StoppingTree& t) {
         return Json{{"paths", {t.vol + "/cache/pip/wheels"}}, {"permanent", true}};
       },
       [](const lib::Reply& r, const StoppingTree& t) { check_clean(r, t, true); }},
      {"clean_items", true,
       [](const StoppingTree& t) {
         return Json{{"paths", {t.vol + "/cache/pip/wheels"}}, {"permanent", false}};
       },
       [](const lib::Reply& r, const StoppingTree& t) { check_clean(r, t, false); }},
      {"get_trash_size", false, [](const StoppingTree&) { return Json::object(); },
       [](const lib::Reply& r, const StoppingTree& t) {
         if (!r.ok) return;
         EXPECT_LE(Json::parse(r.body).value("item_count", 0u),
                   entries_in(t.back + "/.Trash-0/files"))
             << r.body;
       }},
      {"empty_trash", false, [](const StoppingTree&) { return Json::object(); },
       [](const lib::Reply& r, const StoppingTree& t) {
         // A reply without an error emptied the volume's trash, or left it
         // whole (a volume that did not answer is skipped); emptied in part,
         // the reply says so.
         const auto left = entries_in(t.back + "/.Trash-0/files");
         const auto infos = entries_in(t.back + "/.Trash-0/info");
         if (r.ok) {
           EXPECT_TRUE(left + infos == 0 || (left == 6 && infos == 6))
               << left << " items and " << infos << " info files left; reply " << r.body;
         }
         EXPECT_GE(infos, left) << "an info file goes only after its item";
       }},
      {"scan_dev_projects", false,
       [](const StoppingTree& t) {
         return Json{{"scanPaths", {t.vol + "/proj"}}};
       },
       [](const lib::Reply&, const StoppingTree&) {}},
      {"scan_directory", false,
       [](const StoppingTree& t) {
         return Json{{"path", t.vol}, {"scannerEngine", "parallel"}};
       },
       [](const lib::Reply&, const StoppingTree&) {}},
      {"scan_directory", false,
       [](const StoppingTree& t) {
         return Json{{"path", t.f.home}, {"scannerEngine", "bulk-attrs"}};
       },
       [](const lib::Reply&, const StoppingTree&) {}},
      {"scan_installed_apps", false, [](const StoppingTree&) { return Json::object(); },
       [](const lib::Reply& r, const StoppingTree&) { EXPECT_TRUE(r.ok) << r.body; }},
  };
  return cases;
}

// Each command on a volume that answers all it asks (counting its
// requests), then stopping after none, a quarter, half and three quarters of
// that count: before the call, at its start and well into it.
TEST(DeadVolumeInPrivateNamespace, TreeStopsDuringACall) {
  SKIP_OUTSIDE_CHILD();
  for (const auto& c : stopping_cases()) {
    std::size_t full = 0;
    for (std::size_t run = 0; run < 5; ++run) {
      const std::size_t budget = run == 0 ? 0 : full * (run - 1) / 4;
      SCOPED_TRACE(std::string(c.name) + (run == 0
                                              ? std::string(" answered in full")
                                              : " stopping after " + std::to_string(budget) +
                                                    " of " + std::to_string(full) + " requests"));
      // A cache folder that lies on a volume dead before the call is the
      // documented limit (the desktop toolkit waits on it too): the clean
      // meets the volume stopping once the call has begun.
      if (c.cache_on_volume && run == 1) continue;
      StoppingTree t(c.cache_on_volume);
      if (std::string(c.name) == "scan_installed_apps") {
        removal_test::link_to(t.vol + "/docs/d0", t.f.home + "/Applications/Bar.app");
      }
      if (run > 0) t.server->stop_after(budget);
      const auto r = t.window.call_beside_list_drives(c.name, c.args(t), *t.server);
      if (run == 0) full = t.server->answered();
      if (r) c.check(*r, t);
      if (std::string(c.name) == "scan_directory") {
        // Cancelled or not, the scan has ended; the next one runs.
        EXPECT_TRUE(t.window.call("cancel_scan", Json::object()));
        const auto next = t.window.call("scan_directory", {{"path", t.f.outside}});
        EXPECT_TRUE(next && next->ok) << (next ? next->body : "");
      }
    }
  }
  leave_if_failed();
}

// A scan stuck on a volume ends on cancel_scan and frees the scan lock, with
// either engine, whether its root lies on the volume or above it.
TEST(DeadVolumeInPrivateNamespace, CancelEndsAStuckScan) {
  SKIP_OUTSIDE_CHILD();
  for (const char* engine : {"parallel", "bulk-attrs"}) {
    for (const bool root_on_volume : {true, false}) {
      SCOPED_TRACE(std::string(engine) + (root_on_volume ? " on the volume" : " above it"));
      StoppingTree t;
      t.server->stop_after(6);
      auto scan = t.window.send("scan_directory", {{"path", root_on_volume ? t.vol : t.f.home},
                                                   {"scannerEngine", engine}});
      eventually([&] {
        return t.server->held() > 0 ||
               scan.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
      EXPECT_TRUE(t.window.call("cancel_scan", Json::object()));
      t.window.reply(scan, "scan_directory");
      const auto next =
          t.window.call("scan_directory", {{"path", t.f.outside}, {"scannerEngine", engine}});
      ASSERT_TRUE(next);
      EXPECT_TRUE(next->ok) << next->body;
      leave_if_failed();
    }
  }
}

// ---- many new dead mounts ----

// 30 shares mounted after start and 20 commands at once: every command
// replies, and the threads left waiting on the shares stay within the gate's
// bound per volume.
TEST(DeadVolumeInPrivateNamespace, ManySharesAndCommandsAtOnce) {
  SKIP_OUTSIDE_CHILD();
  removal_test::Fixture f;
  Window window;
  const std::string table = f.root / "table";
  removal_test::put(table, "");
  cleanup::ScopedMountTable scoped(table);
  removal_test::put(f.home + "/proj/app/package.json", "{}");
  // Every pool the commands use is running before the count.
  for (const char* name : {"list_drives", "get_trash_size", "scan_installed_apps"}) {
    EXPECT_TRUE(window.call(name, Json::object()));
  }
  EXPECT_TRUE(window.call("scan_dev_projects", {{"scanPaths", {f.home + "/proj"}}}));
  EXPECT_TRUE(window.call("delete_items", {{"paths", {f.home + "/absent"}}}));

  std::vector<std::unique_ptr<FuseServer>> shares;
  std::vector<const FuseServer*> all;
  std::vector<std::string> points;
  for (int i = 0; i < 30; ++i) {
    points.push_back(f.home + "/proj/s" + std::to_string(i));
    shares.push_back(mount_or_leave([&] { return FuseServer::statfs_only(points.back()); }));
    all.push_back(shares.back().get());
  }
  removal_test::put(table, mountinfo_of(all));
  const std::size_t before = fuse_test::stuck_thread_count();
  // One probe and kStepWorkers workers per share may be stuck at once: far
  // from the eleven per share that askers piling up left.
  const std::size_t bound = before + all.size() * (1 + platform::kStepWorkers);

  // Twice: askers meeting shares already stuck start nothing more.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::pair<std::string, std::shared_future<lib::Reply>>> pending;
    for (std::size_t i = 0; i < 20; ++i) {
      const std::string p = points[(i + 20 * round) % points.size()];
      switch (i % 4) {
        case 0:
          pending.emplace_back("delete_items",
                               window.send("delete_items", {{"paths", {p + "/x"}}}));
          break;
        case 1:
          pending.emplace_back("get_trash_size", window.send("get_trash_size", Json::object()));
          break;
        case 2:
          pending.emplace_back(
              "scan_dev_projects",
              window.send("scan_dev_projects", {{"scanPaths", {f.home + "/proj"}}}));
          break;
        default:
          pending.emplace_back("list_drives", window.send("list_drives", Json::object()));
          break;
      }
    }
    for (auto& [name, reply] : pending) {
      SCOPED_TRACE(name + " of round " + std::to_string(round));
      window.reply(reply, name);
    }
    const std::size_t stuck = fuse_test::stuck_thread_count();
    EXPECT_LE(stuck, bound) << "round " << round << ": " << stuck << " threads wait, "
                            << fuse_test::thread_count() << " in all";
  }
  shares.clear();
  leave_if_failed();
}

// ---- the parents ----

void run_in_child(const std::string& name) {
  if (removal_test::in_child(kRole)) GTEST_SKIP() << "the child runs the case";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system needs root";
  const int status = removal_test::run_child_test("DeadVolumeInPrivateNamespace." + name, kRole,
                                                  fuse_test::private_mount_namespace);
  if (status == 77) GTEST_SKIP() << "no private mount namespace or FUSE mount here (see above)";
  EXPECT_EQ(status, 0) << "the child's case failed (its output is above)";
}

TEST(DeadVolume, QuietShareMountedAfterStart) {
  run_in_child("QuietShareMountedAfterStart");
}
TEST(DeadVolume, TreeStopsDuringACall) {
  run_in_child("TreeStopsDuringACall");
}
TEST(DeadVolume, CancelEndsAStuckScan) {
  run_in_child("CancelEndsAStuckScan");
}
TEST(DeadVolume, ManySharesAndCommandsAtOnce) {
  run_in_child("ManySharesAndCommandsAtOnce");
}

}  // namespace
