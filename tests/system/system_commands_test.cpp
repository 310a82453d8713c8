/*
 * Calls the functions behind four system commands directly and checks the text of their replies.
 * The call helper gives a function an empty JSON object as its arguments and an AppHandle, whose
 * pointers lead to fakes on the test's stack or are left at their defaults. FakePaths decides
 * which log folder the command sees, and FakeOpener records what it was asked to open and can
 * answer with an error. On success the reply body is JSON text; on failure it is a plain message,
 * compared word for word.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "lib/commands.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

// Leaving log unset plays the case where the home folder is unknown; the other two lookups have no
// answer in these tests.
struct FakePaths : lib::PathResolver {
  std::optional<std::string> log;
  std::optional<std::string> home_dir() const override { return std::nullopt; }
  std::optional<std::string> log_dir() const override { return log; }
  std::optional<std::string> app_data_dir() const override { return std::nullopt; }
};

// The path is recorded before the answer is given, so opened also lists attempts that fail. An
// empty optional means the folder was opened.
struct FakeOpener : lib::Opener {
  std::optional<std::string> error;
  std::vector<std::string> opened;
  std::optional<std::string> open(const std::string& p) override {
    opened.push_back(p);
    return error;
  }
};

// The payload and the reader live in this frame until the body has returned, so the body may refer
// to them while it runs but must not keep them.
lib::Reply call(lib::Reply (*body)(const lib::ArgReader&, lib::AppHandle&), lib::AppHandle& app,
                const char* name) {
  lib::Payload payload = nlohmann::json::object();
  lib::ArgReader args(name, payload);
  return body(args, app);
}

TEST(OpenLogDir, CreatesTheFolderOnAFirstRunAndOpensIt) {
  TempDir t;
  FakePaths paths;
  paths.log = t / "state/brenvik/logs";
  FakeOpener opener;
  lib::AppHandle app{nullptr, &paths, &opener};
  const auto reply = call(lib::commands::open_log_dir, app, "open_log_dir");
  EXPECT_TRUE(reply.ok);
  // A command with no result still replies with valid JSON, the literal null.
  EXPECT_EQ(reply.body, "null");
  EXPECT_TRUE(fs::is_directory(*paths.log));
  EXPECT_EQ(opener.opened, std::vector<std::string>{*paths.log});
  // An existing folder is no error.
  EXPECT_TRUE(call(lib::commands::open_log_dir, app, "open_log_dir").ok);
}

TEST(OpenLogDir, Failures) {
  TempDir t;
  fixtures::write_file(t / "file", "x");
  struct Case {
    const char* label;
    std::optional<std::string> log;
    std::optional<std::string> open_error;
    bool with_opener;
    std::string reply;
  };
  // In the second case t / "file" is a regular file, so making a folder below it fails with
  // ENOTDIR, error 20. The last two cases have a usable log path and fail at the opening step,
  // once through the opener's own error and once because there is no opener.
  const Case cases[] = {
      {"no home folder", std::nullopt, std::nullopt, true,
       "Failed to get log dir: the home folder is unknown (HOME is not set)"},
      {"cannot create", t / "file/logs", std::nullopt, true,
       "Failed to create log dir: Not a directory (os error 20)"},
      {"no file manager", t / "logs", "no application handles folders", true,
       "Failed to open Finder: no application handles folders"},
      {"no opener at all", t / "logs", std::nullopt, false,
       "Failed to open Finder: no file manager is available"},
  };
  for (const auto& c : cases) {
    FakePaths paths;
    paths.log = c.log;
    FakeOpener opener;
    opener.error = c.open_error;
    lib::AppHandle app{nullptr, &paths, c.with_opener ? &opener : nullptr};
    const auto reply = call(lib::commands::open_log_dir, app, "open_log_dir");
    EXPECT_FALSE(reply.ok) << c.label;
    EXPECT_EQ(reply.body, c.reply) << c.label;
  }
}

TEST(FullDiskAccess, NoSuchPaneHere) {
  lib::AppHandle app;
  const auto reply =
      call(lib::commands::open_full_disk_access_settings, app, "open_full_disk_access_settings");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Failed to open Full Disk Access settings");
}

TEST(SystemCommands, RepliesAreJsonOfTheRightShape) {
  lib::AppHandle app;
  const auto os = call(lib::commands::get_os_version, app, "get_os_version");
  ASSERT_TRUE(os.ok);
  const auto os_json = nlohmann::json::parse(os.body);
  ASSERT_TRUE(os_json.is_string());
  EXPECT_FALSE(os_json.get<std::string>().empty());

  const auto drives = call(lib::commands::list_drives, app, "list_drives");
  ASSERT_TRUE(drives.ok);
  // The ordered type keeps the keys as the reply wrote them; plain nlohmann::json would sort them
  // by name, and the comparison below could not check their order.
  const auto rows = nlohmann::ordered_json::parse(drives.body);
  ASSERT_TRUE(rows.is_array());
  // The rows depend on the machine, so the keys are checked but not the values, and an empty list
  // passes.
  for (const auto& row : rows) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "mount_point", "total_bytes", "free_bytes",
                                              "used_bytes", "usage_percent", "fs_type",
                                              "is_removable", "is_network"}));
  }
}

}  // namespace
