// CRC-32 of memory: the standard check value, continuation across pieces, and agreement with
// zlib's crc32 on random buffers of many sizes.

#include <toolbox/crc32_calc.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

TEST(Crc32, CheckValueAndContinuation) {
    const char* digits = "123456789";
    EXPECT_EQ(crc32_calc_buffer(0, digits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(crc32_calc_buffer(0, digits, 5), digits + 5, 4), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0u);
    EXPECT_EQ(crc32_calc_buffer(0x12345678u, digits, 0), 0x12345678u);
    // An empty piece with no buffer, as the end of a file read gives it, keeps the sum so far.
    EXPECT_EQ(crc32_calc_buffer(0xCBF43926u, nullptr, 0), 0xCBF43926u);
}

TEST(Crc32, EqualsZlibOnRandomBuffers) {
    std::mt19937 random(20261214);
    std::vector<uint8_t> buffer(70000);
    for(uint8_t& byte : buffer) {
        byte = static_cast<uint8_t>(random());
    }
    const size_t sizes[] = {1, 2, 3, 7, 64, 511, 512, 513, 4096, 65535, 70000};
    for(const size_t size : sizes) {
        const size_t offset = random() % (buffer.size() - size + 1);
        const uint8_t* data = buffer.data() + offset;
        const uint32_t ours = crc32_calc_buffer(0, data, size);
        const uLong theirs = crc32(0L, data, static_cast<uInt>(size));
        EXPECT_EQ(ours, static_cast<uint32_t>(theirs)) << size;

        // Split at a random point and continue.
        const size_t split = random() % (size + 1);
        EXPECT_EQ(crc32_calc_buffer(crc32_calc_buffer(0, data, split), data + split, size - split), ours)
            << size << " split " << split;
    }
}

} // namespace
