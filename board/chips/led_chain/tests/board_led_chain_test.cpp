// The LED driver chain from the chips' side, fed on a socketpair as the firmware would feed it:
// commands decoded from the latch-enable width, configuration per colour, the grey memory's
// arrival order on the matrix, the scan decoding, the supply, repeated transfers, and the "front"
// command's PNG.

#include "board_led_chain.h"

#include <gtest/gtest.h>

#include <png.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kPortB = 1;
constexpr uint8_t kLit[24] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};
constexpr uint8_t kAllScan =
    BOARD_WIRE_SCAN_TIMER | BOARD_WIRE_SCAN_GREY_CLOCK | BOARD_WIRE_SCAN_LATCH | BOARD_WIRE_SCAN_FEED;

// Clock cycles on the two lines: the data bit and the latch-enable bit.
struct Cycle {
    bool sdi;
    bool le;
};
using Cycles = std::vector<Cycle>;

// A 16-bit word, most significant bit first, with LE over its last `le` cycles.
void word(Cycles& out, uint16_t data, uint32_t le = 0) {
    for (int bit = 15; bit >= 0; --bit) {
        out.push_back({((data >> bit) & 1) != 0, 15 - bit >= static_cast<int>(16 - le)});
    }
}

class LedChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        model_ = board_model_alloc();
        board_model_attach(model_, fds_[0]);
        control_ = board_control_alloc();
        chain_ = board_led_chain_alloc(model_, control_, dir_.c_str());
        ASSERT_NE(chain_, nullptr);
        supply(true);
    }
    void TearDown() override {
        board_led_chain_free(chain_);
        board_control_free(control_);
        board_model_free(model_);
        close(fds_[0]);
        close(fds_[1]);
    }

    void deliver(const uint8_t* bytes, size_t size) {
        ASSERT_EQ(write(fds_[1], bytes, size), static_cast<ssize_t>(size));
        pollfd p{fds_[0], POLLIN, 0};
        while (poll(&p, 1, 0) == 1) {
            ASSERT_TRUE(board_model_on_readable(model_));
        }
    }
    void supply(bool on) {
        uint8_t out[16];
        const BoardWirePinLevel level{12, static_cast<uint8_t>(on ? BoardWireDriveRelease : BoardWireDriveLow),
            BoardWirePullUp, 0};
        deliver(out, board_wire_encode_pin_level(out, sizeof out, kPortB, &level));
    }
    // One burst, four cycles per byte (padded with idle cycles), ended.
    void clock_out(const Cycles& cycles) {
        std::vector<uint8_t> bytes((cycles.size() + 3) / 4, 0);
        for (size_t i = 0; i < cycles.size(); ++i) {
            const int shift = 6 - 2 * static_cast<int>(i % 4);
            bytes[i / 4] |= static_cast<uint8_t>((cycles[i].sdi ? 1 : 0) << shift | (cycles[i].le ? 1 : 0) << (shift + 1));
        }
        last_size_ = static_cast<uint32_t>(bytes.size());
        std::vector<uint8_t> out(BOARD_WIRE_MAX_ENVELOPE);
        for (size_t at = 0; at < bytes.size(); at += BOARD_WIRE_DUAL_SPI_MAX_BYTES) {
            const size_t piece = std::min<size_t>(bytes.size() - at, BOARD_WIRE_DUAL_SPI_MAX_BYTES);
            const uint8_t flags = at + piece == bytes.size() ? BOARD_WIRE_DUAL_SPI_FLAG_END : 0;
            deliver(out.data(), board_wire_encode_dual_spi_data(out.data(), out.size(), flags, bytes.data() + at, piece));
        }
    }
    // The last burst once more, as the firmware sends it when its bytes are the same.
    void repeat(uint32_t size) {
        uint8_t out[16];
        deliver(out, board_wire_encode_dual_spi_repeat(out, sizeof out, size));
    }
    void repeat() { repeat(last_size_); }
    // A command with nothing shifted that matters: LE over the last `width` cycles of a word.
    void command(uint32_t width) {
        Cycles cycles;
        word(cycles, 0, width);
        clock_out(cycles);
    }
    // A configuration write: preactive, then three groups of (blue, green, red), the command's
    // LE at the end.
    void write_config(uint32_t width, uint16_t red, uint16_t green, uint16_t blue, bool preactive = true) {
        if (preactive) {
            command(14);
        }
        Cycles cycles;
        for (int group = 0; group < 3; ++group) {
            word(cycles, blue);
            word(cycles, green);
            word(cycles, red, group == 2 ? width : 0);
        }
        clock_out(cycles);
    }
    void scan(uint8_t flags, const uint8_t* table) {
        BoardWireScanState state{};
        state.flags = flags;
        std::copy(table, table + 24, state.table);
        uint8_t out[64];
        deliver(out, board_wire_encode_scan_state(out, sizeof out, &state));
    }
    BoardLedChainState state() {
        BoardLedChainState s{};
        board_led_chain_get_state(chain_, &s);
        return s;
    }
    std::vector<uint16_t> pixels() {
        std::vector<uint16_t> out(72 * 16 * 3);
        board_led_chain_get_pixels(chain_, out.data());
        return out;
    }
    // A frame whose every chip gets, at arrival n, the value n * 16 + chip + offset.
    void frame(uint16_t offset = 0) {
        Cycles cycles;
        for (uint32_t n = 0; n < 384; ++n) {
            // The first word of a group travels to the far end of the chain: chip 8.
            for (uint32_t chip = 9; chip-- > 0;) {
                word(cycles, static_cast<uint16_t>(n * 16 + chip + offset), chip == 0 ? 1 : 0);
            }
        }
        clock_out(cycles);
    }

    int fds_[2] = {-1, -1};
    BoardModel* model_ = nullptr;
    BoardControl* control_ = nullptr;
    BoardLedChain* chain_ = nullptr;
    uint32_t last_size_ = 0;
    // A folder of its own: other tests capture panels under the same file names at the same time.
    std::string dir_ = [] {
        char folder[] = "/tmp/board_led_chain_XXXXXX";
        return std::string(mkdtemp(folder));
    }();
};

TEST_F(LedChainTest, ConfigurationReachesEachColourOnlyAfterAPreactive) {
    write_config(6, 0x7FFF, 0x73FF, 0x5FFF);
    write_config(4, 0x1111, 0x2222, 0x3333, false);
    const BoardLedChainState s = state();
    for (uint32_t block = 0; block < 3; ++block) {
        EXPECT_EQ(s.cfg[board_led_chain_chip(block, BoardLedChainRed)][1], 0x7FFF);
        EXPECT_EQ(s.cfg[board_led_chain_chip(block, BoardLedChainGreen)][1], 0x73FF);
        EXPECT_EQ(s.cfg[board_led_chain_chip(block, BoardLedChainBlue)][1], 0x5FFF);
        EXPECT_EQ(s.cfg[board_led_chain_chip(block, BoardLedChainRed)][0], 0) << "no preactive, no write";
    }
    EXPECT_EQ(s.transfers, 3u);
}

TEST_F(LedChainTest, GreyMemoryLandsOnTheMatrixOnlyWhileEverythingRuns) {
    command(12); // output enable
    scan(kAllScan, kLit);
    frame();
    EXPECT_EQ(pixels(), std::vector<uint16_t>(72 * 16 * 3, 0)) << "nothing shown before a Vsync";

    command(3);
    frame();
    const std::vector<uint16_t> shown = pixels();
    // Arrival n is scan line n / 16 (the column within the block) and channel n % 16 (rows 15..8,
    // then 0..7); chips 0..2 serve columns 0..23 in red, green, blue, the next three 24..47.
    const struct {
        uint32_t n, chip, x, y;
    } spots[] = {{0, 0, 0, 15}, {7, 1, 0, 8}, {8, 2, 0, 0}, {17, 3, 25, 14}, {383, 8, 71, 7}, {200, 5, 36, 0}};
    for (const auto& spot : spots) {
        EXPECT_EQ(shown[(spot.y * 72 + spot.x) * 3 + spot.chip % 3], spot.n * 16 + spot.chip)
            << "arrival " << spot.n << " of chip " << spot.chip;
    }
    EXPECT_EQ(state().lines_lit, 24u);
    EXPECT_EQ(state().vsyncs, 1u);

    uint8_t off[24];
    std::fill(off, off + 24, 0x20);
    uint8_t rotated[24];
    std::copy(kLit + 1, kLit + 24, rotated);
    rotated[23] = kLit[0];
    const struct {
        const char* name;
        uint8_t flags;
        const uint8_t* table;
        uint32_t lines;
    } scans[] = {
        {"all-off table", kAllScan, off, 0},
        {"lit table a step late", kAllScan, rotated, 0},
        {"no latch", kAllScan & ~BOARD_WIRE_SCAN_LATCH, kLit, 0},
        {"no grey clock", kAllScan & ~BOARD_WIRE_SCAN_GREY_CLOCK, kLit, 24},
    };
    for (const auto& c : scans) {
        scan(c.flags, c.table);
        EXPECT_EQ(state().lines_lit, c.lines) << c.name;
        EXPECT_EQ(pixels(), std::vector<uint16_t>(72 * 16 * 3, 0)) << c.name;
    }
}

TEST_F(LedChainTest, SupplyDropLosesRegistersMemoryAndOutput) {
    write_config(4, 0x1730, 0x1730, 0x1730);
    command(12);
    command(3);
    scan(kAllScan, kLit);
    frame();
    supply(false);
    supply(true);
    const BoardLedChainState s = state();
    EXPECT_TRUE(s.supply_on);
    EXPECT_EQ(s.cfg[0][0], 0);
    EXPECT_FALSE(s.output_enabled[0]);
    EXPECT_EQ(s.vsyncs, 0u);
    EXPECT_EQ(pixels(), std::vector<uint16_t>(72 * 16 * 3, 0));
}

TEST_F(LedChainTest, ARepeatActsAsTheSameBytesSentAgain) {
    command(12);
    scan(kAllScan, kLit);
    command(3);
    frame(1);
    const std::vector<uint16_t> first = pixels();
    frame(2);
    const std::vector<uint16_t> second = pixels();
    ASSERT_NE(first, second);
    // The chips as the last frame found them and as it left them differ once, then no more: the
    // same again is clocked through, then taken as known.
    for (int round = 0; round < 3; ++round) {
        const BoardLedChainState before = state();
        repeat();
        const BoardLedChainState after = state();
        EXPECT_EQ(pixels(), second) << "round " << round;
        EXPECT_EQ(after.transfers, before.transfers + 1) << "round " << round;
        EXPECT_EQ(after.data_latches, before.data_latches + 384) << "round " << round;
        EXPECT_EQ(after.vsyncs, before.vsyncs) << "round " << round;
    }
    // A repeated Vsync counts as one every time.
    command(3);
    for (uint32_t vsyncs = 3; vsyncs <= 5; ++vsyncs) {
        repeat();
        EXPECT_EQ(state().vsyncs, vsyncs);
    }
    frame(1);
    EXPECT_EQ(pixels(), first);

    // Without supply a repeat changes nothing; after it, the bytes reach chips that start afresh.
    supply(false);
    const uint32_t transfers = state().transfers;
    repeat();
    EXPECT_EQ(state().transfers, transfers);
    supply(true);
    command(12);
    command(3);
    frame(1);
    repeat();
    EXPECT_EQ(pixels(), first);
    EXPECT_EQ(state().vsyncs, 1u);
}

TEST_F(LedChainTest, ARepeatOfOtherBytesThanTheLastTransferIsIgnored) {
    command(12);
    command(3);
    scan(kAllScan, kLit);
    repeat(13824);
    EXPECT_EQ(state().transfers, 2u) << "nothing to repeat yet";
    frame();
    const uint32_t latches = state().data_latches;
    repeat(last_size_ + 1);
    EXPECT_EQ(state().transfers, 3u) << "another size";
    // A new firmware image repeats only what it sent itself.
    uint8_t out[16];
    const BoardWireHello hello{BOARD_WIRE_VERSION, BoardWireRoleFirmware};
    deliver(out, board_wire_encode_hello(out, sizeof out, &hello));
    repeat();
    EXPECT_EQ(state().transfers, 3u) << "after a hello";
    EXPECT_EQ(state().data_latches, latches);
}

std::vector<uint16_t> read_png16(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_info(png, info);
    EXPECT_EQ(png_get_bit_depth(png, info), 16);
    EXPECT_EQ(png_get_image_width(png, info), 72u);
    std::vector<uint16_t> out;
    std::vector<uint8_t> row(72 * 6);
    for (int y = 0; y < 16; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (size_t i = 0; i < row.size(); i += 2) {
            out.push_back(static_cast<uint16_t>(row[i] << 8 | row[i + 1]));
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}

TEST_F(LedChainTest, FrontCommandWritesTheGreyValuesAndRefusesBadArguments) {
    write_config(6, 0x7FFF, 0x73FF, 0x5FFF);
    command(12);
    command(3);
    scan(kAllScan, kLit);
    frame();
    auto run = [&](const std::string& line) {
        char* reply = board_control_handle_line(control_, line.data(), line.size());
        std::string text = reply;
        std::free(reply);
        return text;
    };
    const std::string reply = run(R"({"cmd":"front","file":"raw.png","raw":1})");
    EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("green":{"cfg1":"0x0000","cfg2":"0x73FF")"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("lines_lit":24)"), std::string::npos) << reply;
    EXPECT_EQ(read_png16(dir_ + "/raw.png"), pixels());
    EXPECT_NE(run(R"({"cmd":"front"})").find(R"("ok":true)"), std::string::npos);
    for (const char* bad : {R"({"cmd":"front","file":"../x.png"})", R"({"cmd":"front","raw":2})"}) {
        EXPECT_NE(run(bad).find(R"("ok":false)"), std::string::npos) << bad;
    }
}

} // namespace
