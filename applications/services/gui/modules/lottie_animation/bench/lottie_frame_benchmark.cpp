// One 72 x 16 Lottie frame through the Lottie service and the LottieAnimation widget (request,
// render on the service thread, callback, copy into the widget under the GUI lock) beside
// librlottie rendering the same frame synchronously into a bare buffer. Both sides step through
// the same frames of the same file, one frame further each iteration, at the same stride: the
// renderer does far less for a frame it has just drawn, so repeating one frame on one side only
// would compare unlike work. Target: the service path within 1.3 times the bare render.
// BM_RequestRoundTrip is the part of each service iteration that only a start pays (the request
// and its answer); the periodic frames of a running animation do without it.

#include "anim_fixture.h"
#include "lottie_animation_private.h"
#include "lottie_fixture.h"
#include "lottie_private.h"
#include "lvgl_runtime.h"
#include "runtime_start.h"

#include <core/record.h>

#include <rlottie.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
    std::lock_guard<std::mutex> hold(counted->mutex);
    counted->copies++;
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
        const bool loaded = lottie_animation_set_source(animation, "/ext/lottie/wave.json");
        lv_obj_update_layout(lv_display_get_screen_active(display));
        lv_unlock();
        if (!loaded) {
            state.SkipWithError("wave.json did not load");
            return;
        }
        LottieServiceTask* task = animation->lottie_task;
        // Nothing has been started yet, so the service thread reads these only after the first
        // start request, which orders them.
        CountedCallback counted{task->callback, task->callback_context, {}, {}, 0};
        task->callback = counted_frame;
        task->callback_context = &counted;
        const size_t total = static_cast<size_t>(task->max_frame) + 1;
        size_t next = 0;
        uint32_t seen = 0;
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

// Real time is what a frame takes to reach the widget; the CPU column counts every thread of the
// process (the service's render included), which stays meaningful on a shared core.
BENCHMARK(BM_FrameThroughServiceAndWidget)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestRoundTrip)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RlottieRenderSync)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace

// The widget's side runs on runtime threads: the kernel starts before any benchmark.
int main(int argc, char** argv) {
    runtime_test::start_runtime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    std::_Exit(0);
}
