// The heatshrink bit-stream decoder against streams worked out by hand (so that a misreading of
// the format shared with the test encoder cannot hide), then round trips through that encoder
// with input and output cut at every size.

#include "heatshrink_encoder.h"
#include "internal/heatshrink_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// "1 0110..." -> bytes, most significant bit first, zero-padded: blanks are ignored.
std::vector<uint8_t> pack_bits(std::string_view bits) {
    std::vector<uint8_t> out;
    unsigned filled = 0;
    for(char bit : bits) {
        if(bit == ' ') {
            continue;
        }
        if(filled % 8 == 0) {
            out.push_back(0);
        }
        // The first bit of a byte lands in bit 7 and the eighth in bit 0, so "1 0110" packs to
        // 0xB0. The byte was pushed as zero, which is where the padding comes from.
        out.back() |= static_cast<uint8_t>((bit == '1') << (7 - filled % 8));
        filled++;
    }
    return out;
}

// Writes the low bits of the value, highest first, with a blank behind them that pack_bits drops:
// field(5, 4) gives "0101 ".
std::string field(uint32_t value, unsigned width) {
    std::string bits;
    for(unsigned i = width; i-- > 0;) {
        bits += ((value >> i) & 1u) ? '1' : '0';
    }
    return bits + " ";
}

std::string literal(char c) {
    return "1 " + field(static_cast<uint8_t>(c), 8);
}

// Offset and count as they are meant, written as the stream stores them (minus one).
std::string reference(uint32_t offset, uint32_t count, unsigned window, unsigned lookahead) {
    // An offset of 1 and a count of 8 in fields of 4 and 3 bits become "0 0000 111". Neither
    // argument may be zero, since the subtraction would wrap.
    return "0 " + field(offset - 1, window) + field(count - 1, lookahead);
}

struct Stream {
    uint8_t window;
    uint8_t lookahead;
    std::vector<uint8_t> input;
};

// Feeds at most in_step bytes and takes at most out_step bytes per call, moving on by what the
// decoder says it consumed. It stops at expected_size or when the stream runs dry; the last chunk
// may overshoot, so surplus output shows up in the comparison.
std::string decode(const Stream& stream, size_t in_step, size_t out_step, size_t expected_size) {
    std::vector<uint8_t> window(size_t{1} << stream.window);
    heatshrink_bits::Decoder decoder(stream.window, stream.lookahead, window.data());
    std::string out;
    size_t in_pos = 0;
    std::vector<uint8_t> chunk(out_step);
    while(out.size() < expected_size) {
        const size_t in_size = std::min(in_step, stream.input.size() - in_pos);
        size_t consumed = 0;
        const size_t produced = decoder.decode(stream.input.data() + in_pos, in_size, &consumed, chunk.data(), chunk.size());
        out.append(chunk.begin(), chunk.begin() + static_cast<long>(produced));
        in_pos += consumed;
        // Both conditions are needed: after the last input byte is consumed, a long reference can
        // still have output to deliver over several calls.
        if(produced == 0 && in_pos == stream.input.size()) {
            break;
        }
    }
    return out;
}

struct Vector {
    const char* what;
    Stream stream;
    std::string expected;
};

std::vector<Vector> hand_worked() {
    std::vector<Vector> vectors;
    // Two literals take 18 bits, so six zero bits of padding follow. They look like the start of a
    // reference, which would need 1 + 8 + 4 = 13 bits.
    vectors.push_back({"literals, then padding that never completes an item", {8, 4, pack_bits(literal('a') + literal('b'))}, "ab"});
    vectors.push_back({"a reference overlapping its own output, at the look-ahead limit",
                       {4, 3, pack_bits(literal('x') + reference(1, 8, 4, 3))}, std::string(9, 'x')});
    vectors.push_back({"a reference before the first byte reads the empty window", {4, 3, pack_bits(reference(3, 2, 4, 3))},
                       std::string(2, '\0')});

    std::string alphabet = "abcdefghijklmnop";
    std::string bits;
    for(char c : alphabet) {
        bits += literal(c);
    }
    // After 16 letters, offset 16 reaches the "a". That copy makes the output 17 bytes long, so
    // the same offset now points at "b" and eight bytes give "bcdefghi".
    bits += reference(16, 1, 4, 3) + reference(16, 8, 4, 3);
    vectors.push_back({"references at the window limit", {4, 3, pack_bits(bits)}, alphabet + "a" + "bcdefghi"});

    // The two long copies add 16384 + 16382 = 32766 to the first "B". With the "A" that makes
    // 32768 bytes, so the last reference reaches back exactly to the "A".
    bits = literal('A') + literal('B') + reference(1, 16384, 15, 14) + reference(1, 16382, 15, 14)
           + reference(32768, 1, 15, 14);
    vectors.push_back({"the widest window and look-ahead fields", {15, 14, pack_bits(bits)},
                       "A" + std::string(32767, 'B') + "A"});
    return vectors;
}

TEST(HeatshrinkBits, HandWorkedStreams) {
    for(const Vector& v : hand_worked()) {
        SCOPED_TRACE(v.what);
        // The 64 bytes beyond the expected size keep decode running to the end of the stream, so
        // an item wrongly made from the padding would be seen.
        EXPECT_EQ(decode(v.stream, v.stream.input.size(), v.expected.size() + 64, v.expected.size() + 64), v.expected);
    }
}

TEST(HeatshrinkBits, InputAndOutputMayBeCutAnywhere) {
    for(const Vector& v : hand_worked()) {
        SCOPED_TRACE(v.what);
        for(size_t in_step : {1, 2, 3}) {
            for(size_t out_step : {1, 2, 7}) {
                ASSERT_EQ(decode(v.stream, in_step, out_step, v.expected.size()), v.expected) << in_step << "/" << out_step;
            }
        }
    }
}

// Mixes pieces of repeated text, runs of one byte and noise from a fixed seed. At 96 KiB it is
// three times the widest window, so each window tested wraps around.
std::vector<uint8_t> sample_data() {
    std::mt19937 random(7);
    std::vector<uint8_t> data;
    const std::string text = "The interval timer counts work and rest phases; ";
    while(data.size() < 96 * 1024) {
        switch(random() % 3) {
        case 0:
            data.insert(data.end(), text.begin(), text.begin() + static_cast<long>(random() % text.size()));
            break;
        case 1:
            data.insert(data.end(), random() % 300, static_cast<uint8_t>(random()));
            break;
        default:
            for(int i = 0; i < 200; i++) {
                data.push_back(static_cast<uint8_t>(random()));
            }
        }
    }
    return data;
}

TEST(HeatshrinkBits, RoundTripsThroughTheTestEncoder) {
    const std::vector<uint8_t> data = sample_data();
    const std::string expected(data.begin(), data.end());
    const std::pair<uint8_t, uint8_t> configs[] = {{4, 3}, {5, 4}, {8, 4}, {10, 5}, {13, 6}, {15, 14}};
    for(auto [window, lookahead] : configs) {
        SCOPED_TRACE(testing::Message() << int(window) << "/" << int(lookahead));
        const Stream stream{window, lookahead, heatshrink_encode(data, window, lookahead)};
        // A literal costs 9 bits, so a stream without references would be an eighth larger than
        // its input; a smaller one proves that references were used.
        EXPECT_LT(stream.input.size(), data.size()) << "the sample must exercise references";
        EXPECT_EQ(decode(stream, stream.input.size(), data.size(), data.size()), expected);
        // Neither 13 nor 509 divides a power of two, so the cuts keep shifting against the
        // window's edges.
        EXPECT_EQ(decode(stream, 13, 509, data.size()), expected);
    }
}

TEST(HeatshrinkBits, ConfigurationLimits) {
    struct Case {
        uint8_t window;
        uint8_t lookahead;
        bool valid;
    } cases[] = {{4, 3, true}, {15, 14, true}, {3, 2, false}, {16, 4, false}, {8, 2, false}, {8, 8, false}, {0, 0, false}};
    for(const Case& c : cases) {
        EXPECT_EQ(heatshrink_bits::config_valid(c.window, c.lookahead), c.valid) << int(c.window) << "/" << int(c.lookahead);
    }
}

} // namespace
