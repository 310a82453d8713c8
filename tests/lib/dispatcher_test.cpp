/*
 * Drives command calls from name and arguments to the reply, partly through the real command table
 * with invoke_handler and partly through small tables given to dispatch. Replies come back through
 * a Responder, possibly on another thread, so each test collects them in a Replies object and
 * waits for a number of them before it looks. The table tests hold work back with a Gate or a
 * condition variable, which makes the order of replies certain without relying on timing. Their
 * row functions capture nothing and reach shared state through statics, which also outlive work
 * still running in the background.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cleanup/trash.hpp"
#include "common/scoped_env.hpp"
#include "common/temp_dir.hpp"
#include "lib/dispatcher.hpp"

namespace {

using lib::CommandCall;
using lib::Reply;

// Collects replies in the order they arrive.
struct Replies {
  // Guards got, since replies may be added from several threads at once.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Reply>> got;

  // The callback keeps a pointer to this object, so the object must outlive every responder that
  // may still send. The tag tells replies apart when several calls share one collector.
  lib::Responder responder(std::string tag) {
    return lib::Responder([this, tag](Reply r) {
      std::lock_guard g(m);
      got.emplace_back(tag, std::move(r));
      cv.notify_all();
    });
  }
  // Returns at once if enough replies are already there, and false after 10 seconds, so a lost
  // reply fails the test instead of hanging it. More than n replies also satisfy it, so a test
  // that cares about extra ones checks the size itself.
  bool wait_for(std::size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return got.size() >= n; });
  }
};

// Passing {} for args gives a JSON null, which will do for rows that never read their arguments.
CommandCall call(std::string name, nlohmann::json args, lib::Responder r) {
  return CommandCall{std::move(name), std::move(args), std::move(r)};
}

// Argument errors, read through the real table (stub bodies read their
// arguments like the real ones).
TEST(InvokeHandler, ArgumentErrors) {
  struct Case {
    const char* name;
    nlohmann::json args;
    std::string reply;
  };
  // Every error on this argument starts alike, so the cases below spell out only the part that
  // differs.
  const std::string del = "invalid args `paths` for command `delete_items`: ";
  // An array in place of the argument object reads as a missing key. For a u32, -1 is an invalid
  // value while 1.5 is an invalid type, so the two messages differ. The inner braces {{"k", 1}}
  // build a JSON object, reported as a map, whereas {1} builds a list whose element is at fault.
  const Case cases[] = {
      {"delete_items", nlohmann::json::object(),
       del + "command delete_items missing required key paths"},
      {"delete_items", nlohmann::json::array(),
       del + "command delete_items missing required key paths"},
      {"delete_items", {{"paths", nullptr}}, del + "invalid type: null, expected a sequence"},
      {"delete_items", {{"paths", "x"}}, del + "invalid type: string \"x\", expected a sequence"},
      {"delete_items", {{"paths", {1}}}, del + "invalid type: integer `1`, expected a string"},
      {"get_node_children",
       {{"scanRoot", "/a"}},
       "invalid args `nodePath` for command `get_node_children`: command get_node_children "
       "missing required key nodePath"},
      {"clean_items",
       {{"paths", nlohmann::json::array()}},
       "invalid args `permanent` for command `clean_items`: command clean_items missing required "
       "key permanent"},
      {"clean_items",
       {{"paths", nlohmann::json::array()}, {"permanent", "yes"}},
       "invalid args `permanent` for command `clean_items`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"scan_directory",
       {{"path", "/a"}, {"maxDepth", -1}},
       "invalid args `maxDepth` for command `scan_directory`: invalid value: integer `-1`, "
       "expected u32"},
      {"scan_directory",
       {{"path", "/a"}, {"maxDepth", 1.5}},
       "invalid args `maxDepth` for command `scan_directory`: invalid type: floating point "
       "`1.5`, expected u32"},
      {"scan_directory",
       {{"path", "/a"}, {"excludePaths", {{"k", 1}}}},
       "invalid args `excludePaths` for command `scan_directory`: invalid type: map, expected a "
       "sequence"},
  };
  for (const auto& c : cases) {
    Replies r;
    // True means only that the name was recognised. The argument error travels in the reply, with
    // ok set to false.
    ASSERT_TRUE(lib::invoke_handler(call(c.name, c.args, r.responder(c.name)), {}));
    ASSERT_TRUE(r.wait_for(1)) << c.name;
    EXPECT_FALSE(r.got[0].second.ok) << c.name;
    EXPECT_EQ(r.got[0].second.body, c.reply) << c.name << " " << c.args.dump();
  }
}

TEST(InvokeHandler, BytesPayloadIsAnArgumentError) {
  Replies r;
  // A payload holds either JSON or raw bytes. Bytes have no keys to look up, so they get a message
  // of their own instead of the one for a missing key.
  CommandCall c{"delete_items", std::vector<std::uint8_t>{1, 2}, r.responder("bytes")};
  ASSERT_TRUE(lib::invoke_handler(std::move(c), {}));
  ASSERT_TRUE(r.wait_for(1));
  EXPECT_EQ(r.got[0].second.body,
            "invalid args `paths` for command `delete_items`: command delete_items expected a "
            "value for key paths but the IPC call used a bytes payload");
}

TEST(InvokeHandler, UnknownNamesAreNotAnswered) {
  // Near misses of real names: another case, a trailing space or newline, a bare prefix, the empty
  // name, a changed last letter and a missing one. Matching must be exact over the whole length.
  for (const char* name : {"Delete_items", "delete_items ", "scan", "", "list_drives\n",
                           "scan_directorx", "get_os_versio"}) {
    Replies r;
    EXPECT_FALSE(lib::invoke_handler(call(name, nlohmann::json::object(), r.responder(name)), {}))
        << name;
    // For an unknown name the handler returns false and leaves the responder unused, so answering
    // is up to the caller, with the text from command_not_found.
    EXPECT_TRUE(r.got.empty());
  }
  EXPECT_EQ(lib::command_not_found("Delete_items"), "Command Delete_items not found");
}

// Every command runs for real with empty arguments, so it runs in a home of
// its own: empty_trash needs none and empties the Trash it finds there.
TEST(InvokeHandler, EveryCommandIsRecognisedAndAnsweredOnce) {
  test_common::TempDir home;
  // Writes relative to the temporary home and creates the folders on the way.
  const auto write = [&](const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(home / rel).parent_path());
    std::ofstream(home / rel) << text;
  };
  write(".local/share/Trash/files/keep.txt", "trashed");
  // An item in the Trash is a pair, the content under files and a record of the same name under
  // info, and both are needed for a complete item.
  write(".local/share/Trash/info/keep.txt.trashinfo",
        "[Trash Info]\nPath=" + home.path() + "/keep.txt\nDeletionDate=2026-01-02T03:04:05\n");
  // Files of the kinds that the cleaning commands deal with: documents, caches and project
  // artefacts. They must all survive, because no command is given a path to them.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"Documents/report.txt", "report"},
      {".cache/pip/wheel.whl", "wheel"},
      {"work/app/package.json", "{}"},
      {"work/app/node_modules/dep/index.js", "module"},
  };
  for (const auto& [rel, text] : kept) write(rel, text);
  // Set before the first command runs, so that each lookup of home, data or cache lands in the
  // fixture. These objects are declared after home and so are destroyed before the folder is
  // removed.
  test_common::ScopedEnv env_home("HOME", home.path());
  test_common::ScopedEnv env_data("XDG_DATA_HOME", home / ".local/share");
  test_common::ScopedEnv env_cache("XDG_CACHE_HOME", home / ".cache");

  // No volume: the trash folders of the runner's volumes, and of volumes other
  // tests mount meanwhile, are not this test's to empty.
  write(".mountinfo", "");
  cleanup::ScopedMountTable no_volumes(home / ".mountinfo");

  // A fixed number, so a command added to or dropped from the table has to be matched here.
  EXPECT_EQ(lib::command_table().size(), 22u);
  // Commands that need an argument answer with an argument error, and the others do their work.
  // Either way there must be exactly one reply.
  for (const auto& info : lib::command_table()) {
    Replies r;
    ASSERT_TRUE(lib::invoke_handler(
        call(std::string(info.name), nlohmann::json::object(), r.responder("x")), {}))
        << info.name;
    ASSERT_TRUE(r.wait_for(1)) << info.name;
    // wait_for returns as soon as the first reply is in, so this short pause gives a wrong second
    // one the chance to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(r.got.size(), 1u) << info.name;
  }
  // Exactly the Trash item went.
  EXPECT_FALSE(std::filesystem::exists(home / ".local/share/Trash/files/keep.txt"));
  // The record must go along with the content, or an entry without a file would be left behind.
  EXPECT_FALSE(std::filesystem::exists(home / ".local/share/Trash/info/keep.txt.trashinfo"));
  for (const auto& [rel, text] : kept) {
    std::ifstream in(home / rel);
    std::stringstream got;
    got << in.rdbuf();
    // Comparing the text, not just the presence, also catches a file that was emptied or
    // rewritten. A missing file reads as "" and fails as well.
    EXPECT_EQ(got.str(), text) << rel;
  }
}

TEST(InvokeHandler, NullOptionalArgumentCountsAsAbsent) {
  // scan_directory with a null maxDepth passes argument reading.
  Replies r;
  // The path does not exist, so the scan itself may well fail. The test looks only for the absence
  // of an argument error in the reply.
  ASSERT_TRUE(lib::invoke_handler(call("scan_directory",
                                       {{"path", "/nonexistent-brenvik"},
                                        {"maxDepth", nullptr},
                                        {"excludePaths", nullptr},
                                        {"scannerEngine", nullptr}},
                                       r.responder("scan")),
                                  {}));
  ASSERT_TRUE(r.wait_for(1));
  EXPECT_EQ(r.got[0].second.body.find("invalid args"), std::string::npos) << r.got[0].second.body;
}

// A table of test commands whose work the test controls.
struct Gate {
  // Must stay declared before opened, which takes its future from it while the members are
  // initialised in order. It can be set only once, as a second set_value throws.
  std::promise<void> open;
  // A shared future can be waited on by several works and stays ready once the gate is open, so a
  // late waiter passes straight through.
  std::shared_future<void> opened = open.get_future().share();
};

TEST(Dispatch, BackgroundRepliesInCompletionOrderAndNeverOnTheCallingThread) {
  static Gate slow_gate;
  static std::thread::id caller;
  static std::atomic<bool> ran_on_caller{false};
  // A background row returns a function: the outer lambda is the place to read arguments, and the
  // inner one is the work that must run on another thread. An immediate row returns its reply
  // directly.
  static const std::vector<lib::CommandSpec> table = {
      {"slow", lib::CommandKind::Background, nullptr,
       [](const lib::ArgReader&, lib::AppHandle&) {
         return std::function<Reply()>([] {
           if (std::this_thread::get_id() == caller) ran_on_caller = true;
           slow_gate.opened.wait();
           return Reply::value("slow");
         });
       },
       "Failed: "},
      {"fast", lib::CommandKind::Background, nullptr,
       [](const lib::ArgReader&, lib::AppHandle&) {
         return std::function<Reply()>([] {
           if (std::this_thread::get_id() == caller) ran_on_caller = true;
           return Reply::value("fast");
         });
       },
       "Failed: "},
      {"now", lib::CommandKind::Immediate,
       [](const lib::ArgReader&, lib::AppHandle&) { return Reply::value(true); }, nullptr, nullptr},
  };
  // Must be set before the first dispatch, because the works compare their own thread with it.
  caller = std::this_thread::get_id();
  Replies r;
  ASSERT_TRUE(lib::dispatch(table, call("slow", {}, r.responder("slow")), {}));
  ASSERT_TRUE(lib::dispatch(table, call("fast", {}, r.responder("fast")), {}));
  // "slow" was sent first but is held at the gate, so this first reply can only be "fast". Waiting
  // for it before "now" is sent settles the order of those two.
  ASSERT_TRUE(r.wait_for(1));
  // An immediate command answers while background work is still blocked.
  ASSERT_TRUE(lib::dispatch(table, call("now", {}, r.responder("now")), {}));
  ASSERT_TRUE(r.wait_for(2));
  // Opened only when two replies are in, which makes "slow" the last one: fast, now, slow.
  slow_gate.open.set_value();
  ASSERT_TRUE(r.wait_for(3));
  ASSERT_EQ(r.got.size(), 3u);
  EXPECT_EQ(r.got[0].first, "fast");
  // The body is JSON text, so a string value carries its quotes.
  EXPECT_EQ(r.got[0].second.body, "\"fast\"");
  EXPECT_EQ(r.got[1].first, "now");
  EXPECT_EQ(r.got[2].first, "slow");
  EXPECT_FALSE(ran_on_caller);
}

// An immediate row that may wait on a volume runs off the calling thread:
// while it is stuck, the next call (the same command too) is answered.
TEST(Dispatch, ImmediateRowsOffTheCallerHoldNoCallBehindThem) {
  static Gate stuck_gate;
  static std::thread::id caller;
  static std::atomic<bool> ran_on_caller{false};
  // The trailing true on the "stuck" row is what moves it off the calling thread. The "now" row
  // leaves it out and keeps the default.
  static const std::vector<lib::CommandSpec> table = {
      {"stuck", lib::CommandKind::Immediate,
       [](const lib::ArgReader& args, lib::AppHandle&) {
         if (std::this_thread::get_id() == caller) ran_on_caller = true;
         // The argument decides whether a call blocks, so the same command can be sent once stuck
         // and once free.
         if (args.boolean("wait")) stuck_gate.opened.wait();
         return Reply::value("stuck");
       },
       nullptr, nullptr, true},
      {"now", lib::CommandKind::Immediate,
       [](const lib::ArgReader&, lib::AppHandle&) { return Reply::value(true); }, nullptr, nullptr},
  };
  caller = std::this_thread::get_id();
  Replies r;
  ASSERT_TRUE(lib::dispatch(table, call("stuck", {{"wait", true}}, r.responder("stuck")), {}));
  ASSERT_TRUE(lib::dispatch(table, call("now", {}, r.responder("now")), {}));
  ASSERT_TRUE(lib::dispatch(table, call("stuck", {{"wait", false}}, r.responder("again")), {}));
  // These two replies are "now" and "again", in either order. Both must arrive while the first
  // call is still held, and if they had queued behind it this wait would time out.
  ASSERT_TRUE(r.wait_for(2));
  stuck_gate.open.set_value();
  ASSERT_TRUE(r.wait_for(3));
  // Only the last place is certain, since the gate was opened after the other two replies were in.
  EXPECT_EQ(r.got.back().first, "stuck");
  EXPECT_FALSE(ran_on_caller);
}

TEST(Dispatch, ExceptionsBecomeFailedReplies) {
  // Four ways for work to go wrong: an exception with a message, a thrown value that is no
  // exception, a result that cannot be written as JSON, and an ordinary error reply.
  static const std::vector<lib::CommandSpec> table = {
      {"boom", lib::CommandKind::Background, nullptr,
       [](const lib::ArgReader&, lib::AppHandle&) {
         return std::function<Reply()>([]() -> Reply { throw std::runtime_error("disk on fire"); });
       },
       "Failed: "},
      {"scan_boom", lib::CommandKind::Background, nullptr,
       [](const lib::ArgReader&, lib::AppHandle&) {
         // An int carries no message, so the reply ends after "task panicked". This row has
         // another prefix, which shows that the prefix comes from the row and is not fixed.
         return std::function<Reply()>([]() -> Reply { throw 42; });
       },
       "Scan failed: "},
      {"bad_json", lib::CommandKind::Background, nullptr,
       [](const lib::ArgReader&, lib::AppHandle&) {
         // A lone 0xFF is not valid UTF-8, so the JSON library throws when the value is written
         // out. That text is sent as the error without the row's "Failed: " prefix.
         return std::function<Reply()>([] { return Reply::value(std::string("\xff")); });
       },
       "Failed: "},
      {"err", lib::CommandKind::Background, nullptr,
       [](const lib::ArgReader&, lib::AppHandle&) {
         // An error that the work itself returns is passed on unchanged, with no prefix, because
         // nothing was thrown.
         return std::function<Reply()>([] { return Reply::error("HOME not set"); });
       },
       "Failed: "},
  };
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"boom", "Failed: task panicked with message \"disk on fire\""},
      {"scan_boom", "Scan failed: task panicked"},
      {"err", "HOME not set"},
      {"bad_json", "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF"},
  };
  for (const auto& c : cases) {
    Replies r;
    // Dispatch still returns true: the name was found, and the failure shows only in the reply.
    ASSERT_TRUE(lib::dispatch(table, call(c.name, {}, r.responder(c.name)), {}));
    ASSERT_TRUE(r.wait_for(1)) << c.name;
    EXPECT_FALSE(r.got[0].second.ok);
    EXPECT_EQ(r.got[0].second.body, c.reply);
  }
}

TEST(Dispatch, ManyBackgroundCommandsRunAtOnce) {
  // Eight blocked works must all be running before any is released: the
  // blocking pool grows instead of queueing them behind each other.
  static std::mutex m;
  static std::condition_variable cv;
  // Guarded by m and never lowered, so once it reaches 8 it holds for every waiter, including one
  // that wakes late.
  static int running = 0;
  static const std::vector<lib::CommandSpec> table = {
      {"wait", lib::CommandKind::Background, nullptr,
       [](const lib::ArgReader&, lib::AppHandle&) {
         return std::function<Reply()>([] {
           std::unique_lock l(m);
           ++running;
           cv.notify_all();
           // The wait gives up the lock, which lets the next work come in and count itself. With
           // only four threads, running would stop at 4 and these works would sit here until the
           // time limit and answer false.
           cv.wait_for(l, std::chrono::seconds(10), [] { return running >= 8; });
           return Reply::value(running >= 8);
         });
       },
       "Failed: "},
  };
  Replies r;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(lib::dispatch(table, call("wait", {}, r.responder("w")), {}));
  }
  ASSERT_TRUE(r.wait_for(8));
  // "true" from every work means that each one saw all eight started before it finished.
  for (const auto& [tag, reply] : r.got) EXPECT_EQ(reply.body, "true");
}

TEST(Responder, SendsOnlyOnce) {
  int sent = 0;
  lib::Responder r([&](Reply) { ++sent; });
  // A copy shares its sent state with the original, so whichever of them sends first uses up the
  // one reply for both.
  auto copy = r;
  r.send(Reply::null());
  copy.send(Reply::error("again"));
  // The second send is dropped without an exception. The count is read right after the calls, as
  // the callback runs within send.
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(copy.sent());
}

}  // namespace

namespace {

// The JSON library stores a number built from int64_t as signed and a non-negative number parsed
// from text as unsigned. The reader has to accept both kinds.
TEST(ArgReader, UnsignedFromSignedOrUnsignedJson) {
  const lib::Payload signed_args = nlohmann::json{{"maxDepth", std::int64_t{7}}};
  // 4294967295 is 2^32 - 1, the largest value a u32 can hold, so the upper end of the range is
  // covered as well.
  const lib::Payload unsigned_args = nlohmann::json::parse(R"({"maxDepth": 4294967295})");
  EXPECT_EQ(lib::ArgReader("scan_directory", signed_args).optional_u32("maxDepth"), 7u);
  EXPECT_EQ(lib::ArgReader("scan_directory", unsigned_args).optional_u32("maxDepth"), 4294967295u);
}

}  // namespace
