// The simulated device's own behaviour, reached the way the client reaches it:
// through the installed platform.
#include "sim/sim_crc.h"
#include "sim/sim_device.h"
#include "sim/sim_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using sim::BlockStatus;

const std::string kRoot = "/sim/ORVANE/";
const std::array<uint8_t, 8> kValue = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

std::vector<uint8_t> block(uint8_t target, uint8_t command) {
    std::vector<uint8_t> b(512, 0);
    b[0] = 0x5A;
    b[1] = target;
    b[2] = command;
    const uint16_t crc = sim::crc16_xmodem(b.data(), 510);
    b[510] = static_cast<uint8_t>(crc >> 8);
    b[511] = static_cast<uint8_t>(crc);
    return b;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

long write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    return plat::platform().write_durable(kRoot + name, bytes.data(), bytes.size());
}

std::vector<uint8_t> read_file(const std::string& name, uint64_t offset, std::size_t length,
                               long* result = nullptr) {
    std::vector<uint8_t> buf(length, 0xEE);
    const long r = plat::platform().read_uncached(kRoot + name, offset, buf.data(), length);
    if (result) *result = r;
    buf.resize(r < 0 ? 0 : static_cast<std::size_t>(r));
    return buf;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev->set_device_value(kValue);
        sp->add_drive(dev);
    }
    std::shared_ptr<sim::SimDevice> dev = std::make_shared<sim::SimDevice>();
    sim::ScopedSimPlatform sp;
};

TEST(SimCrc, CheckValues) {
    const char* digits = "123456789";
    EXPECT_EQ(sim::crc16_xmodem(reinterpret_cast<const uint8_t*>(digits), 9), 0x31C3);
    // A zero block with F0 0A gets B2 E2.
    const std::vector<uint8_t> b = block(0xF0, 0x0A);
    EXPECT_EQ(b[510], 0xB2);
    EXPECT_EQ(b[511], 0xE2);
}

TEST(SimPlatformInstall, ScopedInstallAndRestore) {
    plat::Platform* before = &plat::platform();
    {
        sim::ScopedSimPlatform sp;
        EXPECT_EQ(&plat::platform(), &sp.platform());
    }
    EXPECT_EQ(&plat::platform(), before);
}

TEST_F(SimTest, StatusRecordLayout) {
    dev->set_identity("GEN_PCB02_FW_V2");
    dev->set_bootloader_id(std::string("BOOT_GEN_V2_400"));
    dev->set_build_field("20210926");

    long r = 0;
    EXPECT_EQ(read_file("X-DRIVER.DMP", 0, 20000, &r).size(), 9216u);
    const std::vector<uint8_t> rec = read_file("X-DRIVER.DMP", 8192, 1024, &r);
    ASSERT_EQ(r, 1024);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data())), "GEN_PCB02_FW_V2");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data() + 256)), "BOOT_GEN_V2_400");
    EXPECT_TRUE(std::equal(kValue.begin(), kValue.end(), rec.begin() + 512));
    EXPECT_EQ(std::string(rec.begin() + 1016, rec.end()), "20210926");

    // Without a boot-loader id neither the id nor the value is in the record.
    dev->set_bootloader_id(std::nullopt);
    dev->set_build_field("        ");
    const std::vector<uint8_t> plain = read_file("X-DRIVER.DMP", 8192, 1024);
    EXPECT_TRUE(std::all_of(plain.begin() + 256, plain.begin() + 520, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(plain.begin() + 1016, plain.end()), "        ");
}

TEST_F(SimTest, RecordOverrideAndShortStatusFile) {
    std::vector<uint8_t> raw(70, 'A');
    raw[0] = 'g';  // lower case: an invalid record, as the test wants it
    dev->set_record_override(raw);
    const std::vector<uint8_t> rec = read_file("X-DRIVER.DMP", 8192, 1024);
    ASSERT_EQ(rec.size(), 1024u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), rec.begin()));
    EXPECT_EQ(rec[70], 0);

    dev->set_status_file_length(9215);
    long r = 0;
    read_file("X-DRIVER.DMP", 8192, 1024, &r);
    EXPECT_EQ(r, 1023);
    read_file("X-DRIVER.DMP", 9216, 1024, &r);
    EXPECT_EQ(r, 0);
}

TEST_F(SimTest, SectorRuleRefusesUnalignedReads) {
    dev->set_sector_size(512);
    long r = 0;
    read_file("X-DRIVER.DMP", 8192, 1024, &r);
    EXPECT_EQ(r, 1024);
    read_file("X-DRIVER.DMP", 9216 - 512, 1024, &r);  // crossing the end is fine
    EXPECT_EQ(r, 512);
    for (auto [offset, length] : {std::pair<uint64_t, std::size_t>{0, 8}, {100, 1024}}) {
        read_file("X-DRIVER.DMP", offset, length, &r);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(plat::platform().last_error_code(), EINVAL);
    }
}

TEST_F(SimTest, DeviceValueCommand) {
    const std::vector<uint8_t> cmd = block(0xF0, 0x04);
    ASSERT_EQ(write_file("CMD0.CMD", cmd), 512);

    const std::vector<uint8_t> reply = read_file("X-DRIVER.DMP", 0, 1024);
    ASSERT_EQ(reply.size(), 1024u);
    EXPECT_TRUE(std::equal(kValue.begin(), kValue.end(), reply.begin()));
    EXPECT_TRUE(std::all_of(reply.begin() + 8, reply.end(), [](uint8_t b) { return b == 0; }));

    const auto log = dev->command_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].name, "CMD0.CMD");
    EXPECT_EQ(log[0].bytes, cmd);
    EXPECT_TRUE(log[0].flushed);
    EXPECT_EQ(log[0].blocks, std::vector<BlockStatus>{BlockStatus::Executed});
    // The file stays readable until the next write of that name.
    EXPECT_EQ(read_file("CMD0.CMD", 0, 1024), cmd);

    dev->clear_log();
    EXPECT_TRUE(dev->command_log().empty());
}

TEST_F(SimTest, CommandFileRunsOnlyOnceFlushed) {
    const std::vector<uint8_t> cmd = block(0xF0, 0x04);
    // Written but not flushed: the file reads back, the device has not seen the command.
    ASSERT_EQ(dev->put_file("CMD0.CMD", cmd.data(), cmd.size()), 512);
    EXPECT_EQ(read_file("CMD0.CMD", 0, 1024), cmd);
    EXPECT_EQ(read_file("X-DRIVER.DMP", 0, 8), std::vector<uint8_t>(8, 0));
    ASSERT_EQ(dev->command_log().size(), 1u);
    EXPECT_FALSE(dev->command_log()[0].flushed);
    EXPECT_TRUE(dev->command_log()[0].blocks.empty());

    // The flush runs it, in the same record; a second flush has nothing new to run.
    EXPECT_EQ(dev->flush_file("CMD0.CMD"), 0);
    const std::vector<uint8_t> reply = read_file("X-DRIVER.DMP", 0, 8);
    EXPECT_TRUE(std::equal(kValue.begin(), kValue.end(), reply.begin()));
    dev->set_reply(std::vector<uint8_t>(8, 0));
    EXPECT_EQ(dev->flush_file("CMD0.CMD"), 0);
    EXPECT_EQ(read_file("X-DRIVER.DMP", 0, 8), std::vector<uint8_t>(8, 0));
    const auto log = dev->command_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].flushed);
    EXPECT_EQ(log[0].blocks, std::vector<BlockStatus>{BlockStatus::Executed});
    EXPECT_EQ(dev->flush_file("CMD1.CMD"), -1);  // nothing was written there
}

TEST_F(SimTest, FaultyBlocksAreRecordedAndNotExecuted) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        BlockStatus status;
    };
    std::vector<uint8_t> bad_marker = block(0xF0, 0x04);
    bad_marker[0] = 0xA5;
    const uint16_t crc = sim::crc16_xmodem(bad_marker.data(), 510);
    bad_marker[510] = static_cast<uint8_t>(crc >> 8);  // a correct CRC does not save it
    bad_marker[511] = static_cast<uint8_t>(crc);
    std::vector<uint8_t> bad_crc = block(0xF0, 0x04);
    bad_crc[511] ^= 0x01;
    std::vector<uint8_t> bad_body = block(0xF0, 0x04);
    bad_body[3] = 0x01;  // changed after the CRC was stamped
    std::vector<uint8_t> partial = block(0xF0, 0x04);
    partial.resize(300);
    const Case cases[] = {
        {"bad marker", bad_marker, BlockStatus::BadMarker},
        {"bad CRC", bad_crc, BlockStatus::BadCrc},
        {"body changed after CRC", bad_body, BlockStatus::BadCrc},
        {"partial block", partial, BlockStatus::Partial},
    };
    const std::vector<uint8_t> sentinel(16, 0xC7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dev->clear_log();
        dev->set_reply(sentinel);
        EXPECT_EQ(write_file("CMD1.CMD", c.file), static_cast<long>(c.file.size()));
        EXPECT_EQ(read_file("X-DRIVER.DMP", 0, 16), sentinel);
        const auto log = dev->command_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].blocks, std::vector<BlockStatus>{c.status});
        EXPECT_EQ(log[0].accepted_count(), 0u);
    }
}

TEST_F(SimTest, MultiBlockFileRunsEachGoodBlock) {
    std::vector<uint8_t> bad = block(0xF0, 0x04);
    bad[100] ^= 0xFF;
    const std::vector<uint8_t> file =
        join({block(0x13, 0x01), bad, block(0xF0, 0x04), std::vector<uint8_t>(10, 0x5A)});
    dev->set_reply(std::vector<uint8_t>(8, 0));
    ASSERT_EQ(write_file("CMD3.CMD", file), static_cast<long>(file.size()));

    const auto log = dev->command_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bytes, file);
    // No cartridge takes 13 01 here; the F0 04 after the bad block still runs.
    EXPECT_EQ(log[0].blocks, (std::vector<BlockStatus>{BlockStatus::Unhandled, BlockStatus::BadCrc,
                                                       BlockStatus::Executed, BlockStatus::Partial}));
    EXPECT_EQ(log[0].accepted_count(), 2u);
    const std::vector<uint8_t> reply = read_file("X-DRIVER.DMP", 0, 8);
    EXPECT_TRUE(std::equal(kValue.begin(), kValue.end(), reply.begin()));
}

// Takes target 0x13 and answers every block with its command byte.
class EchoCartridge : public sim::BytesCartridge {
public:
    EchoCartridge() : BytesCartridge({}, sim::kTargetMd) {}
    bool execute(const uint8_t* b, sim::SimDevice& dev) override {
        blocks.emplace_back(b, b + 512);
        dev.set_reply(b + 2, 1);
        return true;
    }
    std::vector<std::vector<uint8_t>> blocks;
};

TEST_F(SimTest, CartridgeSlotTakesItsTargetAndShowsItsData) {
    // Empty slot: the data file is there and empty.
    long r = -2;
    read_file("DUMP.ROM", 0, 1024, &r);
    EXPECT_EQ(r, 0);

    std::vector<uint8_t> rom(3000);
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7);
    dev->insert(std::make_shared<sim::BytesCartridge>(rom));
    EXPECT_EQ(read_file("DUMP.ROM", 1024, 1024),
              std::vector<uint8_t>(rom.begin() + 1024, rom.begin() + 2048));
    EXPECT_EQ(read_file("DUMP.ROM", 2048, 2048).size(), 952u);

    auto echo = std::make_shared<EchoCartridge>();
    dev->insert(echo);
    const std::vector<uint8_t> file = join({block(0x13, 0x03), block(0x0E, 0x04)});
    write_file("CMD2.CMD", file);
    ASSERT_EQ(echo->blocks.size(), 1u);
    EXPECT_EQ(echo->blocks[0], block(0x13, 0x03));
    EXPECT_EQ(read_file("X-DRIVER.DMP", 0, 1)[0], 0x03);
    EXPECT_EQ(dev->command_log().back().blocks,
              (std::vector<BlockStatus>{BlockStatus::Executed, BlockStatus::Unhandled}));

    dev->eject();
    write_file("CMD3.CMD", block(0x13, 0x03));
    EXPECT_EQ(echo->blocks.size(), 1u);
}

TEST_F(SimTest, FilesAndVolumes) {
    long r = 0;
    read_file("CMD2.CMD", 0, 512, &r);  // never written
    EXPECT_EQ(r, -1);
    read_file("NOFILE.BIN", 0, 512, &r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(write_file("cmd0.cmd", block(0xF0, 0x04)), -1);
    ASSERT_EQ(dev->command_log().size(), 1u);
    EXPECT_FALSE(dev->command_log()[0].is_command_file);

    auto second = std::make_shared<sim::SimDevice>();
    sp->add_plain_volume("/media/EMPTY/", "EMPTY");
    sp->add_drive(second, "/sim/SECOND/", "SECOND");
    auto vols = plat::platform().removable_volumes();
    ASSERT_EQ(vols.size(), 3u);
    EXPECT_EQ(vols[0].root, kRoot);
    EXPECT_EQ(vols[0].label, "ORVANE");
    EXPECT_EQ(vols[1].root, "/media/EMPTY/");
    EXPECT_EQ(vols[2].label, "SECOND");

    // A vanished drive leaves the list and fails every access.
    dev->set_drive_present(false);
    vols = plat::platform().removable_volumes();
    ASSERT_EQ(vols.size(), 2u);
    EXPECT_EQ(vols[0].root, "/media/EMPTY/");
    read_file("X-DRIVER.DMP", 8192, 1024, &r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(write_file("CMD0.CMD", block(0xF0, 0x04)), -1);
    EXPECT_EQ(dev->command_log().size(), 1u);

    sp->set_volumes(std::vector<plat::Volume>{{"/x/", "X"}});
    vols = plat::platform().removable_volumes();
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0].root, "/x/");
}

TEST(SimPlatformRouting, OtherPathsGoToTheFallback) {
    auto inner_dev = std::make_shared<sim::SimDevice>();
    sim::SimPlatform inner;
    inner.add_drive(inner_dev, "/other/", "OTHER");
    sim::SimPlatform outer(&inner);
    outer.add_drive(std::make_shared<sim::SimDevice>(), "/sim/ORVANE/");

    uint8_t buf[1024];
    EXPECT_EQ(outer.read_uncached("/other/X-DRIVER.DMP", 8192, buf, sizeof buf), 1024);
    const std::vector<uint8_t> cmd = block(0xF0, 0x04);
    EXPECT_EQ(outer.write_durable("/other/CMD0.CMD", cmd.data(), cmd.size()), 512);
    EXPECT_EQ(inner_dev->command_log().size(), 1u);

    EXPECT_EQ(outer.read_uncached("/other/MISSING", 0, buf, sizeof buf), -1);
    EXPECT_EQ(outer.last_error_code(), ENOENT);
}

// ---- Raw HID face ----

class SimHidTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        dev->set_hid_present(true);
    }
    int open() {
        const auto list = plat::platform().hid_enumerate();
        return list.empty() ? -1 : plat::platform().hid_open_path(list[0].path);
    }
    static std::vector<uint8_t> report(uint8_t command) {
        std::vector<uint8_t> r(65, 0);
        r[1] = command;
        return r;
    }
    static int send(int h, uint8_t command) {
        const auto r = report(command);
        return plat::platform().hid_write(h, r.data(), r.size(), 100);
    }
};

TEST_F(SimHidTest, EnumeratesOnlyPresentFaces) {
    auto list = plat::platform().hid_enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "/sim/hidraw0");
    EXPECT_EQ(list[0].vendor_id, 0x0483);
    EXPECT_EQ(list[0].product_id, 0x5750);
    EXPECT_EQ(list[0].usage_page, 0xFF00);
    EXPECT_EQ(list[0].usage, 1);
    dev->set_hid_present(false);
    EXPECT_TRUE(plat::platform().hid_enumerate().empty());
    EXPECT_EQ(plat::platform().hid_open_path("/sim/hidraw0"), -1);
}

TEST_F(SimHidTest, AnswersValueAndIdentityInOrder) {
    dev->set_identity("BOOT_GEN_V2_400");
    const int h = open();
    ASSERT_GE(h, 0);
    EXPECT_EQ(send(h, 0x10), 65);
    EXPECT_EQ(send(h, 0x11), 65);

    uint8_t buf[65];
    ASSERT_EQ(plat::platform().hid_read(h, buf, sizeof buf, 100), 65);
    EXPECT_EQ(buf[0], 0);  // report id
    EXPECT_TRUE(std::equal(kValue.begin(), kValue.end(), buf + 1));
    EXPECT_TRUE(std::all_of(buf + 9, buf + 65, [](uint8_t b) { return b == 0; }));

    ASSERT_EQ(plat::platform().hid_read(h, buf, sizeof buf, 100), 65);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf + 1)), "BOOT_GEN_V2_400");
    EXPECT_TRUE(std::all_of(buf + 16, buf + 65, [](uint8_t b) { return b == 0; }));

    // A 64-character identity fills the whole reply; a short buffer gets its front.
    dev->set_identity(std::string(70, 'Z'));
    send(h, 0x11);
    uint8_t small[10];
    ASSERT_EQ(plat::platform().hid_read(h, small, sizeof small, 100), 10);
    EXPECT_EQ(std::string(small + 1, small + 10), std::string(9, 'Z'));
    send(h, 0x11);
    ASSERT_EQ(plat::platform().hid_read(h, buf, sizeof buf, 100), 65);
    EXPECT_EQ(std::string(buf + 1, buf + 65), std::string(64, 'Z'));

    const auto log = dev->hid_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].bytes, report(0x10));
    EXPECT_TRUE(log[0].answered);
    plat::platform().hid_close(h);
}

TEST_F(SimHidTest, SilentDeviceTimesOut) {
    dev->set_hid_silent(true);
    const int h = open();
    ASSERT_GE(h, 0);
    EXPECT_EQ(send(h, 0x11), 65);  // the report is taken, just not answered
    uint8_t buf[65];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plat::platform().hid_read(h, buf, sizeof buf, 100), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_LT(waited, std::chrono::seconds(5));
    ASSERT_EQ(dev->hid_log().size(), 1u);
    EXPECT_FALSE(dev->hid_log()[0].answered);

    // hidraw would wait for ever; with no reply coming the stand-in fails the read instead.
    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::platform().hid_read(h, buf, sizeof buf, -1), -1);
    EXPECT_EQ(plat::platform().last_error_code(), EDEADLK);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("for ever"), std::string::npos);
}

TEST_F(SimHidTest, LateReplyMeetsTheNextRead) {
    dev->set_hid_reply_delay(std::chrono::milliseconds(150));
    const int h = open();
    ASSERT_GE(h, 0);
    send(h, 0x10);
    uint8_t buf[65];
    EXPECT_EQ(plat::platform().hid_read(h, buf, sizeof buf, 100), 0);
    ASSERT_EQ(plat::platform().hid_read(h, buf, sizeof buf, 1000), 65);
    EXPECT_TRUE(std::equal(kValue.begin(), kValue.end(), buf + 1));

    // A negative time-out waits for the reply, as hidraw does.
    send(h, 0x11);
    EXPECT_EQ(plat::platform().hid_read(h, buf, sizeof buf, -1), 65);
    EXPECT_EQ(sp->hid_waits().back(), (sim::HidWait{true, -1}));
}

TEST_F(SimHidTest, VanishedFaceFailsWithNoSuchDevice) {
    dev->set_hid_vanish_after_open(true);
    const int h = open();
    ASSERT_GE(h, 0);
    EXPECT_EQ(send(h, 0x11), -1);
    EXPECT_EQ(plat::platform().last_error_code(), ENODEV);
    EXPECT_EQ(plat::platform().last_error_text(), "No such device");
    uint8_t buf[65];
    EXPECT_EQ(plat::platform().hid_read(h, buf, sizeof buf, 100), -1);
    EXPECT_TRUE(dev->hid_log().empty());

    // Unplugged while open, with a reply still queued.
    dev->set_hid_vanish_after_open(false);
    const int h2 = open();
    ASSERT_GE(h2, 0);
    send(h2, 0x10);
    dev->set_hid_present(false);
    EXPECT_EQ(plat::platform().hid_read(h2, buf, sizeof buf, 100), -1);
    EXPECT_EQ(plat::platform().last_error_code(), ENODEV);
}

TEST_F(SimHidTest, RefusesMalformedWrites) {
    const int h = open();
    ASSERT_GE(h, 0);
    std::vector<uint8_t> r = report(0x10);
    r[0] = 1;  // the device has no numbered reports
    EXPECT_EQ(plat::platform().hid_write(h, r.data(), r.size(), 100), -1);
    EXPECT_EQ(plat::platform().last_error_code(), EINVAL);
    EXPECT_EQ(plat::platform().hid_write(h, r.data(), 1, 100), -1);
    EXPECT_EQ(plat::platform().hid_write(h + 100, report(0x10).data(), 65, 100), -1);
    EXPECT_EQ(plat::platform().last_error_code(), EBADF);
    EXPECT_TRUE(dev->hid_log().empty());
}

}  // namespace
