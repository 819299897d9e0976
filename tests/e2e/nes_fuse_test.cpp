// The NES command set over the real platform layer and the kernel, against orvane-simfs
// with a NES cartridge, at both protocol levels: the erase, flash and RAM commands the
// jobs' scripts send, called in this process. The jobs themselves, through the window,
// are in nes_window_test.cpp.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "device/device_state.h"
#include "othersystems/nes_commands.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ines(const Bytes& prg, const Bytes& chr) { return e2e::make_ines(prg, chr, 0x03); }

void send_sequence(uint16_t a555, uint16_t a2aa, void (*flush)()) {
    const std::pair<uint16_t, uint8_t> erase[] = {{a555, 0xAA}, {a2aa, 0x55}, {a555, 0x80},
                                                 {a555, 0xAA}, {a2aa, 0x55}, {a555, 0x10}};
    for (auto [address, value] : erase) orvane::queue_write(address, value);
    flush();
}

class NesFuse : public ::testing::TestWithParam<std::pair<const char*, int32_t>> {
protected:
    void TearDown() override {
        unsetenv("ORVANE_DRIVES");
        orvane::reset_device_state();
        orvane::reset_nes_state();
    }
    e2e::TempDir dir_;
    e2e::SimMount sim_;
};

TEST_P(NesFuse, EraseFlashAndRamThroughTheMount) {
    const auto [identity, level] = GetParam();
    const Bytes prg = e2e::filled(0x8000, 1), chr = e2e::filled(0x2000, 2);
    const Bytes new_prg = e2e::filled(0x8000, 3), new_chr = e2e::filled(0x2000, 4), ram = e2e::filled(0x2000, 5);
    ASSERT_TRUE(e2e::write_bytes(dir_ / "cart.nes", ines(prg, chr)));

    std::string why;
    bool skip = false;
    const std::vector<std::string> options = {"--nes", dir_ / "cart.nes", "--nes-out", dir_ / "out.nes",
                                              "--save-out", dir_ / "ram.bin", "--identity", identity};
    if (!sim_.start(dir_ / "ORVANE", options, dir_ / "simfs.err", why, skip)) {
        if (!skip) FAIL() << why;
        e2e::skip_reason = why;
        GTEST_SKIP() << why;
    }
    setenv("ORVANE_DRIVES", (dir_ / "ORVANE").c_str(), 1);
    orvane::reset_device_state();
    orvane::reset_nes_state();
    ASSERT_TRUE(orvane::open_device());
    ASSERT_EQ(orvane::nes_identify_firmware(), level);

    Bytes back(0x8000);
    orvane::nes_cpu_read(0x8000, back.data(), 0x8000);
    EXPECT_EQ(back, prg);

    send_sequence(0xD555, 0xAAAA, orvane::flush_writes_flash);
    send_sequence(0x1555, 0x0AAA, orvane::flush_writes_ppu);
    Bytes poll(1024);
    orvane::nes_cpu_read(0xE000, poll.data(), 1024);
    EXPECT_EQ(poll[0], 0xFF);
    orvane::nes_prg_flash_data(0x8000, new_prg.data(), 0x8000);
    orvane::nes_chr_flash_data(0x0000, new_chr.data(), 0x2000);
    orvane::nes_cpu_write_data(0x6000, ram.data(), 0x2000);

    orvane::nes_cpu_read(0x8000, back.data(), 0x8000);
    EXPECT_EQ(back, new_prg);
    Bytes chr_back(0x2000), ram_back(0x2000);
    orvane::nes_ppu_read(0x0000, chr_back.data(), 0x2000);
    EXPECT_EQ(chr_back, new_chr);
    orvane::nes_cpu_read(0x6000, ram_back.data(), 0x2000);
    EXPECT_EQ(ram_back, ram);

    ASSERT_TRUE(sim_.stop());
    Bytes out;
    ASSERT_TRUE(e2e::read_bytes(dir_ / "out.nes", out));
    EXPECT_EQ(out, ines(new_prg, new_chr));
    ASSERT_TRUE(e2e::read_bytes(dir_ / "ram.bin", out));
    EXPECT_EQ(out, ram);
}

INSTANTIATE_TEST_SUITE_P(Levels, NesFuse,
                         ::testing::Values(std::make_pair("NES_PCB02_FW402", 402),
                                           std::make_pair("NES_L072_FW4", 403)));

}  // namespace
