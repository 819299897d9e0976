// The target-0x13 commands as the device receives them.
#include <algorithm>

#include "device/device_state.h"
#include "md/md_commands.h"
#include "md_fixture.h"

using namespace mdtest;

namespace {

class MdCommands : public MdFixture {
protected:
    void SetUp() override {
        MdFixture::SetUp();
        rom = pattern(0x400000, 1);
        insert(rom);
        ASSERT_EQ(orvane::device_ready(), 1);
        clear();
    }
    std::vector<uint8_t> rom;
};

TEST_F(MdCommands, PrepareAndWriteWordAreSingleFramedBlocks) {
    EXPECT_TRUE(orvane::md_prepare());
    EXPECT_TRUE(orvane::md_write_word(0xA130F1, 1));

    const auto log = files();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& f : log) {
        ASSERT_EQ(f.bytes.size(), 512u);
        EXPECT_EQ(f.bytes[0], 0x5A);
        ASSERT_EQ(f.blocks.size(), 1u);
        EXPECT_EQ(f.blocks[0], sim::BlockStatus::Executed);  // marker and CRC checked by the device
    }
    const std::vector<uint8_t>& prep = log[0].bytes;
    EXPECT_EQ(prep[1], 0x13);
    EXPECT_EQ(prep[2], 0x01);
    EXPECT_TRUE(std::all_of(prep.begin() + 3, prep.begin() + 510, [](uint8_t b) { return b == 0; }));

    const std::vector<uint8_t>& w = log[1].bytes;
    const std::vector<uint8_t> expected = {0x13, 0x06, 0xF1, 0x30, 0xA1, 0x00, 0x02, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(w.begin() + 1, w.begin() + 11), expected);
    EXPECT_TRUE(std::all_of(w.begin() + 11, w.begin() + 510, [](uint8_t b) { return b == 0; }));
}

TEST_F(MdCommands, WritePutsAllBlocksOfACallInOneFile) {
    struct Case {
        uint32_t count;
        std::vector<uint16_t> lengths;
    };
    const Case cases[] = {
        {2048, {500, 500, 500, 500, 48}},
        {500, {500}},
        {501, {500, 1}},
    };
    const uint32_t a = 0x200000;
    const std::vector<uint8_t> data = pattern(2048, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        clear();
        EXPECT_TRUE(orvane::md_write(a, data.data(), c.count));
        const auto log = files();
        ASSERT_EQ(log.size(), 1u);
        const std::vector<uint8_t>& f = log[0].bytes;
        ASSERT_EQ(f.size(), 512 * c.lengths.size());
        EXPECT_EQ(log[0].accepted_count(), c.lengths.size());
        uint32_t pos = 0;
        for (std::size_t k = 0; k < c.lengths.size(); ++k) {
            const uint8_t* b = f.data() + 512 * k;
            EXPECT_EQ(b[0], 0x5A);
            EXPECT_EQ(b[1], 0x13);
            EXPECT_EQ(b[2], 0x05);
            EXPECT_EQ(le32(b + 3), a + 250 * k) << "block " << k;
            EXPECT_EQ(le16(b + 7), c.lengths[k]) << "block " << k;
            EXPECT_TRUE(std::equal(b + 9, b + 9 + c.lengths[k], data.begin() + pos)) << "block " << k;
            EXPECT_TRUE(std::all_of(b + 9 + c.lengths[k], b + 510, [](uint8_t x) { return x == 0; }));
            pos += c.lengths[k];
        }
    }
}

TEST_F(MdCommands, AlignedReadComesStraightFromTheDataFile) {
    std::vector<uint8_t> buf(8192, 0xEE);
    EXPECT_EQ(orvane::md_read(0, buf.data(), 8192), 8192u);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(data_reads(), (std::vector<std::pair<uint64_t, std::size_t>>{{0, 8192}}));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), rom.begin()));
}

TEST_F(MdCommands, UnalignedReadGoesIn2048BytePiecesThroughTheStatusFile) {
    const uint32_t a = 0x12345;
    std::vector<uint8_t> buf(5000 + 16, 0xEE);
    EXPECT_EQ(orvane::md_read(a, buf.data(), 5000), 5000u);

    EXPECT_EQ(md_commands(), (std::vector<MdCommand>{read_cmd(a, 2048), read_cmd(a + 2048, 2048),
                                                     read_cmd(a + 4096, 904)}));
    for (const auto& f : files()) EXPECT_EQ(f.bytes.size(), 512u);  // one block per command
    EXPECT_TRUE(data_reads().empty());
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 5000, rom.begin() + a));
    // Exactly `length` bytes: nothing past the end of the range is touched.
    EXPECT_TRUE(std::all_of(buf.begin() + 5000, buf.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST_F(MdCommands, SmallSaveWindowReadIsOneCommand) {
    cart->set_save(pattern(0x2000, 3));
    ASSERT_TRUE(orvane::md_write_word(0xA130F1, 1));
    clear();
    std::vector<uint8_t> buf(0x200);
    EXPECT_EQ(orvane::md_read(0x200000, buf.data(), 0x200), 0x200u);
    EXPECT_EQ(md_commands(), (std::vector<MdCommand>{read_cmd(0x200000, 0x200)}));
    const std::vector<uint8_t> save = cart->save();
    EXPECT_EQ(buf, std::vector<uint8_t>(save.begin(), save.begin() + 0x200));
}

TEST_F(MdCommands, UnalignedReadOfNothingSendsNothing) {
    uint8_t byte = 0xEE;
    EXPECT_EQ(orvane::md_read(0x12345, &byte, 0), 0u);
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(data_reads().empty());
    EXPECT_EQ(byte, 0xEE);
}

}  // namespace
