/*
 * Checks how drive rows are built from two sources: a mount table, sized through statvfs, and the
 * folders below a volumes folder, sized through statfs. The fixture writes the table, sysfs links
 * and labels into a temporary folder, and FakeSizes answers the size calls from maps, so its tests
 * do not depend on the machine's disks. The first pass picks the mounts that are real volumes; the
 * second adds network volumes, leaving out what a set of seen mounts already holds. The last test
 * alone reads the live table.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "fixtures.hpp"
#include "lib/drives.hpp"
#include "platform/sys_calls.hpp"
#include "platform/volumes.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;
using fixtures::write_file;

// Sizes by path; every other path fails as if it were gone.
struct FakeSizes : platform::SysCalls {
  struct Size {
    unsigned long blocks, avail, unit;
  };
  // Answers statvfs, the call behind rows from the mount table. A path left out of the map fails,
  // which is how a test makes measuring fail.
  std::map<std::string, Size> vfs;
  struct Fs {
    long type;
    unsigned long blocks, avail, bsize;
  };
  std::map<std::string, Fs> fs;
  std::map<std::string, int> statfs_calls;

  int statvfs(const char* path, struct statvfs* out) override {
    auto it = vfs.find(path);
    if (it == vfs.end()) {
      errno = ENOENT;
      return -1;
    }
    *out = {};
    out->f_blocks = it->second.blocks;
    out->f_bavail = it->second.avail;
    out->f_bfree = it->second.avail;
    out->f_frsize = it->second.unit;
    out->f_bsize = it->second.unit;
    return 0;
  }
  int statfs(const char* path, struct statfs* out) override {
    // Counted before the lookup, so a failing call counts too and zero proves that the path was
    // never asked about.
    ++statfs_calls[path];
    auto it = fs.find(path);
    if (it == fs.end()) {
      errno = ENOENT;
      return -1;
    }
    *out = {};
    out->f_type = it->second.type;
    out->f_blocks = it->second.blocks;
    out->f_bavail = it->second.avail;
    // All blocks count as free while fewer are available, so a free size taken from f_bfree would
    // show: share has 100 blocks with 25 available and must report 25 * 4096 = 102400, not 409600.
    out->f_bfree = it->second.blocks;
    out->f_bsize = it->second.bsize;
    return 0;
  }
};

// A sysfs device folder with its removable flag, and its /sys/dev/block link.
void add_block_device(const TempDir& t, const std::string& dev_path, const std::string& majmin,
                      const char* disk_flag) {
  const std::string sys = t / "sys";
  fs::create_directories(sys + "/" + dev_path);
  // Null writes no flag. The parent of block/sdb/sdb1 is the disk sdb, but the parent of a whole
  // disk is only block, so for those the tests pass null and write the flag into the disk's own
  // folder.
  if (disk_flag) {
    // The flag belongs to the disk: the partition's parent folder.
    write_file(sys + "/" + fs::path(dev_path).parent_path().string() + "/removable", disk_flag);
  }
  fs::create_directories(sys + "/dev/block");
  // The link is relative to sys/dev/block: two steps up reach the fake sys folder, wherever the
  // temporary folder lies.
  fs::create_directory_symlink("../../" + dev_path, sys + "/dev/block/" + majmin);
}

class DrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sources_.volumes.mount_table = t_ / "mountinfo";
    sources_.volumes.sysfs_root = t_ / "sys";
    sources_.volumes.labels_dir = t_ / "by-label";
    sources_.volumes_folder = t_ / "Volumes";
    fs::create_directories(sources_.volumes.labels_dir);
  }
  TempDir t_;
  lib::DriveSources sources_;
  FakeSizes sizes_;
  // Declared after sizes_, so the guard is destroyed before the object it refers to.
  platform::ScopedSysCalls guard_{sizes_};
};

// Rows keep the order of the table, and a mount point listed twice gives one row. /home shows the
// root of its subvolume /@home and stays; /srv/src shows a folder inside that subvolume and is
// dropped.
TEST_F(DrivesTest, MountTableBecomesRowsOfRealVolumes) {
  write_file(t_ / "mountinfo",
             "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
             "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
             "22 27 0:21 / /sys rw - sysfs sysfs rw\n"
             "25 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
             "31 22 0:28 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
             "40 27 8:17 / /media/u/My\\040Stick rw - vfat /dev/null rw\n"
             "41 27 8:17 / /media/u/My\\040Stick rw - vfat /dev/null rw\n"
             "this line is not a mount\n"
             "42 27 0:50 / /mnt/nas rw - nfs4 server:/export rw,vers=4.2\n"
             "43 27 0:51 / /mnt/smb rw - cifs //srv/share rw\n"
             "44 27 8:33 / /mnt/empty rw - ext4 /dev/sdc1 rw\n"
             "45 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
             "46 27 254:0 /var/lib/docker/c1/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
             "47 27 0:40 /@home /home rw - btrfs /dev/sdd2 rw,subvol=/@home\n"
             "48 27 0:40 /@home/u/src /srv/src rw - btrfs /dev/sdd2 rw,subvol=/@home\n"
             "49 27 8:65 / /System/Volumes/Data rw - ext4 /dev/sde1 rw\n"
             "50 27 8:81 / /System/VolumesX rw - ext4 /dev/sdf1 rw\n"
             "51 27 11:0 / /media/u/CDROM ro - iso9660 /dev/sr0 ro\n"
             "52 27 0:70 / /mnt/fuse rw - fuse.portal portal rw\n");
  // This label link and mount 40 both lead to /dev/null, which ties the label to the volume: the
  // row is called USB Stick, not My Stick after its folder.
  fs::create_directory_symlink("/dev/null", sources_.volumes.labels_dir + "/USB\\x20Stick");
  add_block_device(t_, "devices/pci0000:00/virtio1/block/vda", "254:0", nullptr);
  write_file(t_ / "sys/devices/pci0000:00/virtio1/block/vda/removable", "0\n");
  // sdb1 and sdf1 both carry the flag 0, yet only sdb1, whose device path runs through usb1, is
  // expected to be removable.
  add_block_device(t_, "devices/pci0000:00/usb1/1-1/host6/block/sdb/sdb1", "8:17", "0\n");
  add_block_device(t_, "devices/pci0000:00/ata1/host0/block/sr0", "11:0", nullptr);
  write_file(t_ / "sys/devices/pci0000:00/ata1/host0/block/sr0/removable", "1\n");
  add_block_device(t_, "devices/pci0000:00/ata2/host1/block/sdf/sdf1", "8:81", "0\n");

  // /proc, /dev/shm and /etc/hosts have sizes here, so their absence from the rows comes from the
  // choice of mounts and not from a failed call.
  sizes_.vfs = {
      {"/", {1000, 250, 4096}},
      {"/media/u/My Stick", {3, 2, 512}},
      {"/mnt/nas", {3, 1, 1024}},
      {"/mnt/smb", {10, 20, 4096}},
      {"/mnt/empty", {0, 0, 4096}},
      {"/snap/core/1", {10, 0, 4096}},
      {"/etc/hosts", {1000, 250, 4096}},
      {"/home", {100, 50, 4096}},
      {"/srv/src", {100, 50, 4096}},
      {"/System/Volumes/Data", {100, 50, 4096}},
      {"/System/VolumesX", {100, 50, 4096}},
      {"/media/u/CDROM", {200, 0, 2048}},
      {"/proc", {100, 50, 4096}},
      {"/dev/shm", {100, 50, 4096}},
  };

  const auto rows = lib::collect_drives(sources_);
  struct Want {
    const char* name;
    const char* mount;
    const char* type;
    std::uint64_t total, free, used;
    double percent;
    bool removable, network;
  };
  // / has 1000 * 4096 = 4096000 bytes in total and 250 * 4096 = 1024000 free. /mnt/smb reports 20
  // blocks available out of 10, so its used size must stop at 0 instead of wrapping around.
  const Want want[] = {
      {"File System", "/", "ext4", 4096000, 1024000, 3072000, 75.0, false, false},
      {"USB Stick", "/media/u/My Stick", "vfat", 1536, 1024, 512, 33.3, true, false},
      {"nas", "/mnt/nas", "nfs4", 3072, 1024, 2048, 66.7, false, true},
      {"smb", "/mnt/smb", "cifs", 40960, 81920, 0, 0.0, false, true},
      {"home", "/home", "btrfs", 409600, 204800, 204800, 50.0, false, false},
      {"VolumesX", "/System/VolumesX", "ext4", 409600, 204800, 204800, 50.0, false, false},
      {"CDROM", "/media/u/CDROM", "iso9660", 409600, 0, 409600, 100.0, true, false},
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].mount);
    EXPECT_EQ(rows[i].name, want[i].name);
    EXPECT_EQ(rows[i].mount_point, want[i].mount);
    EXPECT_EQ(rows[i].fs_type, want[i].type);
    EXPECT_EQ(rows[i].total_bytes, want[i].total);
    EXPECT_EQ(rows[i].free_bytes, want[i].free);
    EXPECT_EQ(rows[i].used_bytes, want[i].used);
    EXPECT_DOUBLE_EQ(rows[i].usage_percent, want[i].percent);
    EXPECT_EQ(rows[i].is_removable, want[i].removable);
    EXPECT_EQ(rows[i].is_network, want[i].network);
  }
}

TEST_F(DrivesTest, RowIsWrittenWithItsKeysInOrder) {
  lib::DriveInfo d{"Data", "/mnt/data", 3, 2, 1, lib::usage_percent(1, 3), "ext4", true, false};
  // The whole text is compared because key order counts: a JSON type that sorts its keys would put
  // free_bytes first.
  EXPECT_EQ(lib::to_json(d).dump(),
            R"({"name":"Data","mount_point":"/mnt/data","total_bytes":3,"free_bytes":2,)"
            R"("used_bytes":1,"usage_percent":33.3,"fs_type":"ext4","is_removable":true,)"
            R"("is_network":false})");
}

TEST(UsagePercent, RoundsToOneDecimalHalvesAwayFromZero) {
  struct Case {
    std::uint64_t used, total;
    double want;
  };
  // 1/16 is 6.25 and becomes 6.3; 1/2000 is 0.05 and becomes 0.1. A total of 0 gives 0 whatever is
  // used. The largest pair would overflow if used were multiplied by 100 in 64 bits.
  const Case cases[] = {{1, 3, 33.3}, {2, 3, 66.7},   {0, 0, 0},
                        {5, 0, 0},    {1, 2000, 0.1}, {1, 8, 12.5},
                        {1, 16, 6.3}, {7, 7, 100},    {UINT64_MAX / 2, UINT64_MAX, 50}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(lib::usage_percent(c.used, c.total), c.want) << c.used << "/" << c.total;
  }
}

TEST(NetworkTypes, ExactNamesOnly) {
  for (const char* t : {"nfs", "cifs", "smbfs", "afpfs", "webdav", "nfs4", "smb3", "fuse.sshfs"}) {
    EXPECT_TRUE(platform::is_network_fs(t)) << t;
  }
  for (const char* t : {"NFS", "nfs ", "", "ext4", "fuse", "smb"}) {
    EXPECT_FALSE(platform::is_network_fs(t)) << t;
  }
}

TEST_F(DrivesTest, SecondPassAddsNetworkVolumesOfTheVolumesFolder) {
  const std::string vol = sources_.volumes_folder;
  for (const char* name : {"share", "local", "gone", "zero", "listed"}) {
    fs::create_directories(vol + "/" + name);
  }
  // Of the five folders only share may give a row: local has a type that is not a network one,
  // gone has no entry and fails, zero has no blocks, and listed is in the seen set.
  sizes_.fs = {
      {vol + "/share", {static_cast<long>(0xFF534D42), 100, 25, 4096}},
      {vol + "/local", {0xEF53, 100, 25, 4096}},
      {vol + "/zero", {0x6969, 0, 0, 4096}},
      {vol + "/listed", {0x6969, 100, 25, 4096}},
  };
  lib::SeenMounts seen{vol + "/listed"};
  const auto rows = lib::network_volumes_in(vol, seen);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "share");
  EXPECT_EQ(rows[0].mount_point, vol + "/share");
  EXPECT_EQ(rows[0].fs_type, "cifs");
  EXPECT_EQ(rows[0].total_bytes, 409600u);
  EXPECT_EQ(rows[0].free_bytes, 102400u);
  EXPECT_DOUBLE_EQ(rows[0].usage_percent, 75.0);
  EXPECT_FALSE(rows[0].is_removable);
  EXPECT_TRUE(rows[0].is_network);
  EXPECT_TRUE(seen.count(vol + "/share"));
  // Already listed: not even measured.
  EXPECT_EQ(sizes_.statfs_calls[vol + "/listed"], 0);
}

TEST_F(DrivesTest, FirstPassWinsOverTheVolumesFolder) {
  const std::string share = sources_.volumes_folder + "/share";
  fs::create_directories(share);
  // Both passes could list this share, as it has a table line and a statfs entry; one row must
  // come out.
  write_file(t_ / "mountinfo", "60 27 0:55 / " + share + " rw - cifs //srv/share rw\n");
  sizes_.vfs = {{share, {100, 50, 4096}}};
  sizes_.fs = {{share, {static_cast<long>(0xFF534D42), 100, 50, 4096}}};
  const auto rows = lib::collect_drives(sources_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].mount_point, share);
  EXPECT_EQ(rows[0].name, "share");
}

TEST_F(DrivesTest, MissingSourcesGiveAnEmptyList) {
  EXPECT_TRUE(lib::collect_drives(sources_).empty());
}

TEST(UdevLabels, EscapesAreUndone) {
  EXPECT_EQ(platform::decode_udev_label("My\\x20Disk"), "My Disk");
  EXPECT_EQ(platform::decode_udev_label("a\\x2fb\\x5C"), "a/b\\");
  // An escape cut short at the end of the text stays as it is.
  EXPECT_EQ(platform::decode_udev_label("plain\\x2"), "plain\\x2");
}

TEST(MountTable, ReadsThisMachinesTable) {
  std::string error;
  const auto mounts = platform::read_mount_table("/proc/self/mountinfo", &error);
  EXPECT_TRUE(error.empty()) << error;
  bool root = false;
  for (const auto& m : mounts) root = root || m.mount_point == "/";
  EXPECT_TRUE(root);
}

}  // namespace
