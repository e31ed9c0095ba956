// The toolbox CRC-32 beside zlib's crc32 called directly, on the same buffers: what the
// toolbox's interface costs on top.

#include <toolbox/crc32_calc.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> random_buffer(size_t size) {
    std::mt19937 random(1);
    std::vector<uint8_t> buffer(size);
    for(uint8_t& byte : buffer) {
        byte = static_cast<uint8_t>(random());
    }
    return buffer;
}

void BM_Crc32Toolbox(benchmark::State& state) {
    const std::vector<uint8_t> buffer = random_buffer(static_cast<size_t>(state.range(0)));
    for(auto _ : state) {
        benchmark::DoNotOptimize(crc32_calc_buffer(0, buffer.data(), buffer.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32Zlib(benchmark::State& state) {
    const std::vector<uint8_t> buffer = random_buffer(static_cast<size_t>(state.range(0)));
    for(auto _ : state) {
        benchmark::DoNotOptimize(crc32(0L, buffer.data(), static_cast<uInt>(buffer.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// 512 bytes: one file chunk; 64 KiB: a large frame or image.
BENCHMARK(BM_Crc32Toolbox)->Arg(512)->Arg(64 * 1024);
BENCHMARK(BM_Crc32Zlib)->Arg(512)->Arg(64 * 1024);

} // namespace

BENCHMARK_MAIN();
