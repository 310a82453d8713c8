// Folders the user may not read. CI runs as root, where permissions do not
// deny, so the checks run in a child process of this test program that drops
// to the user nobody first.
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/scan_cache.hpp"
#include "scanner/engines.hpp"
#include "scanner/fixture_tree.hpp"

extern char** environ;

namespace {

constexpr const char* kRootEnv = "BRENVIK_NOBODY_SCAN_ROOT";
constexpr uid_t kNobody = 65534;

void check_unreadable(const std::string& root) {
  using Run = walk::EngineResult (*)(const std::string&, std::uint32_t,
                                     const std::vector<std::string>&, lib::EventSink*);
  for (Run run : {Run(scanner::scan_with_parallel), Run(macos_walker::scan_with_bulk_attrs)}) {
    cache::detail::reset_for_testing();
    auto r = run(root, 64, {}, nullptr);
    ASSERT_TRUE(r.ok()) << r.error;
    // The unreadable folder is listed, with size 0, and no error is reported.
    bool listed = false;
    const auto top = r.data->find(root);
    for (std::size_t i = 0; i < r.data->entry_count(top); ++i) {
      const auto c = r.data->child(top, i);
      listed |= c.name == "secret" && c.is_dir;
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(r.data->dir_size(root + "/secret"), 0u);
    EXPECT_EQ(r.data->total_size, fixture::allocated(root + "/open/f"));
    // As the root of a scan it is an error that says why.
    auto denied = run(root + "/secret", 64, {}, nullptr);
    EXPECT_FALSE(denied.ok());
    EXPECT_EQ(denied.error, "Cannot scan " + root + "/secret: Permission denied (os error 13)");
  }
}

TEST(ScanAsNobody, UnreadableFolderIsListedEmptyAndUnreadableRootIsAnError) {
  if (std::getenv(kRootEnv)) GTEST_SKIP() << "running as the child";
  fixture::TempDir t("/tmp");  // nobody must be able to reach it
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  fixture::make_dir(t / "open");
  fixture::make_file(t / "open/f", 4096);
  fixture::make_dir(t / "secret");
  fixture::make_file(t / "secret/hidden", 10000);
  ASSERT_EQ(::chmod((t / "secret").c_str(), 0700), 0);
  if (::getuid() != 0) {
    ASSERT_EQ(::chmod((t / "secret").c_str(), 0), 0);
    check_unreadable(t.path());
    ::chmod((t / "secret").c_str(), 0700);
    return;
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kRootEnv) + "=" + t.path());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=ScanAsNobody.Child";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks failed in the child; its output is above";
}

TEST(ScanAsNobody, Child) {
  const char* root = std::getenv(kRootEnv);
  if (!root) GTEST_SKIP() << "runs only as the child of the test above";
  if (::getuid() == 0) {
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_EQ(::setgid(kNobody), 0);
    ASSERT_EQ(::setuid(kNobody), 0);
  }
  check_unreadable(root);
}

}  // namespace
