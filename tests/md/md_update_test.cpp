// The firmware update's driver functions against the simulated device's flash and boot
// loaders: the choice of boot loader, the steps, the masking on the wire, the faults.
#include <array>
#include <optional>

#include "md/md_update.h"
#include "md_update_fixture.h"

using namespace mdtest;
using orvane::kFirmwareBlockCount;
using orvane::kFirmwareBlockSize;
using orvane::kFirmwareFlashBase;
using orvane::kFirmwareImageSize;
using orvane::md_prepare_update;
using orvane::md_update_step;
using orvane::update_state;
using Strings = std::vector<std::string>;

namespace {

constexpr uint32_t kib(int n) { return uint32_t(n) * 1024; }

std::u16string text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The steps in the worker's order; the phase that failed first, or "done".
std::string run_steps(bool was_in_boot) {
    if (md_prepare_update() != 0x8800) return "prepare";
    if (!was_in_boot && !md_update_step(0, nullptr, 0)) return "boot";
    if (!md_update_step(0, nullptr, 0)) return "boot";
    for (int n = 0; n < int(kFirmwareBlockCount); ++n)
        if (!md_update_step(int32_t(kib(n)), nullptr, 1)) return "erase " + std::to_string(n);
    for (int n = 0; n < int(kFirmwareBlockCount); ++n)
        if (!md_update_step(int32_t(kib(n)), nullptr, 1024)) return "write " + std::to_string(n);
    md_update_step(0, nullptr, 2);
    return "done";
}

std::vector<uint8_t> masked(const std::vector<uint8_t>& image, const std::array<uint8_t, 8>& value) {
    std::vector<uint8_t> out(image);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= value[i % 8];
    return out;
}

}  // namespace

TEST(FirmwareData, GeneratedTablesAreWhatTheDeviceReportsForTheImage) {
    const orvane::FirmwareData& fw = orvane::test_firmware;
    ASSERT_NE(fw.image, nullptr);
    for (std::size_t n = 0; n < kFirmwareBlockCount; ++n) {
        const uint8_t* block = fw.image + n * kFirmwareBlockSize;
        EXPECT_EQ(fw.crc16_table[n], sim::flash_crc16(block, kFirmwareBlockSize)) << "KiB " << n;
        EXPECT_EQ(fw.crc32_table[n], sim::flash_crc32(block, kFirmwareBlockSize)) << "KiB " << n;
        EXPECT_NE(fw.crc16_table[n], 0xC084) << "KiB " << n << " must not look erased";
    }
    const std::vector<uint8_t> erased(1024, 0xFF);
    EXPECT_EQ(sim::flash_crc16(erased.data(), erased.size()), 0xC084);
    EXPECT_EQ(sim::flash_crc32(erased.data(), erased.size()), 0xB83AFFF4u);
}

TEST_F(UpdateFixture, WithoutAnImageNothingIsTouched) {
    if (orvane::builtin_firmware.image) GTEST_SKIP() << "this build embeds a firmware image";
    for (bool in_boot : {false, true}) {
        SCOPED_TRACE(in_boot ? "boot loader" : "firmware");
        make_device(sim::BootLoader::Drive400);
        if (in_boot) dev->start_in_bootloader();
        open();
        orvane::reset_update_state();  // the image this build carries: none
        dev->clear_log();
        EXPECT_EQ(md_prepare_update(), 0);
        EXPECT_TRUE(dev->command_log().empty());
        EXPECT_TRUE(dev->reboots().empty());
        EXPECT_EQ(update_state.erase_check, nullptr);
        EXPECT_EQ(md_update_step(0, nullptr, 1), 0);
        EXPECT_EQ(md_update_step(0, nullptr, 1024), 0);
        EXPECT_TRUE(dev->command_log().empty());
    }
}

TEST_F(UpdateFixture, PrepareChoosesTheBootLoaderAndReboots) {
    struct Case {
        const char* name;
        sim::BootLoader loader;
        bool in_boot;
        std::optional<std::array<std::string, 3>> firmware;  // identity, boot-loader id ("" none), build
        std::optional<std::array<uint8_t, 8>> value;
        int32_t size;
        const char16_t* expected;
        bool crc32_pair;
        std::vector<bool> reboots;
    };
    const std::array<uint8_t, 8> ff_value{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    const Case cases[] = {
        {"firmware naming its boot loader", sim::BootLoader::HidV002, false,
         std::array<std::string, 3>{"GEN_PCB02_FW319", "BOOT_GEN_V2_V002", "20220214"}, {}, 0x8800,
         u"BOOT_GEN_V2_V002", true, {true}},
        {"... of the current build", sim::BootLoader::HidV002, false,
         std::array<std::string, 3>{"GEN_PCB02_FW319", "BOOT_GEN_V2_V002", "20220215"}, {}, 0,
         u"BOOT_GEN_V2_V002", true, {}},
        {"firmware without boot-loader id", sim::BootLoader::Drive400, false, {}, {}, 0x8800,
         u"BOOT_GEN_V2_400", false, {true}},
        {"... of the current build", sim::BootLoader::Drive400, false,
         std::array<std::string, 3>{"GEN_PCB02_FW319", "", "20230101"}, {}, 0, u"BOOT_GEN_V2_400", false, {}},
        {"... a negative build compares unsigned", sim::BootLoader::Drive400, false,
         std::array<std::string, 3>{"GEN_PCB02_FW319", "", "-1"}, {}, 0, u"BOOT_GEN_V2_400", false, {}},
        {"... only 12 characters of the id count", sim::BootLoader::Drive400, false,
         std::array<std::string, 3>{"GEN_PCB02_FWX", "", "20211008"}, {}, 0x8800, u"BOOT_GEN_V2_400", false,
         {true}},
        {"... a value beginning FF FF FF FF", sim::BootLoader::HidV002, false,
         std::array<std::string, 3>{"GEN_PCB02_FW319", "", "20211008"}, ff_value, 0x8800, u"BOOT_GEN_V2_V002",
         true, {true}},
        {"drive boot loader", sim::BootLoader::Drive400, true, {}, {}, 0x8800, u"BOOT_GEN_V2_400", false, {}},
        {"HID boot loader", sim::BootLoader::HidV002, true, {}, {}, 0x8800, u"BOOT_GEN_V2_V002", true, {}},
        {"another firmware", sim::BootLoader::Drive400, false,
         std::array<std::string, 3>{"GEN_PCB03_FW100", "", "20211008"}, {}, 0, u"xxxxxxxxxxxxxxxx", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvane::reset_device_state();
        make_device(c.loader);
        if (c.firmware) {
            const auto& f = *c.firmware;
            dev->set_firmware(f[0], f[1].empty() ? std::nullopt : std::optional<std::string>(f[1]), f[2]);
        }
        if (c.value) dev->set_device_value(*c.value);
        if (c.in_boot) dev->start_in_bootloader();
        open();
        EXPECT_EQ(md_prepare_update(), c.size);
        EXPECT_EQ(text(update_state.expected_bootloader), std::u16string(c.expected));
        const bool chosen = c.expected[0] == u'B';
        EXPECT_EQ(update_state.erase_check,
                  !chosen ? nullptr : c.crc32_pair ? orvane::erase_check_crc32 : orvane::erase_check_crc16);
        EXPECT_EQ(update_state.write_block,
                  !chosen ? nullptr : c.crc32_pair ? orvane::write_block_crc32 : orvane::write_block_crc16);
        EXPECT_EQ(dev->reboots(), c.reboots);
        EXPECT_EQ(dev->in_bootloader(), c.in_boot || !c.reboots.empty());
        // The image stays the one installed.
        EXPECT_EQ(update_state.update_image, orvane::test_firmware.image);
    }
    EXPECT_TRUE(update_lines().empty());
}

// End to end: what lands in the flash is the image, whatever the device value, and the
// bytes on the wire are the image masked with it.
TEST_F(UpdateFixture, UpdateLeavesTheImageInFlash) {
    const std::array<uint8_t, 8> zero{};
    const std::array<uint8_t, 8> value{0x91, 0x2E, 0x47, 0xD8, 0x05, 0xBA, 0x63, 0xFC};
    for (sim::BootLoader loader : {sim::BootLoader::Drive400, sim::BootLoader::HidV002}) {
        for (const auto& v : {value, zero}) {
            const bool hid = loader == sim::BootLoader::HidV002;
            SCOPED_TRACE(std::string(hid ? "HID" : "drive") + (v == zero ? ", zero value" : ", value"));
            orvane::reset_device_state();
            make_device(loader);
            dev->set_device_value(v);
            open();
            EXPECT_EQ(run_steps(false), "done");
            EXPECT_EQ(firmware_in_flash(), test_image());
            EXPECT_EQ(dev->reboots(), (std::vector<bool>{true, false}));
            EXPECT_FALSE(dev->in_bootloader());
            for (int n = 0; n < int(kFirmwareBlockCount); ++n)
                ASSERT_EQ(dev->erase_count(kFirmwareFlashBase + kib(n)), 1) << "KiB " << n;
            // The drive boot loader gives no boot-loader id: each step 0 sends F0 0A. The
            // HID one has no drive to take it.
            EXPECT_EQ(dev->command_0a_count(), hid ? 0 : 2);

            // The data as the device received it, in order.
            std::vector<uint8_t> wire;
            if (hid) {
                for (const auto& r : dev->hid_log()) {
                    if (r.bytes.size() < 7 || r.bytes[1] != 0x19) continue;
                    const uint16_t len = uint16_t(r.bytes[5] | r.bytes[6] << 8);
                    wire.insert(wire.end(), r.bytes.begin() + 7, r.bytes.begin() + 7 + len);
                }
            } else {
                for (const auto& f : dev->command_log()) {
                    for (std::size_t pos = 0; pos + 512 <= f.bytes.size(); pos += 512) {
                        const uint8_t* b = f.bytes.data() + pos;
                        if (b[1] != 0xF0 || b[2] != 0xE4) continue;
                        EXPECT_EQ(le32(b + 3), kFirmwareFlashBase + wire.size());
                        wire.insert(wire.end(), b + 12, b + 12 + (b[7] | b[8] << 8));
                    }
                }
            }
            EXPECT_EQ(wire, masked(test_image(), v));
        }
    }
    EXPECT_TRUE(update_lines().empty());
}

TEST_F(UpdateFixture, EraseCheckErasesAtMostOnce) {
    struct Case {
        const char* name;
        int kib_state;  // 0 erased already, 1 old firmware, 2 old firmware that will not erase
        int32_t result;
        int erases;
    };
    const Case cases[] = {{"erased already", 0, 1, 0}, {"old firmware", 1, 1, 1}, {"will not erase", 2, 0, 1}};
    for (sim::BootLoader loader : {sim::BootLoader::Drive400, sim::BootLoader::HidV002}) {
        make_device(loader);
        dev->start_in_bootloader();
        open();
        ASSERT_EQ(md_prepare_update(), 0x8800);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(loader == sim::BootLoader::HidV002 ? "HID, " : "drive, ") + c.name);
            const uint32_t at = kFirmwareFlashBase + kib(5);
            dev->set_flash(at, c.kib_state == 0 ? std::vector<uint8_t>(1024, 0xFF) : std::vector<uint8_t>(1024, 0x12));
            dev->set_unerasable(at, c.kib_state == 2);
            const int before = dev->erase_count(at);
            EXPECT_EQ(md_update_step(int32_t(kib(5)), nullptr, 1), c.result);
            EXPECT_EQ(dev->erase_count(at) - before, c.erases);
        }
    }
}

// A KiB whose checksum comes back wrong: block 0's sector is erased, whichever KiB failed.
TEST_F(UpdateFixture, FailedWriteErasesBlockZero) {
    for (sim::BootLoader loader : {sim::BootLoader::Drive400, sim::BootLoader::HidV002}) {
        const bool hid = loader == sim::BootLoader::HidV002;
        SCOPED_TRACE(hid ? "HID" : "drive");
        update_lines().clear();
        make_device(loader);
        dev->start_in_bootloader();
        open();
        ASSERT_EQ(md_prepare_update(), 0x8800);
        ASSERT_EQ(md_update_step(0, nullptr, 0), 1);
        for (int n : {0, 7}) ASSERT_EQ(md_update_step(int32_t(kib(n)), nullptr, 1), 1);
        ASSERT_EQ(md_update_step(0, nullptr, 1024), 1);
        const uint32_t at = kFirmwareFlashBase + kib(7);
        dev->set_bad_write(at);
        EXPECT_EQ(md_update_step(int32_t(kib(7)), nullptr, 1024), 0);

        EXPECT_EQ(dev->flash(kFirmwareFlashBase, 1024), std::vector<uint8_t>(1024, 0xFF));
        const std::vector<uint8_t> bad = dev->flash(at, 1024);
        char line[64];
        if (hid)
            std::snprintf(line, sizeof line, "log:return crc32: %.8x", sim::flash_crc32(bad.data(), bad.size()));
        else
            std::snprintf(line, sizeof line, "log:return crc16: %.4x(7168)", sim::flash_crc16(bad.data(), bad.size()));
        EXPECT_EQ(update_lines(), Strings{line});
    }
}

TEST_F(UpdateFixture, ReadyCheckWantsTheChosenBootLoader) {
    struct Case {
        const char* name;
        sim::BootLoader loader;
        bool names_boot_loader;  // the firmware's record carries the boot-loader id
        sim::RebootFault fault;
        Strings lines;
    };
    const Case cases[] = {
        {"HID boot loader where the drive one is expected", sim::BootLoader::HidV002, false,
         sim::RebootFault::None, {"log:Unsupport Bootloader:BOOT_GEN_V2_V002(BOOT:1)"}},
        {"back in the firmware", sim::BootLoader::Drive400, false, sim::RebootFault::NoBootLoader,
         {"log:Unsupport Bootloader:GEN_PCB02_FW319(BOOT:0)"}},
        {"gone", sim::BootLoader::HidV002, true, sim::RebootFault::Gone, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        update_lines().clear();
        orvane::reset_device_state();
        make_device(c.loader);
        dev->set_firmware("GEN_PCB02_FW319",
                          c.names_boot_loader ? std::optional<std::string>("BOOT_GEN_V2_V002") : std::nullopt,
                          "20211008");
        dev->set_reboot_fault(c.fault);
        open();
        ASSERT_EQ(md_prepare_update(), 0x8800);
        EXPECT_EQ(md_update_step(0, nullptr, 0), 0);
        EXPECT_EQ(update_lines(), c.lines);
    }
}

TEST_F(UpdateFixture, BlockStepsNeedARuleAndAnOffsetInTheImage) {
    make_device(sim::BootLoader::HidV002);
    dev->start_in_bootloader();
    open();
    dev->clear_log();
    // Before any rule chose.
    EXPECT_EQ(md_update_step(0, nullptr, 1), 0);
    EXPECT_EQ(md_update_step(0, nullptr, 1024), 0);
    EXPECT_TRUE(dev->hid_log().empty());

    ASSERT_EQ(md_prepare_update(), 0x8800);
    dev->clear_log();
    for (int32_t offset : {0x8800, -1024, 0x8401}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(md_update_step(offset, nullptr, 1), 0);
        EXPECT_EQ(md_update_step(offset, nullptr, 1024), 0);
    }
    EXPECT_TRUE(dev->hid_log().empty());
    // The last KiB is in the image.
    EXPECT_EQ(md_update_step(0x8400, nullptr, 1), 1);
    EXPECT_EQ(md_update_step(0x8400, nullptr, 1024), 1);
    const std::vector<uint8_t> image = test_image();
    EXPECT_EQ(dev->flash(kFirmwareFlashBase + 0x8400, 1024), std::vector<uint8_t>(image.begin() + 0x8400, image.end()));
}
