#pragma once

// The timer application as the device runs it: the GUI service on stand-ins of both display
// services and the input channel, the loader over a table holding only the application, the real
// timer service on a card served by the storage service, the Lottie service, and stand-ins of the
// audio service, the status lights, the updater and the desktop. The services live for the whole
// program; the timer service and its files are new for each test.

#include "kuvo_app_private.h"
#include "scenes/kuvo_scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kuvo_test {

class KuvoAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    // Stops the application if it still runs, then the timer service.
    void TearDown() override;

    // Starts the application through the loader and waits for its record.
    void start_app(const char* args);
    bool app_running();
    bool wait_app_gone();
    // Runs `body` under the GUI lock, which orders it after every widget change of the
    // application.
    void in_gui(const std::function<void(KuvoApp*)>& body);
    // Whether the front window holds a widget of the class: the scenes are told apart by it.
    bool front_shows(const lv_obj_class_t* cls);
    bool wait_front_shows(const lv_obj_class_t* cls);
    // Every text of the front window's labels, in tree order; `shown_only` leaves out those
    // under a hidden object.
    std::vector<std::string> front_texts(bool shown_only = false);
    struct BackState {
        bool nav_bar;
        bool card;
        uint32_t back_items;
    };
    BackState back_state();

    // The slot's preset, as the Setup scenes would store it.
    void set_preset(KuvoTimerProfileId id, const KuvoTimerConfig& config);
    KuvoTimerRunInfo run_info();
    void call_timer(const std::function<void(KuvoTimer*)>& body);
    size_t priority();
    bool front_blanked();
    // Enables minus disables.
    int audio_enabled();
    // Pause tokens of the updater held now.
    int update_pauses();
    std::vector<std::string> sounds();
    KuvoTimerSnapshot snapshot();
    // Moves the timer service's clock on.
    void advance(int64_t ms);
    // Writes a theme folder with its settings file and its file (a picture unless told).
    void put_theme(const std::string& name, const std::string& file = "bg.png");
    // After Start on Next: waits until the Timer scene has resumed the phase, so that the service's
    // clock may move on.
    bool wait_phase_resumed();

    // The toolkit's clock held and moved on by the test, and both displays' frames against golden
    // pictures (gui_frames.h). The clock is let go again at the end of each test.
    void hold_gui_clock();
    bool advance_gui_clock(uint32_t ms);
    void release_gui_clock();
    std::string golden(const std::string& name);
    // Waits until the scene that shows a widget of `cls` in front has been entered whole: its
    // transition plays (with the clock held it keeps playing until the clock moves on).
    bool wait_scene_entered(const lv_obj_class_t* cls);

    KuvoApp* app = nullptr;
    KuvoTimer* timer = nullptr;
};

void press(InputKey key);

// A request from a client thread that opens the record "kuvo_app" first.
void client(const std::function<void(KuvoApp*)>& body);

KuvoTimerConfig simple_config(uint32_t minutes);
KuvoTimerConfig interval_config(uint32_t work_minutes, uint32_t rest_minutes, uint32_t cycles);

} // namespace kuvo_test
