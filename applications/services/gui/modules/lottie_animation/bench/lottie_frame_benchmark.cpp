// One 72 x 16 Lottie frame through the Lottie service and the LottieAnimation widget (request,
// render on the service thread, callback, copy into the widget under the GUI lock) beside
// librlottie rendering the same file's frame synchronously into a bare buffer. Target: the
// service path within 1.3 times the bare render.

#include "anim_fixture.h"
#include "lottie_animation_private.h"
#include "lottie_fixture.h"
#include "lvgl_runtime.h"
#include "runtime_start.h"

#include <rlottie.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

std::atomic<uint32_t> g_copies{0};

const std::string& wave() {
    static const std::string json = lvgl_test::asset("apps_assets/lottie_player/wave.json");
    return json;
}

void BM_FrameThroughServiceAndWidget(benchmark::State& state) {
    gui_anim_test::start();
    gui_anim_test::put("/ext/lottie/wave.json", wave());
    lvgl_test::run([&] {
        lv_lock();
        std::vector<uint8_t> frame(72 * 16 * 3);
        lv_display_t* display = lv_display_create(72, 16);
        lv_display_set_color_format(display, LV_COLOR_FORMAT_RGB888);
        lv_display_set_buffers(display, frame.data(), nullptr, frame.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        // The widget's copy ends with an invalidation of its canvas, under the lock.
        lv_display_add_event_cb(display, [](lv_event_t*) { g_copies++; }, LV_EVENT_INVALIDATE_AREA, nullptr);
        LottieAnimation* animation =
            lottie_animation_alloc(reinterpret_cast<Widget*>(lv_display_get_screen_active(display)));
        const bool loaded = lottie_animation_set_source(animation, "/ext/lottie/wave.json");
        // Laid out, so that the canvas has an area to invalidate.
        lv_obj_update_layout(lv_display_get_screen_active(display));
        lv_unlock();
        if (!loaded) {
            state.SkipWithError("wave.json did not load");
            return;
        }
        for (auto _ : state) {
            const uint32_t before = g_copies.load();
            // A start renders a frame at once; the periodic frames keep their own pace.
            lottie_service_task_start(animation->lottie_task);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (g_copies.load() == before) {
                if (std::chrono::steady_clock::now() > deadline) {
                    state.SkipWithError("no frame reached the widget within 5 s");
                    break;
                }
                std::this_thread::yield();
            }
            // The frame is drawn, as on the device: an area still waiting to be drawn would take
            // the next copy's invalidation without a new event.
            lv_lock();
            lv_refr_now(display);
            lv_unlock();
        }
        lv_lock();
        lottie_animation_free(animation);
        lv_display_delete(display);
        lv_unlock();
    });
}

void BM_RlottieRenderSync(benchmark::State& state) {
    rlottie::configureModelCacheSize(0);
    auto animation = rlottie::Animation::loadFromData(wave(), "bench", "", false);
    std::vector<uint32_t> buffer(72 * 16);
    size_t frame = 0;
    for (auto _ : state) {
        std::fill(buffer.begin(), buffer.end(), 0u);
        rlottie::Surface surface(buffer.data(), 72, 16, 72 * 4);
        animation->renderSync(frame, surface);
        frame = (frame + 1) % animation->totalFrame();
        benchmark::DoNotOptimize(buffer.data());
    }
}

BENCHMARK(BM_FrameThroughServiceAndWidget)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RlottieRenderSync)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
