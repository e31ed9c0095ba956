// Both displays, pixel for pixel, while an Interval run waits for Start: the Next scene before the
// rest and before the work phase (settled, and under the invitation wave), and the Finish scene's
// message. The toolkit's clock is held from before each scene opens, so its animations stand at
// the same point on any machine.

#include "kuvo_fixture.h"

#include "runtime_fixture.h"

#include <anim_menu.h>

#include <string>

extern "C" const lv_obj_class_t timer_label_class;
extern "C" const lv_obj_class_t overview_label_class;
extern "C" const lv_obj_class_t progress_counter_class;
extern "C" const lv_obj_class_t prompt_overlay_class;
extern "C" const lv_obj_class_t summary_view_class;
extern "C" const lv_obj_class_t summary_label_class;

namespace kuvo_test {
namespace {

using runtime_test::wait_until;

constexpr uint32_t kWaitingPhaseMinutes = 5;
// Next opens with the Automatic transition (340 ms in, 340 ms out); its prompt waits 1000 ms,
// then sends a wave 1000 ms into each 3000 ms cycle, 36 frames at 30 per second.
constexpr uint32_t kNextSettledMs = 800;
constexpr uint32_t kNextWaveMs = 2500;
// Finish turns the count into "Well done!" when the first wave's cycle is two thirds through
// (3000 ms, a 250 ms cross-fade); the next wave starts at 5000 ms.
constexpr uint32_t kFinishMessageMs = 4500;

class SceneFrames : public KuvoAppTest {
protected:
    // The phase ends; Progress shows, and the clock is held before it gives way to Next.
    void end_phase_and_hold() {
        advance(kWaitingPhaseMinutes * 60000 + 1000);
        ASSERT_TRUE(wait_front_shows(&progress_counter_class));
        hold_gui_clock();
        ASSERT_FALSE(front_shows(&prompt_overlay_class)) << "Progress gave way before the clock was held";
    }
};

TEST_F(SceneFrames, NextAndFinishWhileTheyWaitForStart) {
    set_preset(KuvoTimerProfileIdKuvo, interval_config(kWaitingPhaseMinutes, kWaitingPhaseMinutes, 2));
    start_app(nullptr);
    ASSERT_TRUE(wait_front_shows(&anim_menu_class));
    client([](KuvoApp* kuvo) { kuvo_post_custom_event(kuvo, 0); });
    ASSERT_TRUE(wait_front_shows(&overview_label_class));
    press(InputKeyOk);
    ASSERT_TRUE(wait_front_shows(&timer_label_class));
    ASSERT_TRUE(wait_until([this] { return run_info().state == KuvoTimerStateWork; }));

    for (const std::string coming : {"rest", "work"}) {
        SCOPED_TRACE(coming);
        ASSERT_NO_FATAL_FAILURE(end_phase_and_hold());
        // Progress gives way by itself after 2 s of real time.
        ASSERT_TRUE(wait_scene_entered(&prompt_overlay_class));
        ASSERT_TRUE(advance_gui_clock(kNextSettledMs));
        EXPECT_EQ(golden("next_" + coming), "");
        ASSERT_TRUE(advance_gui_clock(kNextWaveMs - kNextSettledMs));
        EXPECT_EQ(golden("next_" + coming + "_wave"), "");
        release_gui_clock();
        press(InputKeyStart);
        ASSERT_TRUE(wait_front_shows(&timer_label_class));
        ASSERT_TRUE(wait_phase_resumed());
    }

    advance(kWaitingPhaseMinutes * 60000 + 1000);
    ASSERT_TRUE(wait_front_shows(&summary_view_class));
    hold_gui_clock();
    press(InputKeyStart);
    ASSERT_TRUE(wait_scene_entered(&summary_label_class));
    ASSERT_TRUE(advance_gui_clock(kFinishMessageMs));
    EXPECT_EQ(golden("finish_well_done"), "");
}

} // namespace
} // namespace kuvo_test
