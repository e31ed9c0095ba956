// Full redraws of the front display as the timer scene shows it while a work phase runs (the
// indicator's preset 0: particles, progress Lottie and frame image; the timer label) and of a
// 35-cycle progress view, scrolled. The timer scene redraws its front frame for every animation
// step, so each of these should cost no more than the toolkit's typical front and back pair
// (lvgl_render_benchmark's BM_FullRedrawFrontAndBack; scripts/timer_frame_benchmark.sh runs
// them together and gives the ratios).

#include "anim_fixture.h"
#include "progress_view.h"
#include "timer_indicator_private.h"
#include "timer_label.h"

#include <lottie_animation_private.h>

#include <core/kernel.h>

#include "runtime_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace gui_anim_test;

namespace {

void put_assets() {
    start();
    for (const char* asset : {
             "apps_assets/kuvo/animations/particles_kuvo_41x16.anim",
             "apps_assets/kuvo/lottie/progress_kuvo_41x16.json",
             "apps_assets/kuvo/images/indicator_kuvo_41x16.image",
             "apps_assets/shared/fonts/kuvo_condensed_7.font",
             "apps_assets/shared/fonts/kuvo_superscript_7.font",
             "apps_assets/shared/fonts/kuvo_tiny.font",
         }) {
        put_asset(asset);
    }
}

// Lets the Lottie service's frames in: the display's body holds the toolkit's lock otherwise.
bool wait_unlocked(const std::function<bool()>& condition) {
    for (int i = 0; i < 300 && !condition(); i++) {
        lv_unlock();
        vexo_delay_ms(10);
        lv_lock();
    }
    return condition();
}

bool any_lit(const LottieAnimation* lottie) {
    return lottie->canvas_buf != nullptr &&
           std::any_of(lottie->canvas_buf, lottie->canvas_buf + lottie->canvas_buf_size / 4, [](uint32_t px) { return px != 0; });
}

void full_redraws(benchmark::State& state, Display& front) {
    lv_obj_t* screen = lv_display_get_screen_active(front.display);
    lv_refr_now(front.display);
    for (auto _ : state) {
        lv_obj_invalidate(screen);
        lv_refr_now(front.display);
        benchmark::DoNotOptimize(front.buffer.data());
    }
}

void BM_TimerSceneFront(benchmark::State& state) {
    put_assets();
    with_displays([&](Display& front, Display&) {
        TimerIndicator* indicator = timer_indicator_alloc(front.screen());
        timer_indicator_set_preset(indicator, &kuvo_timer_indicator_presets[TimerIndicatorPresetWork], nullptr);
        tick(indicator->bg_anim);
        timer_indicator_set_progress(indicator, 0.4f);
        TimerLabel* label = timer_label_alloc(front.screen());
        timer_label_set_preset(label, &kuvo_timer_label_presets[TimerLabelPresetWork]);
        timer_label_set_time(label, 754);
        timer_label_show(label, false);
        if (!wait_unlocked([&] { return any_lit(indicator->progress_lottie); })) {
            state.SkipWithError("no progress frame reached the indicator");
        } else {
            full_redraws(state, front);
        }
        timer_label_free(label);
        timer_indicator_free(indicator);
    });
}

void BM_ProgressView35Cycles(benchmark::State& state) {
    put_assets();
    with_displays([&](Display& front, Display&) {
        ProgressView* view = progress_view_alloc(front.screen());
        progress_view_set_progress(view, 40, 35, false);
        // Past the cover's shrinking and the scroll: the row as it rests mid-session.
        for (int step = 0; step < 30; step++) {
            advance(50);
            lv_anim_refr_now();
        }
        full_redraws(state, front);
        progress_view_free(view);
    });
}

// The toolkit draws on its own thread: the process's CPU time holds the drawing, the calling
// thread's would not (the pair is measured the same way).
BENCHMARK(BM_TimerSceneFront)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgressView35Cycles)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    runtime_test::run_benchmarks_on_runtime(argc, argv);
}
