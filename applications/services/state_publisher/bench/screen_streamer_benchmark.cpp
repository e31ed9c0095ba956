// The screen streamer alone, over a GUI of the benchmark's own (tests/test_gui.cpp).
//
// - BM_Sample: one round with a frame (copy under the lock, 4-bit packing for the back display,
//   RLE, CRC, dispatch, an empty callback) on the calling thread: CPU time per front and back
//   frame, for a screen-like picture (compresses) and noise (goes plain after a full RLE pass).
// - BM_PictureChangingEveryGuiTick: the streamer's thread with a WebSocket output (100 ms) while
//   another thread writes a new front picture every 8 ms, as the GUI's tick would: frames per
//   second at the callback (on average and the fewest in any second), latency from a picture's
//   write to its callback, and the streamer thread's CPU time per sample, its wake-up from the
//   timed queue wait included (on a host whose context switches are dear, that is most of it).
// - BM_SingleChange: a still screen changed at random moments: latency from the write to the
//   callback (a sample every 100 ms: about 50 ms at the median, up to one interval).

#include "runtime_benchmark_main.h"
#include "screen_streamer_private.h"
#include "test_gui.h"

#include <core/kernel.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWebSocketIntervalMs = 100;
constexpr auto kGuiTick = std::chrono::milliseconds(8);

// Coloured strokes on black, like digits on the front display.
std::vector<uint8_t> front_screen() {
    std::vector<uint8_t> bytes;
    for(int y = 0; y < 16; y++) {
        for(int x = 0; x < 72; x++) {
            const bool lit = y >= 3 && y < 13 && (x / 3 + y / 4) % 5 == 0;
            bytes.insert(bytes.end(), {uint8_t(lit ? 0x20 : 0), uint8_t(lit ? 0xC0 : 0), uint8_t(lit ? 0xFF : 0)});
        }
    }
    return bytes;
}

// Grey bands and dotted lines, like a menu on the back display.
std::vector<uint8_t> back_screen() {
    std::vector<uint8_t> bytes;
    for(int y = 0; y < 80; y++) {
        for(int x = 0; x < 160; x++) {
            const bool band = (y / 20) % 2 == 1;
            const bool dot = y % 20 > 6 && y % 20 < 13 && x % 7 < 3 && x < 140;
            bytes.push_back(uint8_t(dot ? 0xF0 : band ? 0x30 : 0x00));
        }
    }
    return bytes;
}

std::vector<uint8_t> noise(size_t size) {
    std::mt19937 random(1);
    std::vector<uint8_t> bytes(size);
    for(uint8_t& byte : bytes) byte = uint8_t(random());
    return bytes;
}

void count_frame(GuiDisplayId, const ScreenStreamerFrame* frame, uint8_t, void* context) {
    benchmark::DoNotOptimize(frame->data);
    ++*static_cast<int64_t*>(context);
}

// Arguments: display, 0 for the screen-like picture or 1 for noise.
void BM_Sample(benchmark::State& state) {
    const auto display = static_cast<GuiDisplayId>(state.range(0));
    const bool noisy = state.range(1) == 1;
    Gui gui;
    const size_t size = display == GuiDisplayIdFront ? kTestGuiFrontBytes : kTestGuiBackBytes;
    const std::vector<uint8_t> picture =
        noisy ? noise(size) : display == GuiDisplayIdFront ? front_screen() : back_screen();
    test_gui::draw(&gui, display, picture);
    uint8_t* frame_buffer = display == GuiDisplayIdFront ? gui.front.data() : gui.back.data();
    int64_t frames = 0;
    ScreenStreamer* streamer = screen_streamer_alloc(display, &gui, count_frame, &frames);
    // Interval 0: every changed frame goes out, so each round is a whole frame's work.
    screen_streamer_enable_output(streamer, StatePublisherTransportClassWebSocket, 0);
    for(auto _ : state) {
        // One pixel changes (the streamer is not running: nobody else touches the buffer); in the
        // high nibble, which the back display's packing keeps.
        frame_buffer[0] ^= 0xF0;
        benchmark::DoNotOptimize(screen_streamer_run_once(streamer, true));
    }
    state.counters["sent"] = benchmark::Counter(double(frames) / double(state.iterations()));
    state.SetLabel(std::string(display == GuiDisplayIdFront ? "front" : "back") + (noisy ? " noise" : " screen"));
    screen_streamer_free(streamer);
}

// What the streamer's thread saw, filled by its callback.
struct Receipts {
    std::mutex mutex;
    std::vector<Clock::time_point> written;  // by picture number
    std::vector<double> latency_ms;
    std::vector<Clock::time_point> received;
    int64_t frames = 0;
    // The streamer thread's CPU time and samples at its first and latest callback.
    double first_cpu_s = 0;
    double last_cpu_s = 0;
    uint32_t first_samples = 0;
    uint32_t last_samples = 0;
    Gui* gui = nullptr;
};

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void on_streamed(GuiDisplayId, const ScreenStreamerFrame* frame, uint8_t, void* context) {
    const auto received = Clock::now();
    auto* receipts = static_cast<Receipts*>(context);
    const uint32_t number = test_gui::numbered_picture_number(*frame);
    std::lock_guard lock(receipts->mutex);
    const double cpu_s = thread_cpu_seconds();
    const uint32_t samples = receipts->gui->frame_reads.load();
    if(receipts->frames++ == 0) {
        receipts->first_cpu_s = cpu_s;
        receipts->first_samples = samples;
    }
    receipts->last_cpu_s = cpu_s;
    receipts->received.push_back(received);
    receipts->last_samples = samples;
    // Picture 0 was there before the output was enabled.
    if(number > 0 && number < receipts->written.size()) {
        receipts->latency_ms.push_back(std::chrono::duration<double, std::milli>(received - receipts->written[number]).count());
    }
}

// Writes picture `number` the way the GUI draws, and notes when it was in the buffer.
void write_picture(Gui* gui, Receipts* receipts, uint32_t number) {
    const std::vector<uint8_t> picture = test_gui::numbered_picture(number);
    gui_lock(gui);
    std::memcpy(gui->front.data(), picture.data(), picture.size());
    const auto written = Clock::now();
    gui_unlock(gui);
    std::lock_guard lock(receipts->mutex);
    receipts->written.resize(std::max<size_t>(receipts->written.size(), number + 1));
    receipts->written[number] = written;
}

double percentile(std::vector<double> values, double fraction) {
    if(values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// The fewest frames in any whole second from the first frame on.
double fewest_frames_in_a_second(const std::vector<Clock::time_point>& received) {
    if(received.empty()) return 0;
    std::vector<int> per_second;
    for(const Clock::time_point at : received) {
        const auto second = size_t(std::chrono::duration<double>(at - received.front()).count());
        per_second.resize(std::max(per_second.size(), second + 1));
        per_second[second]++;
    }
    // The last second is cut short by the end of the run.
    if(per_second.size() > 1) per_second.pop_back();
    return *std::min_element(per_second.begin(), per_second.end());
}

void report(benchmark::State& state, Receipts& receipts, double seconds) {
    std::lock_guard lock(receipts.mutex);
    state.counters["frames_per_s"] = double(receipts.frames) / seconds;
    state.counters["fewest_frames_in_a_second"] = fewest_frames_in_a_second(receipts.received);
    state.counters["latency_p50_ms"] = percentile(receipts.latency_ms, 0.5);
    state.counters["latency_p99_ms"] = percentile(receipts.latency_ms, 0.99);
    const uint32_t samples = receipts.last_samples - receipts.first_samples;
    state.counters["streamer_cpu_us_per_sample"] =
        samples == 0 ? 0 : (receipts.last_cpu_s - receipts.first_cpu_s) * 1e6 / samples;
}

// Streams the front display to a WebSocket output while `change_pictures` writes numbered
// pictures (through the writer it is given) and returns; then reports.
void stream_while(benchmark::State& state, const std::function<void(const std::function<void()>&)>& change_pictures) {
    Gui gui;
    Receipts receipts;
    receipts.gui = &gui;
    ScreenStreamer* streamer = screen_streamer_alloc(GuiDisplayIdFront, &gui, on_streamed, &receipts);
    screen_streamer_start(streamer);
    uint32_t number = 0;
    write_picture(&gui, &receipts, number);
    const auto start = Clock::now();
    screen_streamer_enable_output(streamer, StatePublisherTransportClassWebSocket, kWebSocketIntervalMs);
    change_pictures([&] { write_picture(&gui, &receipts, ++number); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    screen_streamer_free(streamer);
    state.SetIterationTime(seconds);
    report(state, receipts, seconds);
}

// Argument: seconds to stream.
void BM_PictureChangingEveryGuiTick(benchmark::State& state) {
    const auto duration = std::chrono::seconds(state.range(0));
    for(auto _ : state) {
        stream_while(state, [&](const std::function<void()>& write_next) {
            const auto start = Clock::now();
            for(auto next = start; Clock::now() - start < duration;) {
                next += kGuiTick;
                std::this_thread::sleep_until(next);
                write_next();
            }
        });
    }
}

// Argument: number of changes.
void BM_SingleChange(benchmark::State& state) {
    for(auto _ : state) {
        stream_while(state, [&](const std::function<void()>& write_next) {
            std::mt19937 random(2);
            std::uniform_int_distribution<int> pause_ms(150, 350);
            for(int64_t change = 0; change < state.range(0); change++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
                write_next();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * kWebSocketIntervalMs));
        });
    }
}

BENCHMARK(BM_Sample)
    ->ArgsProduct({{GuiDisplayIdFront, GuiDisplayIdBack}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureChangingEveryGuiTick)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleChange)->Arg(25)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    runtime_test::run_benchmarks_on_runtime(argc, argv);
}
