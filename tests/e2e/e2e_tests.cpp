// The real program against the simulated drive: each scenario mounts orvane-simfs,
// starts orvane-client with the step driver and checks the Console and the files.
// The kernel caches the mount as it would a USB stick, and a command file runs only once
// it is flushed, so a client that reads from the cache or skips the fsync fails here.
// Where this machine cannot mount FUSE the program reports itself skipped (77).

#include "e2e_fixture.h"

namespace {

using e2e::dump;
using e2e::E2e;
using e2e::hex_upper;
using e2e::Line;

const std::vector<std::string> kDevice = {"--identity", "GEN_PCB02_FW_V13", "--build", "20210926"};

std::vector<std::string> with_device(std::vector<std::string> options)
{
    options.insert(options.begin(), kDevice.begin(), kDevice.end());
    return options;
}

const std::vector<Line> kDeviceLines = {
    {"green", "--Device information--"},
    {"white", "Driver label: ORVANE"},
    {"white", "Device: GEN_PCB02_FW_V13"},
    {"white", "Build: 20210926"},
};

TEST_F(E2e, InfoPrintsTheDeviceAndIdentifiesTheCartridge)
{
    // A cartridge whose head has the CRC-32 of a listed game with an SRAM save.
    std::vector<uint8_t> rom = e2e::make_md_rom(0x80000, 7, "F1 CIRCUS MD", 0x1234);
    e2e::force_crc32(rom, 8192, 0x2922BDAB);
    ASSERT_TRUE(e2e::write_bytes(path("rom.bin"), rom));
    ASSERT_NO_FATAL_FAILURE(mount(with_device({"--rom", path("rom.bin")})));
    if (IsSkipped())
        return;

    // Other choices first, so that the presets show.
    const e2e::ClientRun r = run({"choose SSF2", "choose FRAM", "choose 8 Mbit", "click Info",
                                  "wait ID: T-71013"});

    std::vector<Line> want = {{"green", "Changed to MD"}};
    want.insert(want.end(), kDeviceLines.begin(), kDeviceLines.end());
    want.insert(want.end(), {
        {"green", "--MD Cartridge information--"},
        {"white", "Title: F1 Circus MD (Japan)"},
        {"white", "Description: F1\u30b5\u30fc\u30ab\u30b9MD"},
        {"white", "ROM Size: 4 Mbit"},
        {"white", "Save Type: SRAM"},
        {"white", "SAVE Size: 64 Kbit"},
        {"white", "ID: T-71013"},
        {"-", ""},
    });
    EXPECT_EQ(dump(e2e::console_lines(r.log)), dump(want));
    // The panel is preset: MMC TYPE, RAM TYPE, ROM SIZE, RAM SIZE.
    const std::vector<std::string> panel = e2e::panel_lines(r.log);
    const std::vector<std::string> want_panel = {"combo\tNORMAL", "combo\tSRAM", "combo\t4 Mbit",
                                                 "combo\t64 Kbit"};
    ASSERT_GE(panel.size(), want_panel.size()) << r.log;
    EXPECT_EQ(std::vector<std::string>(panel.begin(), panel.begin() + 4), want_panel);
}

// One Dump case: a cartridge not in the game lists, whose ROM size Info takes from
// its header; `choices` are made in the panel before Dump.
struct DumpCase {
    const char* name;
    std::size_t size;
    const char* mapper;  // orvane-simfs --mapper
    const char* size_text;
    std::vector<std::string> choices;
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class E2eDump : public E2e, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(E2eDump, WritesTheCartridgeRomWithItsSizeAndCrc)
{
    const DumpCase& c = GetParam();
    const std::vector<uint8_t> rom = e2e::make_md_rom(c.size, 11, "E2E DUMP TEST", 0xBEEF);
    ASSERT_TRUE(e2e::write_bytes(path("rom.bin"), rom));
    ASSERT_NO_FATAL_FAILURE(mount(with_device({"--rom", path("rom.bin"), "--mapper", c.mapper})));
    if (IsSkipped())
        return;

    // Over an older, longer file: the dialog asks to replace it, and the file must shrink.
    const std::string out = path("dump.bin");
    ASSERT_TRUE(e2e::write_bytes(out, std::vector<uint8_t>(c.size + 0x10000, 0xA5)));
    std::vector<std::string> steps = {"click Info", std::string("wait ROM Size: ") + c.size_text};
    steps.insert(steps.end(), c.choices.begin(), c.choices.end());
    steps.insert(steps.end(), {"file " + out, "click Dump", "wait >Success!"});
    const e2e::ClientRun r = run(steps);

    const std::vector<Line> lines = e2e::console_lines(r.log);
    EXPECT_TRUE(e2e::contains_run(lines, {{"green", "--MD Cartridge information--"},
                                          {"white", "Title: E2E DUMP TEST"},
                                          {"white", std::string("ROM Size: ") + c.size_text}}))
        << dump(lines);
    const std::string crc = hex_upper(e2e::crc32(rom.data(), rom.size()));
    EXPECT_TRUE(e2e::contains_run(lines, {{"green", "Start dump rom to file:" + out},
                                          {"white", "Dump finished."},
                                          {"white", "Save file " + std::to_string(c.size) +
                                                        " Bytes(CRC32:0x" + crc + "):"},
                                          {"white", out},
                                          {"green", ">Success!"}}))
        << dump(lines);
    std::vector<uint8_t> got;
    ASSERT_TRUE(e2e::read_bytes(out, got));
    EXPECT_EQ(got.size(), rom.size());
    EXPECT_TRUE(got == rom) << "the dumped file differs from the cartridge ROM";
}

// SSF2: past 4 MiB the client switches banks and reads the same data-file window again,
// which must then show the new bank, not what the kernel read before.
INSTANTIATE_TEST_SUITE_P(Cartridges, E2eDump,
    ::testing::Values(DumpCase{"Plain4Mbit", 0x80000, "plain", "4 Mbit", {}},
                      DumpCase{"Ssf2_40Mbit", 0x500000, "ssf2", "40 Mbit", {"choose SSF2"}}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

TEST_F(E2e, SaveReadThenWriteWithVerifyRoundTrips)
{
    const std::vector<uint8_t> rom = e2e::make_md_rom(0x80000, 3, "E2E SAVE TEST", 0x0101);
    const std::vector<uint8_t> old_save = e2e::make_md_rom(0x4000, 5, "", 0);
    const std::vector<uint8_t> new_save = e2e::make_md_rom(0x4000, 9, "", 0);
    ASSERT_TRUE(e2e::write_bytes(path("rom.bin"), rom));
    ASSERT_TRUE(e2e::write_bytes(path("old.srm"), old_save));
    ASSERT_TRUE(e2e::write_bytes(path("new.srm"), new_save));
    ASSERT_NO_FATAL_FAILURE(mount(with_device({"--rom", path("rom.bin"), "--save-type", "sram",
                                               "--save-size", "16384", "--save", path("old.srm"),
                                               "--save-out", path("after.srm")})));
    if (IsSkipped())
        return;

    const std::string read_to = path("read.srm");
    const std::string write_from = path("new.srm");
    const e2e::ClientRun r = run({"choose SRAM", "choose 64 Kbit",
                                  "file " + read_to, "click Read", "wait >Success!",
                                  "tick Verify the data after writing.",
                                  "file " + write_from, "click Write", "wait >Success!"});
    ASSERT_TRUE(unmount());

    const std::vector<Line> lines = e2e::console_lines(r.log);
    const std::string crc = hex_upper(e2e::crc32(old_save.data(), old_save.size()));
    EXPECT_TRUE(e2e::contains_run(lines, {{"green", "Start read save to file:" + read_to},
                                          {"white", "Read finished."},
                                          {"white", "Save file 16384 Bytes(CRC32:0x" + crc + "):"},
                                          {"white", read_to},
                                          {"green", ">Success!"}}))
        << dump(lines);
    EXPECT_TRUE(e2e::contains_run(lines, {{"green", "Start write save to cartridge from file:" + write_from},
                                          {"white", "Read save file..."},
                                          {"white", "Read save success..."},
                                          {"white", "Write save data to cartridge..."},
                                          {"white", "Write finished."},
                                          {"green", "Check writen...."},
                                          {"white", "Check success."},
                                          {"green", ">Success!"}}))
        << dump(lines);

    std::vector<uint8_t> got;
    ASSERT_TRUE(e2e::read_bytes(read_to, got));
    EXPECT_TRUE(got == old_save) << "SAVE Read did not give the cartridge's save";
    ASSERT_TRUE(e2e::read_bytes(path("after.srm"), got));
    EXPECT_TRUE(got == new_save) << "SAVE Write did not leave the file's save on the cartridge";
}

std::vector<Line> update_lines(bool from_firmware)
{
    std::vector<Line> want = {{"white", "Firmware size: 34816"}, {"green", "Start update firmware."}};
    if (from_firmware) {
        want.push_back({"white", "Reboot device to bootloader mode..."});
        want.push_back({"white", "Successfully entered boot mode."});
    }
    want.push_back({"green", "Erasing..."});
    for (int n = 0; n < 34; ++n)
        want.push_back({"white", "Erase " + std::to_string(n)});
    want.push_back({"white", "Successfully erased."});
    want.push_back({"green", "Updating..."});
    for (int n = 0; n < 34; ++n)
        want.push_back({"white", "Update " + std::to_string(n)});
    want.push_back({"white", "Successfully updated."});
    want.push_back({"green", ">Success!"});
    return want;
}

// The device unmasks what it is sent: its firmware region must now hold the image itself.
// The erase and write checks read their checksums at offset 0 of the status file, one
// answer after another: a client served the kernel's copy of an earlier answer fails here.
void expect_flash_holds_the_image(const std::string& flash_file)
{
    std::vector<uint8_t> image, flash;
    ASSERT_TRUE(e2e::read_bytes(E2E_TEST_FIRMWARE, image));
    ASSERT_TRUE(e2e::read_bytes(flash_file, flash));
    EXPECT_EQ(image.size(), 34816u);
    EXPECT_TRUE(flash == image) << "the device's firmware region differs from the image";
}

const std::vector<std::string> kUpdatable = {"--update", "drive", "--identity", "GEN_PCB02_FW319",
                                             "--build", "20211008", "--device-value",
                                             "3CA55AC396690FF0"};

TEST_F(E2e, UpdateWritesTheTestImageThroughTheDriveBootLoader)
{
    // The firmware a CRC-16 boot loader is chosen for: no boot-loader id, an old build.
    std::vector<std::string> options = kUpdatable;
    options.insert(options.end(), {"--flash-out", path("flash.bin")});
    ASSERT_NO_FATAL_FAILURE(mount(options));
    if (IsSkipped())
        return;

    // Ten seconds of it are the wait for the reboot into the boot loader.
    const e2e::ClientRun r = run({"click Update", "wait >Success!"}, 90, E2E_CLIENT_TESTFW);
    ASSERT_TRUE(unmount());

    const std::vector<Line> lines = e2e::console_lines(r.log);
    std::vector<Line> want = {
        {"green", "--Device information--"},
        {"white", "Driver label: ORVANE"},
        {"white", "Device: GEN_PCB02_FW319"},
        {"white", "Build: 20211008"},
    };
    const std::vector<Line> run_lines = update_lines(true);
    want.insert(want.end(), run_lines.begin(), run_lines.end());
    EXPECT_TRUE(e2e::contains_run(lines, want)) << dump(lines);
    expect_flash_holds_the_image(path("flash.bin"));
}

// A device left in its boot loader (an update that went wrong): Info refuses it, and
// Update takes it from there without the reboot.
TEST_F(E2e, UpdateRecoversADeviceInItsBootLoader)
{
    std::vector<std::string> options = kUpdatable;
    options.insert(options.end(), {"--in-boot", "--flash-out", path("flash.bin")});
    ASSERT_NO_FATAL_FAILURE(mount(options));
    if (IsSkipped())
        return;

    const e2e::ClientRun r = run({"click Info", "wait Device in BOOT mode", "click Update",
                                  "wait >Success!"},
                                 60, E2E_CLIENT_TESTFW);
    ASSERT_TRUE(unmount());

    const std::vector<Line> lines = e2e::console_lines(r.log);
    std::vector<Line> want = {
        {"green", "Changed to MD"},
        {"red", "Device in BOOT mode: BOOT_GEN_V2_400"},
        {"green", "--Device information--"},
        {"white", "Driver label: ORVANE"},
        {"white", "Device: BOOT_GEN_V2_400"},
    };
    const std::vector<Line> run_lines = update_lines(false);
    want.insert(want.end(), run_lines.begin(), run_lines.end());
    EXPECT_TRUE(e2e::contains_run(lines, want)) << dump(lines);
    expect_flash_holds_the_image(path("flash.bin"));
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && !e2e::skip_reason.empty() &&
        unit.skipped_test_count() == unit.test_to_run_count()) {
        std::printf("SKIPPED: the simulated drive cannot be mounted here: %s\n",
                    e2e::skip_reason.c_str());
        return 77;
    }
    return result;
}
