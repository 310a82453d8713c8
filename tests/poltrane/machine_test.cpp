// Machine facts: the platform built for and the file system under the root.
#include <gtest/gtest.h>

#include "machine.hpp"

namespace poltrane {
namespace {

// Checks fs_type_for against a made-up list of volumes, then machine_info against the running
// system, where /proc has a type known in advance.
TEST(FsTypeFor, LongestMountPointThatIsAComponentPrefix) {
  const std::vector<Volume> volumes = {
      {"/", "ext4"},     {"/home", "xfs"},         {"/home/a/b", "tmpfs"},
      {"/mnt/x", "nfs"}, {"/odd", "bad\xff name"},
  };
  struct Case {
    std::string path, fs;
  };
  // A mount point matches only whole path components: "/homeland" is not under "/home" and falls
  // back to "/", giving "ext4".
  const Case cases[] = {
      {"/home/a/b/c", "tmpfs"},
      {"/home/a/b", "tmpfs"},
      {"/home/a", "xfs"},
      {"/home", "xfs"},
      {"/homeland", "ext4"},
      {"/home/a/bc", "xfs"},
      {"/mnt/x/y", "nfs"},
      {"/mnt/xy", "ext4"},
      {"/", "ext4"},
      {"/odd/1", "bad\xEF\xBF\xBD name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs_type_for(c.path, volumes), c.fs) << c.path;
  }
  // Without a volume that covers the path, as for any relative path, the answer is "unknown".
  EXPECT_EQ(fs_type_for("/x", {{"/home", "xfs"}}), "unknown");
  EXPECT_EQ(fs_type_for("relative/x", volumes), "unknown");
}

TEST(MachineInfo, ReportsThisMachine) {
  const MachineInfo m = machine_info("/proc/self");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(m.os, "linux");
  EXPECT_EQ(m.arch, "x86_64");
#endif
  EXPECT_GE(m.logical_cores, 1u);
  EXPECT_EQ(m.fs_type, "proc");
  // A root that does not exist gets the type of the volume at "/".
  EXPECT_EQ(machine_info("/no/such/root/at/all").fs_type, fs_type_for("/", mounted_volumes()));
}

}  // namespace
}  // namespace poltrane
