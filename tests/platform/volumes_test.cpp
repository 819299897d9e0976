#include "platform/linux_platform.h"
#include "test_util.h"

#include <gtest/gtest.h>

using plat::LinuxPaths;
using plat::LinuxPlatform;
using plat::Volume;
using plat_test::make_dirs;
using plat_test::make_link;
using plat_test::ScopedEnv;
using plat_test::TempDir;
using plat_test::write_file;

namespace plat {
bool operator==(const Volume& a, const Volume& b) { return a.root == b.root && a.label == b.label; }
void PrintTo(const Volume& v, std::ostream* os) { *os << "{" << v.root << ", " << v.label << "}"; }
}  // namespace plat

TEST(Mountinfo, OctalEscapes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/media/u/MY\\040STICK", "/media/u/MY STICK"},
        {"a\\011b\\012c\\134d", "a\tb\nc\\d"},
        {"\\0401", " 1"},
        {"bad\\09x", "bad\\09x"},  // 9 is no octal digit
        {"big\\777", "big\\777"},  // beyond a byte
        {"cut\\04", "cut\\04"},
        {"end\\", "end\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::unescape_octal(c.in), c.out) << c.in;
}

TEST(Mountinfo, ParsesFieldsAndSkipsMalformedLines) {
    const auto mounts = plat::parse_mountinfo(
        "36 35 8:17 / /media/u/MY\\040STICK rw,nosuid shared:7 master:2 - vfat /dev/sdb1 rw,flush\n"
        "garbage line\n"
        "40 35 8:18 /sub /mnt/bind rw - ext4 /dev/sdb2 rw\n"
        "41 35 8:19 / /mnt/nodash rw shared:1 ext4 /dev/sdb3 rw\n"
        "42 35 x:y / /mnt/badid rw - ext4 /dev/sdb4 rw\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].major, 8u);
    EXPECT_EQ(mounts[0].minor, 17u);
    EXPECT_EQ(mounts[0].root, "/");
    EXPECT_EQ(mounts[0].mount_point, "/media/u/MY STICK");
    EXPECT_EQ(mounts[0].fs_type, "vfat");
    EXPECT_EQ(mounts[0].source, "/dev/sdb1");
    EXPECT_EQ(mounts[1].root, "/sub");
    EXPECT_EQ(mounts[1].mount_point, "/mnt/bind");
}

// A fake /sys, /dev and udev database with a mix of disks.
class FakeSystem : public ::testing::Test {
protected:
    void SetUp() override {
        paths.mountinfo = tmp / "mountinfo";
        paths.sys = tmp / "sys";
        paths.dev = tmp / "dev";
        paths.udev_data = tmp / "udev";
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb2/2-1";
        const std::string usb_disk = usb + "/2-1:1.0/host6/target6:0:0/6:0:0:0/block";
        // USB stick that clears the removable flag, one partition.
        disk(usb_disk + "/sdb", "sdb1", "8:17", 0);
        make_link("../../../../bus/usb", paths.sys + "/" + usb + "/subsystem");
        // Card reader on another bus, whole disk, removable flag set.
        disk("devices/pci0000:00/0000:00:1f.2/ata3/host2/block/sdc", "", "8:32", 1);
        // Internal fixed disk.
        disk("devices/pci0000:00/0000:00:1f.2/ata1/host0/block/sda", "sda1", "8:1", 0);
        // Removable disks for the ordering case.
        disk("devices/platform/mmc0/block/sdd", "sdd1", "8:49", 1);
        disk("devices/platform/mmc1/block/sde", "sde1", "8:65", 1);

        make_link("../../sdb1", paths.dev + "/disk/by-label/MY\\x20STICK");
        make_link("../../sda1", paths.dev + "/disk/by-label/SYSTEM");
        write_file(paths.udev_data + "/b8:32", "S:disk/by-id/x\nE:ID_FS_LABEL=MD_READER\nE:ID_FS_LABEL_ENC=MD\\x20READER\n");
        write_file(paths.udev_data + "/b8:49", "E:ID_FS_LABEL=PLAIN\n");

        write_file(paths.mountinfo,
                   "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                   "30 21 0:45 / /tmp/fuse rw - fuse.sim sim rw\n"
                   "31 21 8:65 / /media/u/apple rw - vfat /dev/sde1 rw\n"
                   "32 21 8:17 / /srv/stick-second-mount rw - vfat /dev/sdb1 rw\n"
                   "33 21 8:17 / /media/u/MY\\040STICK rw shared:7 - vfat /dev/sdb1 rw\n"
                   "34 21 8:49 /sub /media/u/bound rw - vfat /dev/sdd1 rw\n"
                   "35 21 8:49 / /media/u/Zed rw - vfat /dev/sdd1 rw\n"
                   "36 21 8:32 / /media/u/CARD rw - exfat /dev/sdc rw\n"
                   "37 21 259:1 / /mnt/nvme rw - ext4 /dev/nvme0n1p1 rw\n");
    }

    // A disk directory under /sys/devices, optionally one partition, and its /sys/dev/block link.
    void disk(const std::string& dir, const std::string& partition, const std::string& majmin,
              int removable) {
        const std::string d = paths.sys + "/" + dir;
        write_file(d + "/removable", std::to_string(removable) + "\n");
        std::string node = dir;
        if (!partition.empty()) {
            write_file(d + "/" + partition + "/partition", "1\n");
            node += "/" + partition;
        }
        make_link("../../" + node, paths.sys + "/dev/block/" + majmin);
    }

    TempDir tmp;
    LinuxPaths paths;
};

TEST_F(FakeSystem, DetectsRemovableAndUsbVolumesSortedAndDeduplicated) {
    ScopedEnv env("ORVANE_DRIVES", nullptr);
    LinuxPlatform p(paths);
    const std::vector<Volume> expected = {
        {"/media/u/CARD/", "MD READER"},  // udev database, decoded
        {"/media/u/MY STICK/", "MY STICK"},  // on USB; shortest of its two mounts; by-label
        {"/media/u/Zed/", "PLAIN"},  // the bind of a subdirectory is not a drive
        {"/media/u/apple/", "apple"},  // no label known: the directory's name; byte order
    };
    EXPECT_EQ(p.removable_volumes(), expected);
}

TEST_F(FakeSystem, NoMountinfoMeansNoVolumes) {
    ScopedEnv env("ORVANE_DRIVES", nullptr);
    paths.mountinfo = tmp / "missing";
    EXPECT_TRUE(LinuxPlatform(paths).removable_volumes().empty());
}

TEST_F(FakeSystem, DriveListReplacesDetection) {
    const std::string a = tmp / "drives/MDREADER", b = tmp / "drives/other";
    make_dirs(a);
    make_dirs(b);
    write_file(tmp / "drives/plainfile", "x");
    make_link(a, tmp / "drives/alias");
    LinuxPlatform p(paths);

    const struct {
        std::string list;
        std::vector<Volume> expected;
    } cases[] = {
        {"", {}},
        {b + ":" + a, {{b + "/", "other"}, {a + "/", "MDREADER"}}},
        {a + "/::" + tmp / "drives/missing" + ":" + tmp / "drives/plainfile" + ":" + b,
         {{a + "/", "MDREADER"}, {b + "/", "other"}}},
        {tmp / "drives/alias", {{a + "/", "MDREADER"}}},
    };
    ScopedEnv env("ORVANE_DRIVES", "");
    for (const auto& c : cases) {
        env.set(c.list.c_str());  // read again at every call
        EXPECT_EQ(p.removable_volumes(), c.expected) << c.list;
    }
    env.set(nullptr);
    EXPECT_EQ(p.removable_volumes().size(), 4u);
}
