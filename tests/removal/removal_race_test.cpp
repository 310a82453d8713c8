// The removal commands raced: while each runs, a thread keeps exchanging the
// folder it works in with a link to the folder "outside" (renameat2 with
// RENAME_EXCHANGE), so that a check and the act that follows it may see
// different folders. Nothing outside changes, and every .trashinfo written
// names where its item really was. Bounded by rounds, not by time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/removal_fixture.hpp"
#include "common/trash_info.hpp"
#include "platform/freedesktop_trash.hpp"

namespace {

using removal_test::exists;
using removal_test::Fixture;
using removal_test::link_to;
using removal_test::put;

constexpr int kRounds = 25;

int exchange(const std::string& a, const std::string& b) {
  return static_cast<int>(
      ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

bool is_link(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Exchanges two names for as long as it lives.
class Exchanger {
 public:
  Exchanger(std::string a, std::string b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] {
          while (!stop_.load(std::memory_order_relaxed)) exchange(a_, b_);
        }) {}
  ~Exchanger() {
    stop_ = true;
    thread_.join();
  }
  Exchanger(const Exchanger&) = delete;
  Exchanger& operator=(const Exchanger&) = delete;

 private:
  const std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Puts the real folder back under the name `name` (the link under `swap`).
void settle(const std::string& name, const std::string& swap) {
  if (is_link(name)) {
    ASSERT_EQ(exchange(name, swap), 0);
  }
}

std::string content_of(const std::string& item) {
  struct stat st;
  if (::lstat(item.c_str(), &st) != 0) return {};
  const std::string file = S_ISDIR(st.st_mode) ? item + "/f" : item;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string s = removal_test::read_all(fd);
  ::close(fd);
  return s;
}

// Every .trashinfo in `trash` names a folder its item really was in: an item
// from the raced folder (content "inside") one of that folder's two names, an
// item from outside (content "outside") outside itself, and only where
// `outside_may_go`.
void expect_true_trash_info(const std::string& trash, const std::vector<std::string>& inside_names,
                            const std::string& outside, bool outside_may_go,
                            const std::string& where) {
  const std::string info = trash + "/info";
  if (!exists(info)) return;
  for (const auto& e : std::filesystem::directory_iterator(info)) {
    const std::string name = e.path().filename().string();
    const auto text = [&] {
      const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      std::string s = fd >= 0 ? removal_test::read_all(fd) : std::string();
      if (fd >= 0) ::close(fd);
      return s;
    }();
    const auto parsed = test_common::parse_trash_info(text);
    ASSERT_TRUE(parsed) << where << ": " << name << " holds\n" << text;
    const std::string item = trash + "/files/" + name.substr(0, name.size() - 10);
    ASSERT_TRUE(exists(item)) << where << ": " << name << " has no item";
    const std::string path = parsed->path;
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string origin = content_of(item);
    if (origin == "inside") {
      EXPECT_TRUE(folder == inside_names[0] || folder == inside_names[1])
          << where << ": an item of the raced folder recorded as " << path;
    } else if (origin == "outside") {
      EXPECT_TRUE(outside_may_go) << where << ": an item of outside went to the Trash";
      EXPECT_EQ(folder, outside) << where << ": an item of outside recorded as " << path;
    } else {
      ADD_FAILURE() << where << ": " << item << " holds \"" << origin << "\"";
    }
  }
}

struct PathRace {
  const char* label;
  const char* command;
  std::optional<bool> permanent;  // nullopt: uninstall_apps or delete_items
  const char* parent;             // below HOME: the raced folder's parent
};

// delete_items takes an item at its real location: while the raced name is
// the link, outside's item of that name may go, and then its .trashinfo names
// outside. Every other command stays below its whitelisted folder.
const PathRace kPathRaces[] = {
    {"clean_items permanent", "clean_items", true, ".cache/pip"},
    {"clean_items to the Trash", "clean_items", false, ".cache/pip"},
    {"clean_dev_items permanent", "clean_dev_items", true, ".cache/pip"},
    {"clean_dev_items to the Trash", "clean_dev_items", false, ".cache/pip"},
    {"uninstall_apps", "uninstall_apps", std::nullopt, "Applications"},
    {"delete_items", "delete_items", std::nullopt, "docs"},
};

nlohmann::json args_for(const PathRace& r, const std::vector<std::string>& paths) {
  const std::string cmd = r.command;
  if (cmd == "uninstall_apps") return {{"appPaths", paths}, {"dataPaths", nlohmann::json::array()}};
  if (cmd == "delete_items") return {{"paths", paths}};
  return {{"paths", paths}, {"permanent", *r.permanent}};
}

TEST(RemovalRace, AFolderExchangedForALinkOutLeadsNowhere) {
  for (const auto& race : kPathRaces) {
    Fixture f;
    const bool is_delete = std::string(race.command) == "delete_items";
    const std::string parent = f.home + "/" + race.parent;
    const std::string a = parent + "/A", swap = parent + "/A.swap";
    removal_test::make_dirs(a);
    link_to(f.outside, swap);
    put(f.outside + "/x", "outside");
    put(f.outside + "/d/f", "outside");
    auto before = removal_test::snapshot(f.outside);
    for (int round = 0; round < kRounds; ++round) {
      const std::string where = std::string(race.label) + ", round " + std::to_string(round);
      settle(a, swap);
      put(a + "/x", "inside");
      put(a + "/d/f", "inside");
      removal_test::remove_tree(f.trash());
      lib::Reply reply;
      {
        Exchanger racing(a, swap);
        reply = removal_test::call(race.command, args_for(race, {a + "/x", a + "/d"}));
      }
      settle(a, swap);
      expect_true_trash_info(f.trash(), {a, swap}, f.outside, is_delete, where);
      const auto after = removal_test::snapshot(f.outside);
      if (is_delete) {
        // What went from outside was recorded as outside's (checked above).
        put(f.outside + "/x", "outside");
        put(f.outside + "/d/f", "outside");
        before = removal_test::snapshot(f.outside);
        continue;
      }
      if (!(before == after)) {
        // The next command still runs: each race is reported on its own.
        ADD_FAILURE() << where << ": outside changed\n"
                      << removal_test::differences(before, after) << "reply: " << reply.body;
        break;
      }
    }
  }
}

// empty_trash while the Trash, or its files/, is exchanged for a link to a
// trash-like folder outside.
TEST(RemovalRace, TheTrashExchangedForALinkOutIsNeverEmptiedThere) {
  struct Case {
    const char* label;
    const char* raced;  // below the Trash's parent
  } cases[] = {{"the Trash folder", "Trash"}, {"the Trash's files/", "Trash/files"}};
  for (const auto& c : cases) {
    Fixture f;
    const std::string out_trash = f.outside + "/trash";
    put(out_trash + "/files/keep/f", "outside");
    put(out_trash + "/info/keep.trashinfo", "[Trash Info]\nPath=/keep\n");
    const std::string name = f.data + "/" + c.raced, swap = name + ".swap";
    removal_test::make_dirs(f.trash() + "/files");
    link_to(std::string(c.raced) == "Trash" ? out_trash : out_trash + "/files", swap);
    const auto before = removal_test::snapshot(f.outside);
    for (int round = 0; round < kRounds; ++round) {
      settle(name, swap);
      put(f.trash() + "/files/item/f", "inside");
      put(f.trash() + "/info/item.trashinfo", "[Trash Info]\nPath=/item\n");
      lib::Reply reply;
      {
        Exchanger racing(name, swap);
        reply = removal_test::call("empty_trash", nlohmann::json::object());
      }
      const auto after = removal_test::snapshot(f.outside);
      if (!(before == after)) {
        ADD_FAILURE() << c.label << ", round " << round << ": outside changed\n"
                      << removal_test::differences(before, after) << "reply: " << reply.body;
        break;
      }
    }
  }
}

}  // namespace
