// Both decoders behind their table: reading, skipping forward, starting over, and how they end on
// truncated, damaged or unreadable input (a result, never a hang).

#include "compress_private.h"
#include "heatshrink_encoder.h"
#include "tar_builder.h"

#include <toolbox/tar/compress.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Compressed input held in memory, with the position the callback has reached. The decoder is
// given a pointer to it, so it has to outlive the decoder.
struct Source {
    std::vector<uint8_t> data;
    size_t pos = 0;
    // At most this many bytes per callback, to cut the input at odd places.
    size_t chunk = 1000;
    bool fail = false;
};

// Plays the part of a file: returns up to `chunk` bytes, 0 once the data is used up, and -1 when
// told to fail.
ssize_t read_source(void* context, uint8_t* buffer, size_t size) {
    auto* source = static_cast<Source*>(context);
    if(source->fail) {
        return -1;
    }
    const size_t n = std::min({size, source->chunk, source->data.size() - source->pos});
    std::copy_n(source->data.begin() + static_cast<long>(source->pos), n, buffer);
    source->pos += n;
    return static_cast<ssize_t>(n);
}

// The fixed seed gives the same text on every run. Repeated words and runs of 50 'z' give the
// compressors something to refer back to, and the random numbers keep some literals in between.
std::string plain_data() {
    std::mt19937 random(3);
    std::string data;
    while(data.size() < 40000) {
        data += "status " + std::to_string(random() % 1000) + (random() % 4 == 0 ? std::string(50, 'z') : ";");
    }
    return data;
}

class CompressTest : public ::testing::TestWithParam<CompressType> {
protected:
    void SetUp() override { plain_ = plain_data(); }

    // The heatshrink stream made here has no header, so its 11 and 5 must match the values in
    // decoder_for; with others the decoder would split the bits wrongly.
    std::vector<uint8_t> compressed(const std::string& data) {
        return GetParam() == CompressTypeGzip ? bytes_of(gzip_of(data)) : heatshrink_encode(bytes_of(data), 11, 5);
    }

    // `config` lives only until this function returns, so the decoder must not keep its address.
    CompressStreamDecoder* decoder_for(Source* source, uint16_t input_buffer = 64) {
        const CompressConfigHeatshrink config{11, 5, input_buffer};
        return compress_stream_decoder_alloc(GetParam(), &config, read_source, source);
    }

    std::string plain_;
};

TEST_P(CompressTest, ReadsSkipsAndStartsOver) {
    Source source{compressed(plain_)};
    source.chunk = 333;
    CompressStreamDecoder* decoder = decoder_for(&source);
    ASSERT_NE(decoder, nullptr);
    std::string head(1000, '\0');
    ASSERT_EQ(compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(head.data()), head.size()), 1000);
    EXPECT_EQ(head, plain_.substr(0, 1000));
    // Skips from 1000 to 30000. The position alone would not show that the right bytes were
    // dropped, so the next 100 are compared as well.
    ASSERT_TRUE(compress_stream_decoder_seek(decoder, 30000));
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 30000u);
    std::string part(100, '\0');
    ASSERT_EQ(compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(part.data()), part.size()), 100);
    EXPECT_EQ(part, plain_.substr(30000, 100));
    EXPECT_FALSE(compress_stream_decoder_seek(decoder, 20000)) << "backwards";

    // The reset concerns the decoder only; the input has to be put back by the caller beforehand,
    // in the order compress_seek uses.
    source.pos = 0;
    ASSERT_TRUE(compress_stream_decoder_reset(decoder));
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 0u);
    ASSERT_EQ(compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(head.data()), head.size()), 1000);
    EXPECT_EQ(head, plain_.substr(0, 1000));
    compress_stream_decoder_free(decoder);
}

// Runs each decoder on half a stream and on a source whose first read already fails. The output
// buffer has room for the whole text, so the read cannot finish before the input gives out.
TEST_P(CompressTest, BadInputEndsInAResult) {
    std::vector<uint8_t> whole = compressed(plain_);
    std::vector<uint8_t> truncated(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool read_fails;
    } cases[] = {
        {"truncated", truncated, false},
        {"unreadable", whole, true},
    };
    for(Case& c : cases) {
        SCOPED_TRACE(c.what);
        Source source{c.data};
        source.fail = c.read_fails;
        CompressStreamDecoder* decoder = decoder_for(&source);
        std::string out(plain_.size(), '\0');
        const ssize_t got = compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(out.data()), out.size());
        if(c.read_fails || GetParam() == CompressTypeHeatshrink) {
            // heatshrink fills a request whole or fails.
            EXPECT_EQ(got, -1);
        } else {
            // gzip hands over what it could decode and then reports 0, just as at a proper end.
            // Only compress_stream_decoder_finish tells the cut stream from a whole one, so a
            // caller cannot rely on the read results alone.
            EXPECT_GT(got, 0);
            EXPECT_LT(got, static_cast<ssize_t>(plain_.size()));
            EXPECT_EQ(compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(out.data()), out.size()), 0);
            EXPECT_FALSE(compress_stream_decoder_finish(decoder));
        }
        // The target lies one byte past the full text, so no input could satisfy it; the seek has
        // to give up even though the decoder has already run dry or failed.
        EXPECT_FALSE(compress_stream_decoder_seek(decoder, plain_.size() + 1));
        compress_stream_decoder_free(decoder);
    }
}

// The last argument names the parameters, so a failure shows "Gzip" or "Heatshrink" and not an
// index.
INSTANTIATE_TEST_SUITE_P(Decoders, CompressTest, ::testing::Values(CompressTypeGzip, CompressTypeHeatshrink),
                         [](const auto& info) { return info.param == CompressTypeGzip ? "Gzip" : "Heatshrink"; });

TEST(GzipDecoder, EndsAtItsStreamAndChecksItsTrailer) {
    const std::string plain = plain_data();
    std::vector<uint8_t> whole = bytes_of(gzip_of(plain));
    std::vector<uint8_t> bad_crc = whole;
    // A gzip stream ends with a four-byte CRC and a four-byte length, so the eighth byte from the
    // end is the first of the CRC. The compressed data stays intact.
    bad_crc[bad_crc.size() - 8] ^= 0x01;
    std::vector<uint8_t> bad_data = whole;
    bad_data[20] ^= 0xFF;
    std::vector<uint8_t> trailing = whole;
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool whole;
    } cases[] = {{"intact", whole, true}, {"trailer CRC damaged", bad_crc, false},
                 {"bytes after the stream", trailing, true}, {"deflate data damaged", bad_data, false}};
    for(Case& c : cases) {
        SCOPED_TRACE(c.what);
        Source source{c.data};
        CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, read_source, &source);
        // The 10 spare bytes let the read run past the end of the text, so output made from
        // trailing junk would show up in the count.
        std::string out(plain.size() + 10, '\0');
        const ssize_t got = compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(out.data()), out.size());
        // What the read returns for damaged input is left open, because a bad CRC can only be
        // noticed after all the text has been decoded. The verdict of finish below is what counts
        // for every case.
        if(c.whole) {
            EXPECT_EQ(got, static_cast<ssize_t>(plain.size()));
            EXPECT_EQ(out.substr(0, plain.size()), plain);
        }
        EXPECT_EQ(compress_stream_decoder_finish(decoder), c.whole);
        compress_stream_decoder_free(decoder);
    }
}

TEST(HeatshrinkDecoder, RefusesParametersItCannotTake) {
    Source source;
    // In order: a window of 3 bits, one of 16, a lookahead as large as its window, and an input
    // buffer of 0 bytes. Allocation has to return null for each, and for a missing config as well.
    const CompressConfigHeatshrink bad[] = {{3, 2, 16}, {16, 4, 16}, {8, 8, 16}, {8, 4, 0}};
    for(const CompressConfigHeatshrink& config : bad) {
        EXPECT_EQ(compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, read_source, &source), nullptr);
    }
    EXPECT_EQ(compress_stream_decoder_alloc(CompressTypeHeatshrink, nullptr, read_source, &source), nullptr);
}

} // namespace
