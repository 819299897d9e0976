// The NES jobs through the window: the test build of the program, whose table of systems
// has a NES row, copied into the scratch directory with our fixture mapper scripts in a
// "mapper" directory beside it, against orvane-simfs presenting a NES cartridge.
#include <filesystem>

#include "e2e_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using e2e::dump;
using e2e::hex_upper;
using e2e::Line;

std::string hex8(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}
uint32_t crc_of(const Bytes& b) { return e2e::crc32(b.data(), b.size()); }

// Mapper 0, 32 KiB PRG, 8 KiB CHR, battery, vertical mirroring: the header the dump writes.
constexpr uint8_t kByte6 = 0x03;

// The NES panel's choices for that cartridge.
const std::vector<std::string> kNesPanel = {"system NES", "set RAM SIZE:=8 KB", "set PRG SIZE:=32 KB",
                                            "set CHR SIZE:=8 KB"};

class E2eNes : public e2e::E2e {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        const fs::path program_dir = dir_ / "program";
        fs::create_directories(program_dir / "mapper");
        program_ = (program_dir / "orvane-client-testsys").string();
        fs::copy_file(E2E_CLIENT_TESTSYS, program_);
        fs::permissions(program_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        for (const char* script : {"0.nut", "0-badram.nut"})
            fs::copy_file(fs::path(E2E_NES_SCRIPTS) / script, program_dir / "mapper" / script);
        script_dir_ = (program_dir / "mapper").string() + "/";
    }

    e2e::ClientRun run_nes(std::vector<std::string> steps)
    {
        steps.insert(steps.begin(), kNesPanel.begin(), kNesPanel.end());
        return run(steps, 60, program_);
    }

    std::string program_;
    std::string script_dir_;
};

TEST_F(E2eNes, DumpThenFlashThatFileOntoABlankCartridge)
{
    const Bytes prg = e2e::filled(0x8000, 1), chr = e2e::filled(0x2000, 2);
    const Bytes cartridge = e2e::make_ines(prg, chr, kByte6);
    ASSERT_TRUE(e2e::write_bytes(path("cart.nes"), cartridge));
    ASSERT_NO_FATAL_FAILURE(mount({"--identity", "NES_L072_FW4", "--nes", path("cart.nes")}));
    if (IsSkipped())
        return;

    const std::string out = path("dump.nes");
    e2e::ClientRun r = run_nes({"file " + out, "click Dump", "wait >Success!"});
    ASSERT_TRUE(unmount());
    std::vector<Line> lines = e2e::console_lines(r.log);
    EXPECT_TRUE(e2e::contains_run(lines, {{"green", "Start dump cartridge please wait..."},
                                          {"white", script_dir_ + "0.nut"},
                                          {"white", "Start dump PRG..."},
                                          {"white", "Dump PRG finish."},
                                          {"white", "Start dump CHR..."},
                                          {"white", "Dump CHR finish."},
                                          {"white", "PRG CRC: 0x" + hex8(crc_of(prg))},
                                          {"white", "CHR CRC: 0x" + hex8(crc_of(chr))},
                                          {"white", "Save file 40976 Bytes(CRC32:0x" + hex_upper(crc_of(cartridge)) +
                                                        "):"},
                                          {"white", out},
                                          {"green", ">Success!"}}))
        << dump(lines);
    Bytes dumped;
    ASSERT_TRUE(e2e::read_bytes(out, dumped));
    ASSERT_TRUE(dumped == cartridge) << "the dump differs from the cartridge";

    // Onto a blank flash cartridge, at the protocol level that enciphers flash data.
    ASSERT_TRUE(e2e::write_bytes(path("blank.nes"), e2e::make_ines(Bytes(0x8000, 0xFF), Bytes(0x2000, 0xFF), kByte6)));
    ASSERT_NO_FATAL_FAILURE(mount({"--identity", "NES_PCB02_FW402", "--nes", path("blank.nes"), "--nes-out",
                                   path("flashed.nes")}));
    r = run_nes({"file " + out, "click Flash", "wait >Success!"});
    ASSERT_TRUE(unmount());
    lines = e2e::console_lines(r.log);
    EXPECT_TRUE(e2e::contains_run(lines, {{"green", "Start flash cartridge please wait..."},
                                          {"white", "Read rom file " + out},
                                          {"white", "Mapper 0,size 40976"},
                                          {"white", script_dir_ + "0.nut"},
                                          {"white", "Start erase PRG..."},
                                          {"white", "Erase PRG finish."},
                                          {"white", "Start erase CHR..."},
                                          {"white", "Erase CHR finish."},
                                          {"white", "Start flash PRG..."},
                                          {"white", "Flash PRG finish."},
                                          {"white", "Start flash CHR..."},
                                          {"white", "Flash CHR finish."},
                                          {"white", "Flash finish."},
                                          {"green", ">Success!"}}))
        << dump(lines);
    Bytes flashed;
    ASSERT_TRUE(e2e::read_bytes(path("flashed.nes"), flashed));
    EXPECT_TRUE(flashed == dumped) << "the flash does not hold the file";
}

TEST_F(E2eNes, SramReadThenWritesWithReadBack)
{
    const Bytes old_ram = e2e::filled(0x2000, 3), bad = e2e::filled(0x2000, 4), good = e2e::filled(0x2000, 5);
    ASSERT_NE(bad[0], 0);  // the faulty board's script loses it
    ASSERT_TRUE(e2e::write_bytes(path("cart.nes"), e2e::make_ines(e2e::filled(0x8000, 1), e2e::filled(0x2000, 2), kByte6)));
    ASSERT_TRUE(e2e::write_bytes(path("old.sav"), old_ram));
    ASSERT_TRUE(e2e::write_bytes(path("bad.sav"), bad));
    ASSERT_TRUE(e2e::write_bytes(path("good.sav"), good));
    ASSERT_NO_FATAL_FAILURE(mount({"--identity", "NES_L072_FW4", "--nes", path("cart.nes"), "--save", path("old.sav"),
                                   "--save-out", path("after.sav")}));
    if (IsSkipped())
        return;

    const std::string read_to = path("read.sav");
    const e2e::ClientRun r = run_nes({"file " + read_to, "click Read", "wait >Success!",
                                      "tick Verify the data after writing.",
                                      "choose 0-badram.nut", "file " + path("bad.sav"), "click Write",
                                      "wait Check failure.", "wait >Operation failure.",
                                      "choose 0.nut", "file " + path("good.sav"), "click Write", "wait >Success!"});
    ASSERT_TRUE(unmount());

    const std::vector<Line> lines = e2e::console_lines(r.log);
    EXPECT_TRUE(e2e::contains_run(lines, {{"green", "Start read sram please wait..."},
                                          {"white", script_dir_ + "0.nut"},
                                          {"white", "Read SRAM..."},
                                          {"white", "SRAM read finish."},
                                          {"white", "SRAM CRC: 0x" + hex8(crc_of(old_ram))},
                                          {"white", "Save file 8192 Bytes(CRC32:0x" + hex_upper(crc_of(old_ram)) + "):"},
                                          {"white", read_to},
                                          {"green", ">Success!"}}))
        << dump(lines);
    const auto write_lines = [&](const std::string& file, const Bytes& bytes, const std::string& script) {
        return std::vector<Line>{{"green", "Start write sram please wait..."},
                                 {"white", "Read sram file " + file + "(0x" + hex_upper(crc_of(bytes)) + ")"},
                                 {"white", "Mapper 0,size 8192"},
                                 {"white", script_dir_ + script},
                                 {"white", "Write SRAM..."},
                                 {"white", "SRAM write finish."},
                                 {"green", "Check write..."},
                                 {"white", "Read SRAM..."},
                                 {"white", "SRAM read finish."}};
    };
    std::vector<Line> want = write_lines(path("bad.sav"), bad, "0-badram.nut");
    want.insert(want.end(), {{"red", "Check failure."}, {"white", "Write finish."}, {"red", ">Operation failure."}});
    EXPECT_TRUE(e2e::contains_run(lines, want)) << dump(lines);
    want = write_lines(path("good.sav"), good, "0.nut");
    want.insert(want.end(), {{"green", "Check success."}, {"white", "Write finish."}, {"green", ">Success!"}});
    EXPECT_TRUE(e2e::contains_run(lines, want)) << dump(lines);

    Bytes got;
    ASSERT_TRUE(e2e::read_bytes(read_to, got));
    EXPECT_TRUE(got == old_ram) << "SRAM Read did not give the cartridge's RAM";
    ASSERT_TRUE(e2e::read_bytes(path("after.sav"), got));
    EXPECT_TRUE(got == good) << "SRAM Write did not leave the file's save on the cartridge";
}

}  // namespace
