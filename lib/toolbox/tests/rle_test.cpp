// Block RLE: the record layout on hand-made inputs, the output bound, the decoder's refusals, and
// round trips for every block size on data that mixes noise with runs.

#include <toolbox/rle.h>

#include <core/check.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the block run-length codec from both sides: exact records for hand-made inputs, exact
// output for hand-made records, and round trips on generated data. A record starts with an op
// byte. With its high bit set, the low seven bits count the literal blocks that follow; otherwise
// the byte tells how often the one block behind it is repeated. The helpers build byte vectors,
// supply a non-null pointer for empty input, and encode with room to spare so that a table
// compares nothing but the result.
Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The codec refuses NULL buffers even when they are empty, as an empty vector's data() may be.
const uint8_t* in(const Bytes& bytes) {
    // The byte is static so that the pointer stays valid after the return.
    static const uint8_t kNothing = 0;
    return bytes.empty() ? &kNothing : bytes.data();
}

// Encodes with ample room.
Bytes encode(const Bytes& src, size_t blk_size) {
    // Twice the source leaves room for an op byte before each single-byte block. The extra 16
    // bytes keep some space free at the end, which the compressor insists on, and give an empty
    // source a real buffer.
    Bytes dest(2 * src.size() + 16);
    size_t length = 0;
    EXPECT_TRUE(rle_compress(in(src), src.size(), dest.data(), dest.size(), blk_size, &length));
    dest.resize(length);
    return dest;
}

TEST(RleCompress, RecordTable) {
    struct Case {
        const char* what;
        Bytes src;
        size_t blk_size;
        Bytes encoded;
    };
    // The op bytes can be worked out by hand: 0x87 is 0x80 plus 7 literal blocks, and 5 is a
    // repeat of five. Seven bits count to 127 at most, so 300 equal bytes need 127 + 127 + 46.
    // With blocks of two, "ABABABX" gives three equal blocks, and the single X is too short to be
    // a block.
    const Case cases[] = {
        {"300 equal bytes", Bytes(300, 'x'), 1, {127, 'x', 127, 'x', 46, 'x'}},
        {"a run of four stays literal", bytes_of("ABCCCCD"), 1,
         {0x87, 'A', 'B', 'C', 'C', 'C', 'C', 'D'}},
        {"a run of five breaks the literal", bytes_of("ABCCCCCD"), 1,
         {0x82, 'A', 'B', 5, 'C', 0x81, 'D'}},
        {"a run of three at the start repeats", bytes_of("CCCAB"), 1, {3, 'C', 0x82, 'A', 'B'}},
        {"two equal blocks are literal", bytes_of("AAB"), 1, {0x83, 'A', 'A', 'B'}},
        {"one block", bytes_of("A"), 1, {0x81, 'A'}},
        {"nothing", Bytes{}, 1, Bytes{}},
        {"partial trailing block left out", bytes_of("ABABABX"), 2, {3, 'A', 'B'}},
        {"blocks of three", bytes_of("abcabcabcxyz"), 3, {3, 'a', 'b', 'c', 0x81, 'x', 'y', 'z'}},
        // Blocks compare whole: "ab" "ba" differ although their bytes are the same.
        {"whole-block comparison", bytes_of("abba"), 2, {0x82, 'a', 'b', 'b', 'a'}},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(encode(c.src, c.blk_size), c.encoded) << c.what;
    }
}

TEST(RleCompress, LongLiteralsSplitAt127Blocks) {
    Bytes src(300);
    for(size_t i = 0; i < src.size(); i++) {
        // The cast wraps from 255 to 0, so neighbouring bytes always differ and no repeat record
        // can arise.
        src[i] = static_cast<uint8_t>(i);
    }
    const Bytes encoded = encode(src, 1);
    ASSERT_EQ(encoded.size(), 300u + 3u);
    EXPECT_EQ(encoded[0], 0x80 | 127);
    // The first record takes one op byte and 127 data bytes, so the second op stands at 128 and
    // the third at 256. The third counts 300 - 254 = 46 blocks.
    EXPECT_EQ(encoded[128], 0x80 | 127);
    EXPECT_EQ(encoded[256], 0x80 | 46);
}

TEST(RleCompress, OutputMustStayShorterThanTheDestination) {
    const Bytes src = bytes_of("ABCCCCCD");
    const Bytes expected = encode(src, 1);
    Bytes dest(expected.size() + 1, 0xEE);

    size_t length = 99;
    // The encoding takes 7 bytes, and a destination of exactly 7 is refused: one byte has to stay
    // free.
    EXPECT_FALSE(rle_compress(src.data(), src.size(), dest.data(), expected.size(), 1, &length));
    // The compressor sets the length to zero on failure, whereas the decoder leaves it as it was.
    EXPECT_EQ(length, 0u);
    // The last record, 0x81 'D', would fill bytes 5 and 6. Byte 6 keeps its filler, so the record
    // was held back before it was written.
    EXPECT_EQ(dest[expected.size() - 1], 0xEE) << "wrote a record that did not fit";

    EXPECT_TRUE(rle_compress(src.data(), src.size(), dest.data(), expected.size() + 1, 1, &length));
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + length), expected);
}

TEST(RleDecompress, RecordsAndRefusals) {
    struct Case {
        const char* what;
        Bytes src;
        size_t blk_size;
        size_t dest_len;
        bool ok;
        Bytes decoded; // when ok
    };
    // A repeat of zero writes nothing but must still step over its block; otherwise 'z', which is
    // 122, would be read as the next op. Unlike the compressor, the decoder may fill its
    // destination to the last byte, as "exactly full" shows.
    const Case cases[] = {
        {"literal and repeat", {0x82, 'a', 'b', 3, 'c'}, 1, 8, true, bytes_of("abccc")},
        {"repeat of zero consumes its block", {0, 'z', 0x81, 'a'}, 1, 8, true, bytes_of("a")},
        {"repeat of zero, blocks of three", {0, 'x', 'y', 'z', 2, 'a', 'b', 'c'}, 3, 8, true, bytes_of("abcabc")},
        {"repeat of blocks of three", {2, 'a', 'b', 'c'}, 3, 6, true, bytes_of("abcabc")},
        {"exactly full", {4, 'q'}, 1, 4, true, bytes_of("qqqq")},
        {"empty input", {}, 1, 0, true, {}},
        {"repeat too large for the destination", {5, 'q'}, 1, 4, false, {}},
        {"literal too large for the destination", {0x83, 'a', 'b', 'c'}, 1, 2, false, {}},
        {"literal runs past the input", {0x83, 'a', 'b'}, 1, 8, false, {}},
        {"repeat block runs past the input", {3, 'a'}, 2, 8, false, {}},
        {"op without its block", {3}, 1, 8, false, {}},
    };
    for(const Case& c : cases) {
        // The four bytes past dest_len are not announced to the decoder, so a change in them is an
        // overrun. They also give the empty case a non-null buffer.
        Bytes dest(c.dest_len + 4, 0xEE);
        size_t length = 12345;
        EXPECT_EQ(rle_decompress(in(c.src), c.src.size(), dest.data(), c.dest_len, c.blk_size, &length), c.ok)
            << c.what;
        for(size_t i = c.dest_len; i < dest.size(); i++) {
            EXPECT_EQ(dest[i], 0xEE) << c.what << ": wrote past the destination at " << i;
        }
        if(c.ok) {
            EXPECT_EQ(Bytes(dest.begin(), dest.begin() + length), c.decoded) << c.what;
        } else {
            // On refusal the caller's length must keep its old value.
            EXPECT_EQ(length, 12345u) << c.what;
        }
    }
}

TEST(RleDecompress, ARecordThatDoesNotFitIsNotWritten) {
    // The first record fills two of four bytes and the second needs three. It is refused whole
    // instead of being cut to "cd", while the "ab" already decoded stays in place.
    const Bytes src = {0x82, 'a', 'b', 0x83, 'c', 'd', 'e'};
    Bytes dest(4, 0xEE);
    size_t length = 0;
    EXPECT_FALSE(rle_decompress(src.data(), src.size(), dest.data(), dest.size(), 1, &length));
    EXPECT_EQ(dest, (Bytes{'a', 'b', 0xEE, 0xEE}));
}

// Noise with runs of repeated blocks that need not start on a block boundary.
Bytes noisy_runs(std::mt19937& random, size_t blk_size) {
    // The size is rounded down to whole blocks, 510 bytes for blocks of three, because the
    // compressor drops a partial block and the round trip would come back short.
    const size_t size = blk_size * (512 / blk_size);
    Bytes data(size);
    for(uint8_t& byte : data) {
        byte = static_cast<uint8_t>(random() % 255);
    }
    for(int run = 0; run < 3; run++) {
        // A run is 5 to 14 blocks long. The longest, 14 blocks of 8, is 112 bytes, so size -
        // length stays positive and the run ends inside the data.
        const size_t length = blk_size * (random() % 10 + 5);
        const size_t start = random() % (size - length);
        for(size_t j = 0; j < length; j++) {
            // The pattern has the period of a block, so it repeats from any offset: for blocks of
            // three, 0 1 2 0 1 2 read one byte later is 1 2 0 1 2 0.
            data[start + j] = static_cast<uint8_t>(j % blk_size);
        }
    }
    return data;
}

TEST(Rle, RoundTripForEveryBlockSize) {
    // The fixed seed gives the same data in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for(int round = 0; round < 50; round++) {
        for(size_t blk_size = 1; blk_size <= 8; blk_size++) {
            const Bytes src = noisy_runs(random, blk_size);
            // Literals cost one op byte for up to 127 blocks, and the few runs add some more ops.
            // The 32 spare bytes are for these, so a codec that swelled noise much further would
            // fail here.
            Bytes encoded(src.size() + 32);
            size_t encoded_length = 0;
            ASSERT_TRUE(rle_compress(src.data(), src.size(), encoded.data(), encoded.size(), blk_size,
                                     &encoded_length))
                << "block size " << blk_size;
            // The buffer has exactly the source's size, so the decoder has to accept output that
            // fills it completely.
            Bytes decoded(src.size(), 0xA5);
            size_t decoded_length = 0;
            ASSERT_TRUE(rle_decompress(encoded.data(), encoded_length, decoded.data(), decoded.size(), blk_size,
                                       &decoded_length))
                << "block size " << blk_size;
            ASSERT_EQ(decoded_length, src.size());
            ASSERT_EQ(decoded, src) << "block size " << blk_size;
        }
    }
}

// A null buffer, a null length pointer or a block size of zero is a caller's mistake and ends the
// process. Damaged records and lack of room are reported by returning false instead.
TEST(RleDeathTest, MisuseIsACheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto crashed = ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS);
    uint8_t buffer[4] = {};
    size_t length = 0;
    EXPECT_EXIT(rle_compress(nullptr, 0, buffer, 4, 1, &length), crashed, "vexo_check failed");
    EXPECT_EXIT(rle_decompress(buffer, 4, nullptr, 4, 1, &length), crashed, "vexo_check failed");
    EXPECT_EXIT(rle_decompress(buffer, 4, buffer, 4, 0, &length), crashed, "vexo_check failed");
    EXPECT_EXIT(rle_compress(buffer, 4, buffer, 4, 1, nullptr), crashed, "vexo_check failed");
}

} // namespace
