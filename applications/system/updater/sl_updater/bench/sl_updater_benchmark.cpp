// A 1 MiB random image flashed at 921600 baud against the board's ROM bootloader, in file bytes
// per second, beside the raw line: the same bytes, unquoted and unpacketed, through the same port
// to the same bootloader at the same rate, in the same run. The line's pace is the bootloader's
// (10 bits a byte), so the ratio shows what Kermit's quoting and its one-packet-at-a-time
// acknowledgements cost; quoting alone makes random data about a quarter longer.

#include "flasher_world.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace flasher_test;

constexpr size_t kImageSize = 1024 * 1024;
constexpr uint32_t kBaud = 921600;

FlasherWorld& world() {
    static FlasherWorld* instance = new FlasherWorld();
    return *instance;
}

// File bytes per second of the transfer: from the first data read to the last acknowledgement.
double flasher_rate(const Bytes& image) {
    world().put("/ext/bench.rps", image);
    const Session session = run_session("/ext/bench.rps", true, 30, 0);
    if (session.status != SlUpdaterStatusOk || session.upload_done <= session.upload_started) {
        return 0;
    }
    return static_cast<double>(image.size())
           / std::chrono::duration<double>(session.upload_done - session.upload_started).count();
}

// Bytes per second of the same bytes written straight to the bootloader's receiver.
double raw_rate(const Bytes& image) {
    double rate = 0;
    in_firmware([&] {
        Port port;
        port.enter_bootloader();
        if (!port.change_rate("4", kBaud) || !port.open_transfer()) {
            return;
        }
        const uint64_t before = world().stats().received;
        const auto start = Clock::now();
        if (!port.send(image)) {
            return;
        }
        while (world().stats().received < before + image.size()) {
            vexo_delay_ms(1);
        }
        rate = static_cast<double>(image.size()) / std::chrono::duration<double>(Clock::now() - start).count();
    });
    return rate;
}

void BM_FlashOneMebibyteAt921600(benchmark::State& state) {
    const Bytes image = make_image(kImageSize, true, 1, 2024);
    double flashed = 0;
    double raw = 0;
    for (auto _ : state) {
        flashed = flasher_rate(image);
        raw = raw_rate(image);
    }
    if (flashed == 0 || raw == 0) {
        state.SkipWithError("a session failed");
        return;
    }
    state.counters["file_bytes_per_second"] = flashed;
    state.counters["raw_bytes_per_second"] = raw;
    state.counters["line_bytes_per_second"] = kBaud / 10.0;
    state.counters["ratio_to_raw"] = flashed / raw;
    if (flashed / raw < 0.7) {
        std::fprintf(stderr, "sl_updater_benchmark: Kermit reaches only %.2f of the raw line (target 0.7)\n",
                     flashed / raw);
    }
}
BENCHMARK(BM_FlashOneMebibyteAt921600)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
