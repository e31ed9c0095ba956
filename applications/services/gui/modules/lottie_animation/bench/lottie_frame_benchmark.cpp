// One 72 x 16 Lottie frame through the Lottie service and the LottieAnimation widget (request,
// render on the service thread, callback, copy into the widget under the GUI lock) beside
// librlottie rendering the same frame synchronously into a bare buffer. Both sides step through
// the same frames of the same file, one frame further each iteration, at the same stride: the
// renderer does far less for a frame it has just drawn, so repeating one frame on one side only
// would compare unlike work. Target: the service path within 1.3 times the bare render.
// BM_RequestRoundTrip is the part of each service iteration that only a start pays (the request
// and its answer); the periodic frames of a running animation do without it.
// BM_PlayingFrames times those periodic frames of a playing animation in process CPU time (its
// wall time per frame is the frame period); BM_RlottieRenderPlayedFrames renders exactly the
// frames it drew into a bare buffer back to back, BM_RlottieRenderPlayedFramesPaced one per frame
// period as the animation does: the gap between those two is what pacing costs any renderer, the
// gap between the playing and the paced case is the service's and the widget's.

#include "anim_fixture.h"
#include "lottie_animation_private.h"
#include "lottie_fixture.h"
#include "lottie_private.h"
#include "lvgl_runtime.h"
#include "runtime_benchmark_main.h"

#include <core/record.h>

#include <rlottie.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const std::string& wave() {
    static const std::string json = lvgl_test::asset("apps_assets/lottie_player/wave.json");
    return json;
}

// The widget's own frame callback, wrapped so that the benchmark sees when its copy is done. The
// benchmark sleeps meanwhile rather than spinning: the process's CPU time is then the frame's.
struct CountedCallback {
    LottieServiceTaskCallback widget_callback;
    void* widget_context;
    std::mutex mutex;
    std::condition_variable copied;
    uint32_t copies = 0;
};

void counted_frame(const void* canvas_buf, void* context) {
    auto* counted = static_cast<CountedCallback*>(context);
    counted->widget_callback(canvas_buf, counted->widget_context);
    {
        std::lock_guard<std::mutex> hold(counted->mutex);
        counted->copies++;
    }
    // Outside the lock, or the woken benchmark blocks on it at once and bills the service path
    // for a hand-over the bare render never makes. `counted` outlives this call: freeing the
    // widget waits for a callback in progress.
    counted->copied.notify_one();
}

void BM_FrameThroughServiceAndWidget(benchmark::State& state) {
    gui_anim_test::start();
    gui_anim_test::put("/ext/lottie/wave.json", wave());
    lvgl_test::run([&] {
        lv_lock();
        // The canvas on a display, so that each copy invalidates an area as on the device. The
        // display is not redrawn: drawing is the display's cost, not the frame's.
        std::vector<uint8_t> frame(72 * 16 * 3);
        lv_display_t* display = lv_display_create(72, 16);
        lv_display_set_color_format(display, LV_COLOR_FORMAT_RGB888);
        lv_display_set_buffers(display, frame.data(), nullptr, frame.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        LottieAnimation* animation =
            lottie_animation_alloc(reinterpret_cast<Widget*>(lv_display_get_screen_active(display)));
        LottieServiceTask* task = animation->lottie_task;
        // Setting the source also starts the animation: wrapped before it, so that request orders
        // these writes before the service thread's first frame.
        CountedCallback counted{task->callback, task->callback_context, {}, {}, 0};
        task->callback = counted_frame;
        task->callback_context = &counted;
        const bool loaded = lottie_animation_set_source(animation, "/ext/lottie/wave.json");
        lv_obj_update_layout(lv_display_get_screen_active(display));
        lv_unlock();
        if (!loaded) {
            state.SkipWithError("wave.json did not load");
            return;
        }
        const size_t total = static_cast<size_t>(task->max_frame) + 1;
        size_t next = 0;
        uint32_t seen = 0;
        {
            // The source's own start draws a frame first: it is not one of the iterations'.
            std::unique_lock<std::mutex> hold(counted.mutex);
            counted.copied.wait_for(hold, std::chrono::seconds(5), [&] { return counted.copies != 0; });
            seen = counted.copies;
        }
        int64_t other_frames = 0;
        for (auto _ : state) {
            // A start renders the current position at once. Between a copy and the next start the
            // service thread is idle (its periodic frame is a whole period away), so the position
            // can be set here; a frame that comes in between anyway is counted.
            task->current_frame = static_cast<float>(next);
            std::unique_lock<std::mutex> hold(counted.mutex);
            const uint32_t before = counted.copies;
            hold.unlock();
            lottie_service_task_start(task);
            hold.lock();
            if (!counted.copied.wait_for(hold, std::chrono::seconds(5), [&] { return counted.copies != before; })) {
                state.SkipWithError("no frame reached the widget within 5 s");
                break;
            }
            if (before != seen || counted.copies != before + 1 ||
                static_cast<size_t>(std::lround(task->current_frame)) % total != next) {
                other_frames++;
            }
            seen = counted.copies;
            next = (next + 1) % total;
        }
        state.counters["other_frames"] = static_cast<double>(other_frames);
        lv_lock();
        lottie_animation_free(animation);
        lv_display_delete(display);
        lv_unlock();
    });
}

// One request to the service and its answer, nothing rendered: the hand-over to the service thread
// and back that every start (so each iteration above) pays on top of the frame itself.
void BM_RequestRoundTrip(benchmark::State& state) {
    gui_anim_test::start();
    gui_anim_test::put("/ext/lottie/wave.json", wave());
    lvgl_test::run([&] {
        auto* service = static_cast<LottieService*>(vexo_record_open(RECORD_LOTTIE));
        LottieServiceTask* task = lottie_service_task_alloc(service, [](const void*, void*) {}, nullptr);
        if (!lottie_service_task_set_source(task, "/ext/lottie/wave.json")) {
            state.SkipWithError("wave.json did not load");
        } else {
            LottieServiceTaskInfo info{};
            for (auto _ : state) {
                benchmark::DoNotOptimize(lottie_service_task_get_info(task, &info));
            }
        }
        lottie_service_task_free(task);
        vexo_record_close(RECORD_LOTTIE);
    });
}

void BM_RlottieRenderSync(benchmark::State& state) {
    rlottie::configureModelCacheSize(0);
    auto animation = rlottie::Animation::loadFromData(wave(), "bench", "", false);
    // The service's frame layout: the toolkit's ARGB8888 stride, cleared before each frame, and
    // frames counted from the file's first frame.
    const uint32_t stride = lv_draw_buf_width_to_stride(72, LV_COLOR_FORMAT_ARGB8888);
    std::vector<uint32_t> buffer(stride / 4 * 16);
    const size_t first = animation->frameAtPos(0);
    const size_t total = animation->totalFrame();
    size_t next = 0;
    for (auto _ : state) {
        std::memset(buffer.data(), 0, buffer.size() * 4);
        rlottie::Surface surface(buffer.data(), 72, 16, stride);
        animation->renderSync(first + next, surface);
        next = (next + 1) % total;
        benchmark::DoNotOptimize(buffer.data());
    }
}

int64_t cpu_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A playing animation's frames at 30 fps: enough to smooth the timer's jitter, few enough that a
// run stays under two seconds.
constexpr int kPlayedFrames = 45;

// Frame numbers the playing case drew, in order, over all its runs: the bare case renders these.
std::vector<size_t> g_played;

struct PlayedFrame {
    int64_t process_ns;
    int64_t thread_ns;
    size_t frame;
};

// The widget's frame callback, wrapped to stamp each frame on the service thread once its copy is
// done. Stamping there, rather than where the benchmark wakes, keeps the benchmark thread's own
// wake-up latency out of the split between frames.
struct PlayedRecorder {
    LottieServiceTaskCallback widget_callback;
    void* widget_context;
    const LottieServiceTask* task;
    std::mutex mutex;
    std::condition_variable delivered;
    std::vector<PlayedFrame> frames;
};

void recorded_frame(const void* canvas_buf, void* context) {
    auto* recorder = static_cast<PlayedRecorder*>(context);
    recorder->widget_callback(canvas_buf, recorder->widget_context);
    const LottieServiceTask* task = recorder->task;
    const size_t frame = static_cast<size_t>(std::lround(task->current_frame)) % (static_cast<size_t>(task->max_frame) + 1);
    const PlayedFrame played{cpu_ns(CLOCK_PROCESS_CPUTIME_ID), cpu_ns(CLOCK_THREAD_CPUTIME_ID), frame};
    std::lock_guard<std::mutex> hold(recorder->mutex);
    if (recorder->frames.size() < recorder->frames.capacity()) {
        recorder->frames.push_back(played);
    }
    recorder->delivered.notify_one();
}

// One iteration per frame of the periodic timer: its time is the process's CPU time since the
// previous frame (the timer's wake-up, render, callback, copy under the GUI lock, and whatever
// else the process did meanwhile); `service_thread` is the service thread's share alone. The
// benchmark waits on its own thread: a runtime thread's join polls, which would bill the process
// for the wait.
void BM_PlayingFrames(benchmark::State& state) {
    gui_anim_test::start();
    gui_anim_test::put("/ext/lottie/wave.json", wave());
    std::vector<uint8_t> frame(72 * 16 * 3);
    lv_display_t* display = nullptr;
    LottieAnimation* animation = nullptr;
    PlayedRecorder recorder{};
    recorder.frames.reserve(static_cast<size_t>(state.max_iterations) + 64);
    bool loaded = false;
    lvgl_test::run([&] {
        lv_lock();
        display = lv_display_create(72, 16);
        lv_display_set_color_format(display, LV_COLOR_FORMAT_RGB888);
        lv_display_set_buffers(display, frame.data(), nullptr, frame.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        animation = lottie_animation_alloc(reinterpret_cast<Widget*>(lv_display_get_screen_active(display)));
        LottieServiceTask* task = animation->lottie_task;
        // Wrapped before the source is set: that request, which also starts the animation, orders
        // these writes before the service thread's first frame.
        recorder.widget_callback = task->callback;
        recorder.widget_context = task->callback_context;
        recorder.task = task;
        task->callback = recorded_frame;
        task->callback_context = &recorder;
        loaded = lottie_animation_set_source(animation, "/ext/lottie/wave.json");
        lv_obj_update_layout(lv_display_get_screen_active(display));
        lv_unlock();
    });
    if (!loaded) {
        state.SkipWithError("wave.json did not load");
    } else {
        std::unique_lock<std::mutex> hold(recorder.mutex);
        // Frames delivered while the set-up's thread was still being joined are not counted.
        size_t done = recorder.frames.size();
        double thread_us = 0;
        for (auto _ : state) {
            if (!recorder.delivered.wait_for(hold, std::chrono::seconds(5),
                                             [&] { return recorder.frames.size() > done + 1; })) {
                state.SkipWithError("the animation stopped delivering frames");
                break;
            }
            const PlayedFrame& last = recorder.frames[done];
            const PlayedFrame& next = recorder.frames[done + 1];
            state.SetIterationTime(static_cast<double>(next.process_ns - last.process_ns) * 1e-9);
            thread_us += static_cast<double>(next.thread_ns - last.thread_ns) * 1e-3;
            g_played.push_back(next.frame);
            done++;
        }
        state.counters["service_thread"] = benchmark::Counter(thread_us, benchmark::Counter::kAvgIterations);
    }
    lvgl_test::run([&] {
        lv_lock();
        lottie_animation_free(animation);
        lv_display_delete(display);
        lv_unlock();
    });
}

// librlottie alone on the frames the playing case drew, in the same order (a repeated frame is
// cheaper for it, so the sequence matters), in the same frame layout.
void BM_RlottieRenderPlayedFrames(benchmark::State& state) {
    if (g_played.empty()) {
        state.SkipWithError("BM_PlayingFrames has not run: no frames to render");
        return;
    }
    rlottie::configureModelCacheSize(0);
    auto animation = rlottie::Animation::loadFromData(wave(), "bench-played", "", false);
    const uint32_t stride = lv_draw_buf_width_to_stride(72, LV_COLOR_FORMAT_ARGB8888);
    std::vector<uint32_t> buffer(stride / 4 * 16);
    const size_t first = animation->frameAtPos(0);
    size_t next = 0;
    for (auto _ : state) {
        std::memset(buffer.data(), 0, buffer.size() * 4);
        rlottie::Surface surface(buffer.data(), 72, 16, stride);
        animation->renderSync(first + g_played[next], surface);
        next = (next + 1) % g_played.size();
        benchmark::DoNotOptimize(buffer.data());
    }
}

// The same frames rendered by librlottie alone at the animation's pace, one per frame period: what
// a frame costs after the thread has slept between frames (caches cooled by whatever else ran, the
// wake-up), which the back-to-back bare case never pays and a playing animation always does.
void BM_RlottieRenderPlayedFramesPaced(benchmark::State& state) {
    if (g_played.empty()) {
        state.SkipWithError("BM_PlayingFrames has not run: no frames to render");
        return;
    }
    rlottie::configureModelCacheSize(0);
    auto animation = rlottie::Animation::loadFromData(wave(), "bench-paced", "", false);
    const uint32_t stride = lv_draw_buf_width_to_stride(72, LV_COLOR_FORMAT_ARGB8888);
    std::vector<uint32_t> buffer(stride / 4 * 16);
    const size_t first = animation->frameAtPos(0);
    const auto period = std::chrono::microseconds(static_cast<int64_t>(1e6 / animation->frameRate()));
    auto deadline = std::chrono::steady_clock::now();
    size_t next = 0;
    int64_t last = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) {
        deadline += period;
        std::this_thread::sleep_until(deadline);
        std::memset(buffer.data(), 0, buffer.size() * 4);
        rlottie::Surface surface(buffer.data(), 72, 16, stride);
        animation->renderSync(first + g_played[next], surface);
        benchmark::DoNotOptimize(buffer.data());
        next = (next + 1) % g_played.size();
        const int64_t now = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
        state.SetIterationTime(static_cast<double>(now - last) * 1e-9);
        last = now;
    }
}

// Real time is what a frame takes to reach the widget; the CPU column counts every thread of the
// process (the service's render included), which stays meaningful on a shared core.
BENCHMARK(BM_FrameThroughServiceAndWidget)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestRoundTrip)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RlottieRenderSync)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
// Compare the playing case's time with the CPU column of the bare one.
BENCHMARK(BM_PlayingFrames)->UseManualTime()->Iterations(kPlayedFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RlottieRenderPlayedFrames)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RlottieRenderPlayedFramesPaced)->UseManualTime()->Iterations(kPlayedFrames)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    runtime_test::run_benchmarks_on_runtime(argc, argv);
}
