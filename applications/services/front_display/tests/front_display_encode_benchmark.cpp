// One frame's encoding beside a copy of the encoded frame's 13824 bytes: the encoding is to
// stay within 20 times the copy.

#include "front_display_led_private.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

struct Fixture {
    std::array<uint16_t, 256> gamma{};
    std::array<uint32_t, 256> words{};
    std::array<uint16_t, kFrontDisplayPositions> index{};
    // Parentheses give the vector its size; braces would ask for a list holding that one value.
    std::vector<uint8_t> frame = std::vector<uint8_t>(FRONT_DISPLAY_FRAME_SIZE);
    std::vector<uint8_t> out = std::vector<uint8_t>(FRONT_DISPLAY_SPI_BUF_SIZE);
    std::vector<uint8_t> source = std::vector<uint8_t>(FRONT_DISPLAY_SPI_BUF_SIZE, 0x5A);
    Fixture() {
        front_display_driver_build_gamma_lut(gamma.data(), words.data(), 100);
        front_display_driver_build_index_lut(index.data());
        for (size_t i = 0; i < frame.size(); ++i) {
            // 37 is odd, so the low byte passes through all 256 values before it repeats (0, 37,
            // 74 ... 222, 3), and the encoder's lookups spread over the whole word table.
            frame[i] = static_cast<uint8_t>(i * 37);
        }
    }
};

void BM_EncodeFrame(benchmark::State& state) {
    // Built before the timed loop, so making the tables is not measured.
    Fixture f;
    for (auto _ : state) {
        front_display_driver_encode(f.frame.data(), f.index.data(), f.words.data(), f.out.data());
        // Makes the buffer count as used, so the writes into it can't be optimised away.
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EncodeFrame);

void BM_CopyEncodedFrame(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        std::memcpy(f.out.data(), f.source.data(), f.out.size());
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyEncodedFrame);

} // namespace

BENCHMARK_MAIN();
