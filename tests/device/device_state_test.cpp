#include "device/device_files.h"
#include "device/device_state.h"
#include "fake_platform.h"
#include "test_util.h"

#include <cstring>

using namespace orvane;
using devtest::wide;
using devtest::widen;

namespace {

class Discovery : public devtest::SimTest {};

void expect_cleared_identity()
{
    EXPECT_EQ(device_state.link_is_hid, 0);
    EXPECT_EQ(device_state.device_in_boot, 0);
    EXPECT_EQ(device_state.has_boot_info, 0);
    EXPECT_EQ(device_state.device_build, 0);
    EXPECT_EQ(wide(device_state.device_id), u"");
    EXPECT_EQ(wide(device_state.driver_label), u"");
    EXPECT_EQ(wide(device_state.bootloader_id), u"");
}

std::vector<uint8_t> value_bytes(const uint8_t* v) { return std::vector<uint8_t>(v, v + 8); }

TEST_F(Discovery, FirmwareOnDriveFillsStateAndAsksForValueWithF004)
{
    dev->set_identity("GEN_PCB02_FW_V13");
    dev->set_device_value({1, 2, 3, 4, 5, 6, 7, 8});
    dev->set_build_field("20210926");

    ASSERT_TRUE(open_device());
    EXPECT_EQ(device_ready(), 1);
    EXPECT_EQ(device_state.link_is_hid, 0);
    EXPECT_EQ(device_state.device_in_boot, 0);
    EXPECT_EQ(device_state.has_boot_info, 0);
    EXPECT_EQ(device_state.device_build, 20210926);
    EXPECT_EQ(wide(device_state.device_id), u"GEN_PCB02_FW_V13");
    EXPECT_EQ(wide(device_state.driver_label), u"ORVANE");
    EXPECT_EQ(wide(device_state.bootloader_id), u"");
    EXPECT_EQ(wide(device_state.drive_root), u"/sim/ORVANE/");
    EXPECT_EQ(value_bytes(device_state.device_value), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // The F0 04 block is the record's first 512 bytes with the frame stamped over it.
    const auto log = dev->command_log();
    ASSERT_EQ(log.size(), 2u);  // one per open
    const std::vector<uint8_t> record = dev->record();
    for (const auto& file : log) {
        ASSERT_EQ(file.bytes.size(), 512u);
        EXPECT_EQ(file.bytes[0], 0x5A);
        EXPECT_EQ(file.bytes[1], 0xF0);
        EXPECT_EQ(file.bytes[2], 0x04);
        EXPECT_TRUE(std::equal(record.begin() + 3, record.begin() + 510, file.bytes.begin() + 3));
        const uint16_t crc = crc16_xmodem(file.bytes.data(), 510);
        EXPECT_EQ(file.bytes[510], crc >> 8);
        EXPECT_EQ(file.bytes[511], crc & 0xFF);
        ASSERT_EQ(file.blocks.size(), 1u);
        EXPECT_EQ(file.blocks[0], sim::BlockStatus::Executed);
    }
    EXPECT_EQ(log[0].name, "CMD0.CMD");
    EXPECT_EQ(log[1].name, "CMD1.CMD");
}

TEST_F(Discovery, BootloaderIdInRecordGivesValueFromOffset512AndNoCommand)
{
    dev->set_identity("BOOT_GEN_V2_400");
    dev->set_bootloader_id(std::string("BOOT_GEN_V2_400"));
    dev->set_device_value({9, 8, 7, 6, 5, 4, 3, 2});

    ASSERT_TRUE(open_device());
    EXPECT_EQ(device_state.device_in_boot, 1);
    EXPECT_EQ(device_state.has_boot_info, 1);
    EXPECT_EQ(wide(device_state.bootloader_id), u"BOOT_GEN_V2_400");
    EXPECT_EQ(value_bytes(device_state.device_value), (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2}));
    EXPECT_TRUE(dev->command_log().empty());
    EXPECT_EQ(device_state.cmd_file_counter, 0);
}

TEST_F(Discovery, AnsweredValueBeginningFFFFFFFFSetsBootInfo)
{
    dev->set_device_value({0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3});
    ASSERT_TRUE(open_device());
    EXPECT_EQ(device_state.has_boot_info, 1);
    EXPECT_EQ(wide(device_state.bootloader_id), u"");
    EXPECT_EQ(dev->command_log().size(), 1u);

    dev->set_device_value({0xFF, 0xFF, 0xFF, 0xFE, 0, 1, 2, 3});
    ASSERT_TRUE(open_device());
    EXPECT_EQ(device_state.has_boot_info, 0);
}

TEST_F(Discovery, FirstOfTwoValidDrivesWins)
{
    auto second = std::make_shared<sim::SimDevice>();
    second->set_identity("GEN_PCB02_FW_SECOND");
    sim->add_drive(second, "/sim/SECOND/", "SECOND");
    dev->set_identity("GEN_PCB02_FW_FIRST");

    ASSERT_TRUE(open_device());
    EXPECT_EQ(wide(device_state.device_id), u"GEN_PCB02_FW_FIRST");
    EXPECT_EQ(wide(device_state.drive_root), u"/sim/ORVANE/");
    EXPECT_EQ(dev->command_log().size(), 1u);
    EXPECT_TRUE(second->command_log().empty());
}

TEST_F(Discovery, DrivesThatAreNotTheDeviceArePassedOver)
{
    // In list order: no status file, a file too short for the record, a record not
    // starting with an uppercase letter, and finally the device.
    sim::ScopedSimPlatform local;
    local->add_plain_volume("/nonexistent-orvane-volume/", "PLAIN");
    auto short_file = std::make_shared<sim::SimDevice>();
    short_file->set_status_file_length(8192 + 1023);
    local->add_drive(short_file, "/sim/A/", "A");
    auto lowercase = std::make_shared<sim::SimDevice>();
    lowercase->set_identity("gen_pcb02_fw");
    local->add_drive(lowercase, "/sim/B/", "B");
    local->add_drive(dev, "/sim/C/", "C");

    ASSERT_TRUE(open_device());
    EXPECT_EQ(wide(device_state.drive_root), u"/sim/C/");
    EXPECT_EQ(wide(device_state.driver_label), u"C");
    EXPECT_TRUE(short_file->command_log().empty());
    EXPECT_TRUE(lowercase->command_log().empty());
    reset_device_state();
}

TEST_F(Discovery, NoDeviceClearsStateButKeepsValueAndLeavesLastRootLookedAt)
{
    ASSERT_TRUE(open_device());
    const std::vector<uint8_t> value = value_bytes(device_state.device_value);

    sim::ScopedSimPlatform local;
    auto empty = std::make_shared<sim::SimDevice>();
    empty->set_status_file_length(9215);  // one byte short of the record
    local->add_plain_volume("/nonexistent-orvane-volume/", "PLAIN");
    local->add_drive(empty, "/sim/LAST/", "LAST");

    EXPECT_FALSE(open_device());
    EXPECT_EQ(device_ready(), 0);
    expect_cleared_identity();
    EXPECT_EQ(value_bytes(device_state.device_value), value);
    EXPECT_EQ(wide(device_state.drive_root), u"/sim/LAST/");
    EXPECT_EQ(device_state.cmd_file_counter, 1);
    reset_device_state();
}

TEST_F(Discovery, NoVolumesAtAll)
{
    sim::ScopedSimPlatform local;
    EXPECT_FALSE(open_device());
    expect_cleared_identity();
    EXPECT_EQ(wide(device_state.drive_root), u"");
}

TEST_F(Discovery, VanishedDriveIsNotFound)
{
    dev->set_drive_present(false);
    EXPECT_FALSE(open_device());
}

TEST_F(Discovery, LongIdentityIsCutTo61)
{
    const std::string id70 = "GEN_PCB02_FW" + std::string(58, 'X');
    ASSERT_EQ(id70.size(), 70u);
    dev->set_identity(id70);
    ASSERT_TRUE(open_device());
    EXPECT_EQ(wide(device_state.device_id), widen(id70.substr(0, 61)));
}

TEST_F(Discovery, TextsWithoutTerminatorStopAtTheirField)
{
    // Identity fills all 256 bytes, the boot-loader id all of its 256: each text ends
    // at its field and keeps its first 61 characters.
    std::vector<uint8_t> record(1024, 0);
    std::memset(record.data(), 'Q', 256);
    std::memcpy(record.data() + 256, "BOOT", 4);
    std::memset(record.data() + 260, 'R', 252);
    for (int i = 0; i < 8; ++i)
        record[512 + i] = uint8_t(0xA0 + i);
    dev->set_record_override(record);

    ASSERT_TRUE(open_device());
    EXPECT_EQ(wide(device_state.device_id), std::u16string(61, u'Q'));
    EXPECT_EQ(wide(device_state.bootloader_id), u"BOOT" + std::u16string(57, u'R'));
    EXPECT_EQ(device_state.device_in_boot, 0);
    EXPECT_EQ(device_state.has_boot_info, 1);
    EXPECT_EQ(device_state.device_value[0], 0xA0);
    EXPECT_EQ(device_state.device_value[7], 0xA7);
}

TEST_F(Discovery, BuildNumberField)
{
    const struct {
        std::string field;
        int32_t build;
    } cases[] = {
        {"20210926", 20210926}, {"        ", 0}, {"", 0},       {"  123   ", 123},
        {"\t+42x999", 42},      {" -17", -17},   {"12 34", 12},  {"x1234567", 0},
        {"99999999", 99999999}, {"-", 0},
    };
    for (const auto& c : cases) {
        dev->set_build_field(c.field);
        ASSERT_TRUE(open_device());
        EXPECT_EQ(device_state.device_build, c.build) << '"' << c.field << '"';
    }
}

TEST_F(Discovery, RootLengthLimit)
{
    // 247 units of root leave room for "X-DRIVER.DMP" within 259; 248 do not. Units
    // count, not UTF-8 bytes.
    sim::ScopedSimPlatform local;
    const std::string fits = "/" + std::string(245, 'a') + "/";
    std::string umlauts = "/";
    for (int i = 0; i < 245; ++i)
        umlauts += "\xC3\xBC";  // u-umlaut: 2 bytes, 1 unit
    umlauts += "/";
    const std::string too_long = "/" + std::string(246, 'b') + "/";

    auto skipped = std::make_shared<sim::SimDevice>();
    local->add_drive(skipped, too_long, "LONG");
    local->add_drive(dev, fits, "FITS");
    ASSERT_TRUE(open_device());
    EXPECT_EQ(wide(device_state.drive_root), widen(fits));
    EXPECT_TRUE(skipped->command_log().empty());
    ASSERT_EQ(dev->command_log().size(), 1u);
    EXPECT_EQ(dev->command_log()[0].name, "CMD0.CMD");

    sim::ScopedSimPlatform other;
    auto wide_root = std::make_shared<sim::SimDevice>();
    other->add_drive(wide_root, umlauts, "\xC3\x9C" "BER");
    ASSERT_TRUE(open_device());
    EXPECT_EQ(wide(device_state.drive_root).size(), 247u);
    EXPECT_EQ(wide(device_state.driver_label), u"\u00DCBER");

    // A root too long, looked at last, leaves no root behind: a later command file
    // must not land on a drive the walk passed before it.
    sim::ScopedSimPlatform last_long;
    auto passed = std::make_shared<sim::SimDevice>();
    passed->set_identity("gen_pcb02_fw");  // not accepted
    last_long->add_drive(passed, "/sim/PASSED/", "PASSED");
    last_long->add_drive(skipped, too_long, "LONG");
    EXPECT_FALSE(open_device());
    EXPECT_EQ(wide(device_state.drive_root), u"");
    uint8_t block[512] = {};
    EXPECT_EQ(write_command_file(block, 512), 0u);
    EXPECT_TRUE(passed->command_log().empty());
    EXPECT_TRUE(skipped->command_log().empty());
    reset_device_state();
}

TEST_F(Discovery, LongLabelIsCutTo61)
{
    sim::ScopedSimPlatform local;
    local->add_drive(dev, "/sim/L/", std::string(80, 'L'));
    ASSERT_TRUE(open_device());
    EXPECT_EQ(wide(device_state.driver_label), std::u16string(61, u'L'));
    reset_device_state();
}

// The re-read after F0 04 fails: the value is the first bytes of the block as sent.
TEST(DiscoveryFake, FailedValueReadKeepsBlockBytes)
{
    reset_device_state();
    devtest::FakePlatform fake;
    fake.volumes = {{"/dev-a/", "A"}};
    fake.write_result = 512;
    fake.on_read = [](const std::string& path, uint64_t offset, void* buffer, std::size_t n) {
        if (path != "/dev-a/X-DRIVER.DMP" || offset != 8192 || n != 1024)
            return -1L;
        auto* b = static_cast<uint8_t*>(buffer);
        std::memset(b, 0, n);
        std::memcpy(b, "GEN_PCB02_FW", 12);
        return 1024L;
    };
    ASSERT_TRUE(open_device());
    EXPECT_EQ(value_bytes(device_state.device_value),
              (std::vector<uint8_t>{0x5A, 0xF0, 0x04, '_', 'P', 'C', 'B', '0'}));
    EXPECT_EQ(device_state.has_boot_info, 0);
    EXPECT_EQ(fake.written_paths, std::vector<std::string>{"/dev-a/CMD0.CMD"});
    ASSERT_EQ(fake.read_paths.size(), 2u);
    reset_device_state();
}

class HidDiscovery : public devtest::SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        dev->set_hid_present(true);
    }
};

TEST_F(HidDiscovery, HidComesFirstAndLeavesDriveRootAlone)
{
    // A drive scan first, so drive_root holds something to keep.
    dev->set_hid_present(false);
    ASSERT_TRUE(open_device());
    const std::u16string root = wide(device_state.drive_root);
    dev->set_hid_present(true);
    dev->clear_log();
    sim->clear_hid_waits();

    dev->set_identity("BOOT_GEN_V2_400");
    dev->set_device_value({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    ASSERT_TRUE(open_device());
    EXPECT_EQ(device_state.link_is_hid, 1);
    EXPECT_EQ(device_state.device_in_boot, 1);
    EXPECT_EQ(device_state.has_boot_info, 0);
    EXPECT_EQ(device_state.device_build, 0);
    EXPECT_EQ(wide(device_state.device_id), u"BOOT_GEN_V2_400");
    EXPECT_EQ(wide(device_state.driver_label), u"");
    EXPECT_EQ(wide(device_state.drive_root), root);
    EXPECT_EQ(value_bytes(device_state.device_value),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_TRUE(dev->command_log().empty());

    // Identity, then value: report id 0 and 64 bytes, command first, the rest zero.
    const auto log = dev->hid_log();
    ASSERT_EQ(log.size(), 2u);
    std::vector<uint8_t> identity(65, 0), value(65, 0);
    identity[1] = 0x11;
    value[1] = 0x10;
    EXPECT_EQ(log[0].bytes, identity);
    EXPECT_EQ(log[1].bytes, value);
    // Each send and each receive waits 100 ms.
    const sim::HidWait send{false, 100}, receive{true, 100};
    EXPECT_EQ(sim->hid_waits(), (std::vector<sim::HidWait>{send, receive, send, receive}));
}

TEST_F(HidDiscovery, SixtyFourByteIdentityIsCutTo61)
{
    const std::string id64 = std::string("GEN_PCB02_FW") + std::string(52, '7');
    dev->set_identity(id64);
    ASSERT_TRUE(open_device());
    EXPECT_EQ(wide(device_state.device_id), widen(id64.substr(0, 61)));
}

TEST_F(HidDiscovery, SilentDeviceStillCountsAsFound)
{
    dev->set_device_value({1, 1, 1, 1, 1, 1, 1, 1});
    dev->set_hid_present(false);
    ASSERT_TRUE(open_device());  // leaves a non-zero value behind
    dev->set_hid_present(true);
    dev->set_hid_silent(true);
    ASSERT_TRUE(open_device());
    EXPECT_EQ(device_state.link_is_hid, 1);
    EXPECT_EQ(wide(device_state.device_id), u"");
    EXPECT_EQ(device_state.device_in_boot, 0);
    EXPECT_EQ(value_bytes(device_state.device_value), std::vector<uint8_t>(8, 0));
}

TEST_F(HidDiscovery, VanishedDeviceStillCountsAsFound)
{
    dev->set_hid_vanish_after_open(true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(open_device());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(device_state.link_is_hid, 1);
    EXPECT_EQ(wide(device_state.device_id), u"");
    EXPECT_NE(out.find("err "), std::string::npos) << out;
}

TEST(HidDiscoveryFake, SecondAttemptWhenFirstOpensNothing)
{
    reset_device_state();
    devtest::FakePlatform fake;
    EXPECT_FALSE(open_device());
    EXPECT_EQ(fake.enumerate_calls, 2);

    fake.hid_devices = {devtest::FakePlatform::device("/dev/hidraw0")};
    fake.enumerate_calls = 0;
    EXPECT_TRUE(open_device());
    EXPECT_EQ(fake.enumerate_calls, 1);
    reset_device_state();
}

}  // namespace
