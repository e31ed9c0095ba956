// The block RLE codec round-trips noise mixed with runs of repeated blocks, for every block size
// from 1 to 8 bytes.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <toolbox/rle.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxSize = 512;
// Worst-case growth of the encoding of kMaxSize bytes.
constexpr size_t kSlack = 32;
constexpr int kRuns = 3;

// Runs of 5 to 14 blocks, each block 0, 1, ..., blk_size - 1, at any byte offset.
void fill(uint8_t* data, size_t size, size_t blk_size) {
    for(size_t i = 0; i < size; i++) {
        data[i] = static_cast<uint8_t>(std::rand() % 255);
    }
    for(int run = 0; run < kRuns; run++) {
        const size_t length = blk_size * static_cast<size_t>(std::rand() % 10 + 5);
        const size_t span = size - length;
        const size_t start = span != 0 ? static_cast<size_t>(std::rand()) % span : 0;
        for(size_t j = 0; j < length; j++) {
            data[start + j] = static_cast<uint8_t>(j % blk_size);
        }
    }
}

// Checks without leaving the test, so that every block size runs even after a failure.
bool round_trip(size_t blk_size, const char* test) {
    const size_t size = blk_size * (kMaxSize / blk_size);
    uint8_t source[kMaxSize];
    uint8_t encoded[kMaxSize + kSlack];
    uint8_t decoded[kMaxSize];
    fill(source, size, blk_size);
    // Runs of one-byte blocks are zeros: a decoder that skips bytes must not pass on a zeroed
    // buffer.
    std::memset(decoded, 0xA5, sizeof(decoded));

    size_t encoded_length = 0;
    const bool compressed = rle_compress(source, size, encoded, size + kSlack, blk_size, &encoded_length);
    if(!minunit_check_int_eq(true, compressed, test, __FILE__, __LINE__)) {
        return false;
    }
    size_t decoded_length = 0;
    const bool decompressed = rle_decompress(encoded, encoded_length, decoded, size, blk_size, &decoded_length);
    if(!minunit_check_int_eq(true, decompressed, test, __FILE__, __LINE__)) {
        return false;
    }
    if(!minunit_check_int_eq(static_cast<int>(size), static_cast<int>(decoded_length), test, __FILE__, __LINE__)) {
        return false;
    }
    return minunit_check_mem_eq(source, decoded, size, test, __FILE__, __LINE__);
}

} // namespace

MU_TEST(rle_test_random) {
    for(size_t blk_size = 1; blk_size <= 8; blk_size++) {
        round_trip(blk_size, __func__);
    }
}

MU_TEST_SUITE(rle_suite) {
    MU_RUN_TEST(rle_test_random);
}

int run_minunit_rle_test(void) {
    MU_RUN_SUITE(rle_suite);
    return MU_EXIT_CODE;
}
