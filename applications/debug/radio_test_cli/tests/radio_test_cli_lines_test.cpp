// What the radio tests take from the co-processor's text, and what they must not.

#include "radio_test_cli_lines.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using radio_test_cli::LineReader;
using radio_test_cli::Stats;

// Copies the atomics into plain integers, so that one EXPECT_EQ compares all the counters and
// prints them when they differ.
std::array<int32_t, RadioTestCliStatCount> values(const Stats& stats) {
    std::array<int32_t, RadioTestCliStatCount> out{};
    for(size_t i = 0; i < out.size(); i++) out[i] = stats.values[i];
    return out;
}

TEST(RadioTestCliLinesTest, CountersFromTheShellsText) {
    // start_app, tx_dones, crc_fail_cnt, crc_pass_cnt, rssi
    using V = std::array<int32_t, RadioTestCliStatCount>;
    // Each row lists all the counters, so a number added to the wrong one fails as well. In the
    // last row the reader keeps "x " and 254 blanks; the key lies beyond them, and the line has no
    // second word to match.
    const struct {
        const char* name;
        std::string text;
        V expected;
    } cases[] = {
        {"sums and the last rssi", "x tx_dones: 12\r\nx tx_dones: 8\r\nx rssi: -40\r\nx rssi: -55\r\n", {0, 20, 0, 0, -55}},
        {"every key", "ble start_app: 1\nb crc_fail_cnt: 2\nb crc_pass_cnt: 3\n", {1, 0, 2, 3, 0}},
        {"escape ends a line, CR is ignored", "x tx_dones:\r 5\x1bx tx_dones: 1\n", {0, 6, 0, 0, 0}},
        {"no first word", "tx_dones: 5\n", {0, 0, 0, 0, 0}},
        {"unknown key", "x tx_done: 5\nx txdones: 5\n", {0, 0, 0, 0, 0}},
        {"not a number", "x tx_dones: abc\nx tx_dones: 12abc\nx tx_dones:\n", {0, 0, 0, 0, 0}},
        {"beyond 32 bits", "x tx_dones: 4294967296\nx rssi: -2147483649\n", {0, 0, 0, 0, 0}},
        {"32-bit edges", "x rssi: -2147483648\nx tx_dones: 2147483647\n", {0, 2147483647, 0, 0, INT32_MIN}},
        {"a line not ended yet", "x tx_dones: 7", {0, 0, 0, 0, 0}},
        {"10 kB without a line end, then a line", std::string(10240, 'z') + "\nx tx_dones: 3\n", {0, 3, 0, 0, 0}},
        {"a key past the kept 256 bytes", "x " + std::string(300, ' ') + "tx_dones: 9\n", {0, 0, 0, 0, 0}},
    };
    for(const auto& c : cases) {
        // The rows share one expectation, so the trace is what names the row that failed.
        SCOPED_TRACE(c.name);
        Stats stats;
        LineReader reader;
        reader.feed(c.text, stats);
        EXPECT_EQ(values(stats), c.expected);
    }
}

// One character per call is the finest split: the reader has to carry the line from call to call.
// Only the calls with a LF can return 1, the others return 0, so the sum over this text is 2.
TEST(RadioTestCliLinesTest, LinesSplitAcrossChunks) {
    Stats stats;
    LineReader reader;
    const std::string text = "x tx_dones: 12\r\nx crc_pass_cnt: 4\r\n";
    size_t recognised = 0;
    for(const char c : text) recognised += reader.feed(std::string_view(&c, 1), stats);
    EXPECT_EQ(recognised, 2u);
    EXPECT_EQ(stats.values[RadioTestCliStatTxDones], 12);
    EXPECT_EQ(stats.values[RadioTestCliStatCrcPassCnt], 4);
}

} // namespace
