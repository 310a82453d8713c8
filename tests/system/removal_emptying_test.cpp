// Emptying that must finish: trees deeper than any path can name, and Go's
// module cache, which Go leaves read-only on purpose. Through the command
// table in a temporary HOME.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/removal_fixture.hpp"

namespace {

using removal_test::exists;
using removal_test::Fixture;
using removal_test::put;

// Five thousand nested folders need at least a slash and a one-byte name per level, so a full path
// to the bottom takes 10,000 bytes or more, well past Linux's PATH_MAX of 4096. A removal that
// hands whole paths to the kernel cannot reach the leaf.
constexpr int kDepth = 5000;

// Both filesystem calls take an error code, so a missing or unreadable folder gives false instead
// of throwing. A true result therefore proves that the folder is still there as well as empty.
bool is_empty_dir(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec) && std::filesystem::is_empty(p, ec);
}

TEST(RemovalEmptying, ATreeDeeperThanAnyPathLeavesTheTrashEmpty) {
  Fixture f;
  removal_test::make_chain(f.trash() + "/files/deep", kDepth, "leaf");
  // The chain gets a matching info file, so the two checks at the end cover both halves of a trash
  // entry.
  put(f.trash() + "/info/deep.trashinfo", "[Trash Info]\nPath=/deep\n");
  const auto reply = removal_test::call("empty_trash", nlohmann::json::object());
  EXPECT_TRUE(reply.ok) << reply.body;
  EXPECT_TRUE(is_empty_dir(f.trash() + "/files"));
  EXPECT_TRUE(is_empty_dir(f.trash() + "/info"));
}

TEST(RemovalEmptying, APermanentCleanOfATreeDeeperThanAnyPathEmptiesIt) {
  Fixture f;
  const std::string deep = f.home + "/.cache/pip/deep";
  removal_test::make_chain(deep, kDepth, "leaf");
  const auto reply = removal_test::call("clean_items", {{"paths", {deep}}, {"permanent", true}});
  // This is an ASSERT because parsing a reply that is not JSON would throw and hide the message in
  // the body.
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto j = nlohmann::json::parse(reply.body);
  EXPECT_EQ(j["cleaned_count"], 1) << reply.body;
  EXPECT_TRUE(j["errors"].empty()) << reply.body;
  EXPECT_GT(j["freed_bytes"].get<std::uint64_t>(), 0u) << reply.body;
  // The folder cleaned stays, empty.
  EXPECT_TRUE(is_empty_dir(deep));
}

// ~/go/pkg/mod as Go leaves it: folders 0555, files 0444.
std::string make_module_cache(const std::string& home) {
  const std::string mod = home + "/go/pkg/mod";
  const std::string module = mod + "/example.com/tool@v1.2.3";
  put(module + "/go.mod", "module example.com/tool\n");
  put(module + "/cmd/main.go", "package main\n");
  put(mod + "/cache/download/example.com/tool/@v/v1.2.3.zip", "zip");
  // The iterator yields a folder before its contents, so the list read backwards has children
  // ahead of parents. It does not yield its starting folder, so mod keeps its own mode and just
  // the tree below it turns read-only.
  std::vector<std::string> dirs;
  for (const auto& e : std::filesystem::recursive_directory_iterator(mod)) {
    if (e.is_directory()) {
      dirs.push_back(e.path().string());
    } else {
      ::chmod(e.path().c_str(), 0444);
    }
  }
  // Deepest first, so each folder is still writable while its children change.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ::chmod(it->c_str(), 0555);
  return mod;
}

constexpr const char* kNobodyRole = "nobody";

// Runs as the user nobody when the test runs as root (who is never denied).
TEST(RemovalEmptyingAsOwner, AReadOnlyModuleCacheGoesAndEmpties) {
  if (::geteuid() == 0 && !removal_test::in_child(kNobodyRole)) {
    GTEST_SKIP() << "as root it runs as the child of RemovalEmptying.AReadOnlyModuleCacheAsNobody";
  }
  {
    // Each half has its own Fixture and a freshly built cache, because the first half moves the
    // cache away and empties the trash.
    Fixture f;
    const std::string mod = make_module_cache(f.home);
    const auto moved = removal_test::call("clean_items", {{"paths", {mod}}, {"permanent", false}});
    ASSERT_TRUE(moved.ok) << moved.body;
    EXPECT_EQ(nlohmann::json::parse(moved.body)["cleaned_count"], 1) << moved.body;
    EXPECT_FALSE(exists(mod));
    // Without this ASSERT, an item that went missing during the move would let the emptying checks
    // below pass with nothing to empty.
    ASSERT_TRUE(exists(f.trash() + "/files/mod"));
    const auto emptied = removal_test::call("empty_trash", nlohmann::json::object());
    EXPECT_TRUE(emptied.ok) << emptied.body;
    EXPECT_TRUE(is_empty_dir(f.trash() + "/files"));
    EXPECT_TRUE(is_empty_dir(f.trash() + "/info"));
  }
  {
    Fixture f;
    const std::string mod = make_module_cache(f.home);
    const auto cleaned = removal_test::call("clean_items", {{"paths", {mod}}, {"permanent", true}});
    ASSERT_TRUE(cleaned.ok) << cleaned.body;
    const auto j = nlohmann::json::parse(cleaned.body);
    EXPECT_EQ(j["cleaned_count"], 1) << cleaned.body;
    EXPECT_TRUE(j["errors"].empty()) << cleaned.body;
    EXPECT_TRUE(is_empty_dir(mod));
  }
}

// Started as root, this runs the owner test again in a child that has given up root. Both tests
// ask in_child, so the child runs the case itself and does not start another child.
TEST(RemovalEmptying, AReadOnlyModuleCacheAsNobody) {
  if (::geteuid() != 0) GTEST_SKIP() << "RemovalEmptyingAsOwner runs it as this user";
  if (removal_test::in_child(kNobodyRole)) GTEST_SKIP() << "the child runs the case";
  // The groups go first and the user id last, since a process that has left root may no longer
  // change its groups. The && stops at the first failure, so the callback returns true just when
  // the three drops have worked.
  const int status = removal_test::run_child_test(
      "RemovalEmptyingAsOwner.AReadOnlyModuleCacheGoesAndEmpties", kNobodyRole,
      [] { return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0; });
  EXPECT_EQ(status, 0) << "the child's case failed (its output is above)";
}

}  // namespace
