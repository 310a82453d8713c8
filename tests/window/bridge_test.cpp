// The bridge's messages, plug-in names and grants, and the threads that carry
// calls and replies.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "context/app_context.hpp"
#include "lib/dispatcher.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/command_thread.hpp"
#include "shell/main_queue.hpp"
#include "shell/plugins.hpp"

namespace {

using nlohmann::json;

TEST(BridgeMessage, ParsesCallsAndRefusesTheRest) {
  const std::string token = "s3cret";
  struct Case {
    const char* text;
    const char* error;  // null: parses
    const char* cmd;
    const char* args;  // JSON of the parsed args
  };
  // A wrong token, a missing one and one that is not a string all get the same answer. Missing
  // args become an empty object, but an explicit null stays null. Each number in "bytes" must fit
  // a byte, so 256 is refused.
  const Case cases[] = {
      {R"({"token":"s3cret","cmd":"scan_directory","args":{"path":"/"}})", nullptr,
       "scan_directory", R"({"path":"/"})"},
      {R"({"token":"s3cret","cmd":"list_drives"})", nullptr, "list_drives", "{}"},
      {R"({"token":"s3cret","cmd":"delete_items","args":null})", nullptr, "delete_items", "null"},
      {R"({"token":"guess","cmd":"list_drives"})",
       "Commands are accepted only from the application's own page", nullptr, nullptr},
      {R"({"cmd":"list_drives"})", "Commands are accepted only from the application's own page",
       nullptr, nullptr},
      {R"({"token":1,"cmd":"list_drives"})",
       "Commands are accepted only from the application's own page", nullptr, nullptr},
      {R"({"token":"s3cret"})", "The command message has no command name", nullptr, nullptr},
      {R"({"token":"s3cret","cmd":""})", "The command message has no command name", nullptr,
       nullptr},
      {R"({"token":"s3cret","cmd":7})", "The command message has no command name", nullptr,
       nullptr},
      {R"(["s3cret","list_drives"])", "The command message is not valid", nullptr, nullptr},
      {"not json", "The command message is not valid", nullptr, nullptr},
      {R"({"token":"s3cret","cmd":"x","bytes":[1,256]})",
       "The command message's bytes are not bytes", nullptr, nullptr},
      {R"({"token":"s3cret","cmd":"x","bytes":"abc"})",
       "The command message's bytes are not a list", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto r = shell::parse_bridge_message(c.text, token);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
      EXPECT_EQ(std::get<std::string>(r), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<shell::BridgeCall>(r)) << c.text;
    const auto& call = std::get<shell::BridgeCall>(r);
    EXPECT_EQ(call.cmd, c.cmd);
    // The arguments are a variant too, either JSON or raw bytes. Comparing parsed JSON leaves
    // spacing and key order out of it.
    ASSERT_TRUE(std::holds_alternative<json>(call.args)) << c.text;
    EXPECT_EQ(std::get<json>(call.args), json::parse(c.args)) << c.text;
  }
}

// Deep nesting is refused before anything copies the arguments, strings that
// merely hold brackets are not nesting, and the limit itself still parses.
TEST(BridgeMessage, DeepNestingIsRefusedWithAnError) {
  // nested(3) gives "[[[0]]]"; an empty leaf leaves only the brackets.
  const auto nested = [](std::size_t levels, const std::string& leaf = "0") {
    return std::string(levels, '[') + leaf + std::string(levels, ']');
  };
  const auto message = [](const std::string& args) {
    return R"({"token":"t","cmd":"x","args":)" + args + "}";
  };
  const std::string refused = "The command message is nested more than 64 levels deep";
  // The message object counts as one of the 64 levels, so 63 arrays pass and 64 do not. The second
  // case is cut down to a million opening brackets that are never closed, and it must still be
  // refused for its depth and not for its syntax. In the last case an escaped quote comes before
  // the brackets, so a scan that took it for the end of the string would count them.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {message(nested(1'000'000)), false},
      {message(nested(1'000'000, "").substr(0, 1'000'000)), false},
      {message(nested(64)), false},  // the message object is one level too
      {message(nested(63)), true},
      {message("\"" + std::string(100'000, '[') + "\""), true},
      {message(R"({"a":"\"[[[[","b":[1]})"), true},
  };
  for (const auto& c : cases) {
    const auto r = shell::parse_bridge_message(c.text, "t");
    EXPECT_EQ(std::holds_alternative<shell::BridgeCall>(r), c.ok) << c.text.substr(0, 80);
    // A failed EXPECT does not stop the loop, so the kind is tested again before std::get, which
    // would throw on the other one.
    if (!c.ok && std::holds_alternative<std::string>(r)) {
      EXPECT_EQ(std::get<std::string>(r), refused);
    }
  }
}

TEST(BridgeMessage, BytesPayloadStaysBytes) {
  const auto r = shell::parse_bridge_message(R"({"token":"t","cmd":"x","bytes":[0,7,255]})", "t");
  const auto& call = std::get<shell::BridgeCall>(r);
  // With "bytes" in the message the arguments arrive as a byte vector and not as a JSON list.
  // get_if gives null for the other kind, hence the assertion before the pointer is used.
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.args);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0, 7, 255}));
}

TEST(BridgeMessage, PluginNames) {
  struct Case {
    const char* cmd;
    const char* module;  // null: not a plug-in call
    const char* command;
  };
  // The prefix is case-sensitive, and there must be text on both sides of the bar. Anything else
  // gives no result, just as a plain command name does.
  const Case cases[] = {
      {"plugin:dialog|open", "dialog", "open"},
      {"plugin:opener|reveal_item_in_dir", "opener", "reveal_item_in_dir"},
      {"plugin:|open", nullptr, nullptr},
      {"plugin:dialog|", nullptr, nullptr},
      {"plugin:dialog", nullptr, nullptr},
      {"Plugin:dialog|open", nullptr, nullptr},
      {"list_drives", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto n = shell::split_plugin_name(c.cmd);
    if (!c.module) {
      EXPECT_FALSE(n) << c.cmd;
      continue;
    }
    ASSERT_TRUE(n) << c.cmd;
    EXPECT_EQ(n->module, c.module);
    EXPECT_EQ(n->command, c.command);
  }
}

TEST(BridgeScript, CarriesTheTokenAndNoPlaceholder) {
  const auto token = shell::make_bridge_token();
  EXPECT_EQ(token.size(), 32u);
  // Two calls in a row must differ, so a fixed token would fail here.
  EXPECT_NE(token, shell::make_bridge_token());
  const auto s = shell::bridge_script(token);
  EXPECT_NE(s.find("\"" + token + "\""), std::string::npos);
  // This refuses every percent sign, so the script cannot use one for anything else, such as a
  // remainder.
  EXPECT_EQ(s.find('%'), std::string::npos);
  EXPECT_NE(s.find("messageHandlers.brenvik"), std::string::npos);
}

TEST(BridgeScript, EventNamesAreQuoted) {
  // The name ends up inside a script string, so its quote must be escaped or it would end that
  // string early; "</script>" passes unchanged and is only split here between two literals. The
  // payload goes in as an object, not as quoted text. The && makes the script do nothing when the
  // page has no dispatch function yet.
  EXPECT_EQ(shell::event_script("a\"b</script>", R"({"n":1})"),
            "window.__BRENVIK_DISPATCH__ && window.__BRENVIK_DISPATCH__({event:\"a\\\"b</"
            "script>\",payload:{\"n\":1}});");
}

// Every shell command the page uses must be admitted by the context's grants,
// and what the page may not do must stay refused.
TEST(Grants, ShellCommandsMapOntoTheGrants) {
  const assets::EmbeddedAssets empty{{}, {}};
  const auto ctx = lib::build_app_context(empty);
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(shell::app_module());
  plugins.push_back(shell::event_module());
  plugins.push_back(shell::path_module());
  plugins.push_back(shell::window_module());
  plugins.push_back(shell::log_plugin({}));
  plugins.push_back(shell::opener_plugin());
  plugins.push_back(shell::dialog_plugin());
  plugins.push_back(shell::process_plugin());
  plugins.push_back(shell::updater_plugin());
  // Throws when a module is missing, so a mistyped name in the table fails the test with that name
  // in the message.
  auto find = [&](const std::string& name) -> shell::Plugin& {
    for (auto& p : plugins) {
      if (p->name() == name) return *p;
    }
    throw std::runtime_error("no plugin " + name);
  };
  struct Case {
    const char* module;
    const char* command;
    bool granted;
  };
  // The refused rows belong to modules that are present, so the refusal has to come from the
  // grants and not from an unknown module.
  const Case cases[] = {
      {"window", "show", true},
      {"app", "version", true},
      {"path", "home_dir", true},
      {"path", "resolve_directory", true},
      {"event", "listen", true},
      {"event", "unlisten", true},
      {"log", "log", true},
      {"dialog", "open", true},
      {"dialog", "ask", true},
      {"dialog", "confirm", true},
      {"dialog", "message", true},
      {"opener", "open_url", true},
      {"opener", "reveal_item_in_dir", true},
      {"process", "restart", true},
      {"updater", "check", true},
      {"updater", "download_and_install", true},
      {"process", "exit", false},
      {"window", "close", false},
      {"window", "set_title", false},
      {"opener", "open_path", false},
  };
  for (const auto& c : cases) {
    // The permission name comes from the module itself, so this checks the module's mapping and
    // the context's grants together; if the two disagree on a name, a row that should be granted
    // fails.
    const auto perm = find(c.module).permission(c.command);
    EXPECT_EQ(lib::is_granted(ctx, perm, "main", true), c.granted) << perm;
    // A page that is not ours gets nothing, and no other window does.
    EXPECT_FALSE(lib::is_granted(ctx, perm, "main", false)) << perm;
    EXPECT_FALSE(lib::is_granted(ctx, perm, "other", true)) << perm;
  }
}

// Runs the default main context until `done` or a time limit.
void pump_until(const std::function<bool()>& done) {
  // The steady clock keeps a change of the system time from moving the limit. Reaching the limit
  // is not reported, so a caller must check its condition again afterwards.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) {
    // FALSE keeps the call from blocking: with nothing queued it would otherwise wait inside GLib,
    // and the time limit would never be looked at.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TEST(MainQueue, KeepsOrderAcrossThreadsAndNeverRunsInline) {
  std::mutex m;
  std::vector<std::string> ran;
  // Each closure holds its own copy of the text but refers to m and ran, so both must live until
  // the queue has run it.
  auto record = [&](std::string s) {
    return [&, s] {
      std::lock_guard g(m);
      ran.push_back(s);
    };
  };
  // Posted from the main thread itself, where running the closure at once would be easiest. It
  // must still wait for the main context to turn.
  shell::post_to_main(record("main-1"));
  {
    std::lock_guard g(m);
    EXPECT_TRUE(ran.empty());  // not run inside post
  }
  // The thread is joined before "main-2" is posted, so the order of posting is certain: main-1, w0
  // to w49, main-2, which makes 52.
  std::thread([&] {
    for (int i = 0; i < 50; ++i) shell::post_to_main(record("w" + std::to_string(i)));
  }).join();
  shell::post_to_main(record("main-2"));
  pump_until([&] {
    // Held only while the size is read. The queued closures take the same mutex on this thread, so
    // holding it while the context runs would lock up.
    std::lock_guard g(m);
    return ran.size() == 52;
  });
  // Stops the test here after a timeout, as the lines below index all 52 entries.
  ASSERT_EQ(ran.size(), 52u);
  EXPECT_EQ(ran.front(), "main-1");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[1 + i], "w" + std::to_string(i));
  EXPECT_EQ(ran.back(), "main-2");
}

TEST(CommandThread, DeliversOffTheCallerInOrderAndAnswersUnknownNames) {
  // Declared before the command thread and so destroyed after it, because its handler refers to
  // these three.
  std::mutex m;
  std::vector<std::string> seen;
  std::set<std::thread::id> threads;
  shell::CommandThread commands(
      [&](lib::CommandCall call, lib::AppHandle) {
        {
          // The handler runs on another thread than the test, so what it records is guarded. The
          // block ends before the reply is sent or the exception leaves.
          std::lock_guard g(m);
          seen.push_back(call.name);
          threads.insert(std::this_thread::get_id());
        }
        // The handler can end in three ways. An exception becomes a "Failed: " reply with its
        // text, false becomes the reply for an unknown command, and true means the handler has
        // answered by itself.
        if (call.name == "boom") throw std::runtime_error("exploded");
        if (call.name.rfind("known", 0) != 0) return false;
        call.responder.send(lib::Reply::null());
        return true;
      },
      {});
  // One promise for each call, filled by index. A promise takes a value only once, so a second
  // answer to the same call would throw.
  std::vector<std::promise<lib::Reply>> replies(4);
  // "known-2" comes after "boom" to show that the thread still works after a handler has thrown.
  const char* names[] = {"known-1", "missing", "boom", "known-2"};
  for (int i = 0; i < 4; ++i) {
    commands.deliver(lib::CommandCall{
        names[i], json::object(),
        lib::Responder([&replies, i](lib::Reply r) { replies[i].set_value(std::move(r)); })});
  }
  std::vector<lib::Reply> got;
  // get() waits for each reply in turn, so once the loop is done the handler has seen all four
  // calls.
  for (auto& p : replies) got.push_back(p.get_future().get());
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[1].body, lib::command_not_found("missing"));
  EXPECT_FALSE(got[1].ok);
  EXPECT_EQ(got[2].body, "Failed: exploded");
  EXPECT_TRUE(got[3].ok);
  std::lock_guard g(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"known-1", "missing", "boom", "known-2"}));
  // A single id means that one thread ran every call. The assertion also makes sure there is an
  // element for begin() to point at.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

}  // namespace
