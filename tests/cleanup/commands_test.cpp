// The cleaners' commands through the program's dispatcher: their replies and
// their argument errors.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "cleaners_fixtures.hpp"
#include "lib/dispatcher.hpp"

namespace {

using cleaners_test::TempHome;
using cleaners_test::write_file;

// Sends one command through the dispatcher and waits for its reply on a future. The promise is
// shared with the responder, so a reply that comes after the wait has ended still finds a live
// promise. A second reply to the same call would make set_value throw.
lib::Reply invoke(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
  auto done = std::make_shared<std::promise<lib::Reply>>();
  auto reply = done->get_future();
  const bool known = lib::invoke_handler(
      lib::CommandCall{name, std::move(args),
                       lib::Responder([done](lib::Reply r) { done->set_value(std::move(r)); })},
      lib::AppHandle{});
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
  // return a reply.
  EXPECT_TRUE(known) << name;
  // The local pointer keeps the promise alive, so a responder dropped without an answer shows up
  // here as a timeout, not as a broken promise.
  if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return lib::Reply::error("no reply");
  }
  return reply.get();
}

// The Trash commands also look at every mounted volume, so they are tested
// on fixture volumes in trash_test.cpp, never through the real mount table.
TEST(CleanerCommands, RepliesOnAFreshHome) {
  TempHome h;
  struct Case {
    const char* name;
    nlohmann::json args;
    bool ok;
    std::string body;
  } cases[] = {
      {"scan_cleanable_items", {}, true, "{\"categories\":[],\"total_size\":0}"},
      {"scan_software_caches", {}, true, "{\"categories\":[],\"total_size\":0}"},
      {"scan_dev_caches", {}, true, "{\"items\":[],\"total_size\":0}"},
      {"clean_items",
       {{"paths", {"/etc"}}, {"permanent", false}},
       true,
       "{\"freed_bytes\":0,\"cleaned_count\":0,\"errors\":[\"/etc: blocked — not in safe cleanup "
       "whitelist\"]}"},
      {"clean_dev_items",
       {{"paths", nlohmann::json::array()}, {"permanent", true}},
       true,
       "{\"freed_bytes\":0,\"cleaned_count\":0,\"errors\":[]}"},
      {"clean_dev_items",
       {{"permanent", true}},
       false,
       "invalid args `paths` for command `clean_dev_items`: command clean_dev_items missing "
       "required key paths"},
      {"clean_items",
       {{"paths", {"/x"}}, {"permanent", 1}},
       false,
       "invalid args `permanent` for command `clean_items`: invalid type: integer `1`, expected a "
       "boolean"},
  };
  for (const auto& c : cases) {
    // Rows written with {} hold a JSON null, which becomes an empty object here so that the
    // command receives an argument object.
    const auto r = invoke(c.name, c.args.is_null() ? nlohmann::json::object() : c.args);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.body;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

TEST(CleanerCommands, HomeNotSetIsTheReply) {
  cleaners_test::ScopedEnv home("HOME", std::nullopt);
  for (const char* name : {"scan_cleanable_items", "scan_software_caches", "scan_dev_caches",
                           "get_trash_size", "empty_trash"}) {
    const auto r = invoke(name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.body, "HOME not set") << name;
  }
  // The arguments are complete and of the right types, so that an argument error cannot take the
  // place of the one about HOME.
  const auto r = invoke("clean_items", {{"paths", {"/x"}}, {"permanent", false}});
  EXPECT_EQ(r.body, "HOME not set");
}

}  // namespace
