// "Power On" on the GUI service with a stand-in for the power service: what it shows before and
// after the desktop's exit request, the marker, what the keys do on a first start, powering off
// on battery and staying on with USB power, and the owner's time running out.

#include "power_on.h"
#include "power_on_private.h"

#include "app_gui_harness.h"
#include "log_capture.h"
#include "runtime_fixture.h"

#include <power.h>

#include <core/check.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using runtime_test::wait_until;

namespace {

// Runs the application's real thread on the GUI harness, with power_off replaced by a counter
// whose answer follows the USB flag. A test starts the thread, sends the exit request that moves
// it on, then offers keys or lets time pass. It judges the result by the widgets on both displays,
// the marker file, the number of power_off calls and the thread's state. The counter and the flag
// are shared with the application's thread, so they are atomic, and SetUp resets them before a
// run.
int g_power;
LogCapture* g_log = nullptr;
std::atomic<int> g_power_off_calls{0};
std::atomic<bool> g_usb_connected{false};

} // namespace

// Answers false while USB is connected, which the application has to take as a refusal. The check
// on the pointer proves that the application passes on exactly what it got from the power record.
extern "C" bool power_off(Power* power) {
    vexo_check(power == reinterpret_cast<Power*>(&g_power));
    g_power_off_calls++;
    return !g_usb_connected;
}

namespace {

namespace h = app_gui_harness;

const char* const kFrontAnim = "/bkp/recovery/resources/power_on/animations/front_power_on_72x16.anim";
const char* const kBackAnim = "/bkp/recovery/resources/power_on/animations/back_power_on_148x80.anim";
// Compared as a whole list, so a second label on the display fails the match just as a wrong text
// does.
const std::vector<std::string> kStarting = {"Starting..."};
const std::vector<std::string> kAnimations = {"widget-anim-play"};

class PowerOnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_log = new LogCapture();
        h::start({kFrontAnim, kBackAnim});
        // Records outlive the suite, so a repeated run in the same process must not create this
        // one again.
        if (!vexo_record_exists(POWER_RECORD)) {
            vexo_record_create(POWER_RECORD, &g_power);
        }
    }

    // The GUI never ends: the capture is taken down once it is quiet, so that the process's exit
    // does not free what the GUI thread last read.
    static void TearDownTestSuite() {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        delete g_log;
        g_log = nullptr;
    }

    // Tests that loop over cases also call this by hand, so that each pass starts without a marker
    // and with a zero count.
    void SetUp() override {
        fs::remove_all(marker_dir());
        fs::create_directories(marker_dir());
        g_power_off_calls = 0;
        g_usb_connected = false;
        // 900000 ms is 15 minutes, longer than any wait here, so the timeout plays no part unless
        // a test shortens it before start().
        power_on_set_confirm_timeout_ms(900000);
    }

    // Looping tests call this at the end of each pass and the framework calls it once more. The
    // null thread_ then skips the joining and leaves just the checks for leftovers.
    void TearDown() override {
        if (thread_ != nullptr) {
            if (vexo_thread_get_state(thread_) != VexoThreadStateStopped) {
                // Let a run the test left waiting end through its own confirmation.
                h::offer(InputKeyOk, InputTypeShort);
            }
            // A failed assertion returns from here, so a thread that is still running is neither
            // joined nor freed.
            ASSERT_TRUE(h::wait_stopped(thread_)) << "left running";
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
            thread_ = nullptr;
        }
        EXPECT_TRUE(h::main_classes(GuiDisplayIdFront).empty()) << "the application left something behind";
        EXPECT_TRUE(h::main_classes(GuiDisplayIdBack).empty());
        // Long Back is a key the application consumes during a first start, so its reaching the
        // Bottom layer shows that the callback was removed.
        EXPECT_TRUE(h::offer(InputKeyBack, InputTypeLong)) << "its key callback is gone";
    }

    static std::string marker_dir() {
        return h::host_path("/ext/apps_data/power_on");
    }

    static bool marker_exists() {
        return fs::exists(marker_dir() + "/done.txt");
    }

    void start() {
        thread_ = h::start_app("Power On", "power_on", power_on_app, nullptr);
        // The signal callback is the sign that the thread can take signals; a request sent earlier
        // would find nobody to handle it.
        ASSERT_TRUE(wait_until([this] { return vexo_thread_get_signal_callback(thread_) != nullptr; }));
    }

    bool exit_request() {
        return vexo_thread_signal(thread_, VexoSignalExit, nullptr);
    }

    // Starts a first start and waits until both animations show.
    void start_first_start() {
        // A fatal assertion inside start() returns from start() alone; this wrapper makes the
        // failure end this helper too.
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(exit_request());
        ASSERT_TRUE(wait_until([] { return h::main_classes(GuiDisplayIdBack) == kAnimations; }));
        // Checked without a wait, so the front animation must be there by the time the back one is
        // seen.
        ASSERT_EQ(h::main_classes(GuiDisplayIdFront), kAnimations);
    }

    // Nothing announces that a thread goes on running, so this lets the time pass and then looks
    // once.
    bool stays_running(uint32_t ms = 300) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return vexo_thread_get_state(thread_) == VexoThreadStateRunning;
    }

    VexoThread* thread_ = nullptr;
};

TEST_F(PowerOnTest, StartingShowsOnlyWhenTheExitRequestIsLateAndTheMarkerEndsTheApplication) {
    struct Case {
        const char* name;
        bool marker;
        int exit_after_ms;
        bool starting_shown;
    };
    const Case cases[] = {
        {"early request, confirmed device", true, 0, false},
        {"late request, confirmed device", true, 800, true},
        {"early request, first start", false, 0, false},
        {"late request, first start", false, 800, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.marker) {
            // The temporary stream creates an empty file and closes it at once: the marker counts
            // by its presence, not its content.
            std::ofstream(marker_dir() + "/done.txt");
        }
        start();
        // Sampled until the request: a label shown at any time before it stays until then.
        bool shown = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.exit_after_ms);
        // The body runs once even for a delay of 0; for 800 ms it looks about every 20 ms, up to
        // some 40 times.
        do {
            shown |= h::main_texts(GuiDisplayIdFront) == kStarting && h::main_texts(GuiDisplayIdBack) == kStarting;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(shown, c.starting_shown);
        ASSERT_TRUE(exit_request());
        if (c.marker) {
            EXPECT_TRUE(h::wait_stopped(thread_, 2000)) << "ends right after the request";
        } else {
            ASSERT_TRUE(wait_until([] { return h::main_classes(GuiDisplayIdFront) == kAnimations; }));
            EXPECT_EQ(h::main_classes(GuiDisplayIdBack), kAnimations) << "the labels gave way to both animations";
            EXPECT_TRUE(stays_running()) << "the first start waits for the owner";
            EXPECT_FALSE(h::offer(InputKeyOk, InputTypeShort));
            EXPECT_TRUE(h::wait_stopped(thread_));
        }
        EXPECT_EQ(g_power_off_calls, 0);
        // Frees this pass's thread before the next start() overwrites thread_.
        TearDown();
    }
}

TEST_F(PowerOnTest, AShortConfirmingKeyWritesTheMarker) {
    for (InputKey key : {InputKeyOk, InputKeyStart, InputKeyKuvo, InputKeyCustom, InputKeyOff, InputKeyApps,
                         InputKeySettings}) {
        SCOPED_TRACE(input_get_key_name(key));
        SetUp();
        start_first_start();
        EXPECT_FALSE(h::offer(key, InputTypeShort)) << "consumed";
        EXPECT_TRUE(h::wait_stopped(thread_));
        EXPECT_TRUE(marker_exists());
        EXPECT_EQ(g_power_off_calls, 0);
        TearDown();
    }
}

// One run serves all the cases, so a key that wrongly confirmed would show in the checks after the
// loop.
TEST_F(PowerOnTest, OtherKeysDoNotConfirm) {
    start_first_start();
    struct Case {
        InputKey key;
        InputType type;
        bool passed_on;
    };
    // Being consumed and confirming are separate: the long presses here are taken without effect,
    // while the short Up and Back and the raw Ok events pass through. Long Back is left out
    // because it powers off.
    const Case cases[] = {
        {InputKeyOk, InputTypeLong, false},      {InputKeyStart, InputTypeLong, false},
        {InputKeySettings, InputTypeLong, false}, {InputKeyUp, InputTypeLong, false},
        {InputKeyUp, InputTypeShort, true},      {InputKeyBack, InputTypeShort, true},
        {InputKeyOk, InputTypePress, true},      {InputKeyOk, InputTypeRepeat, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(input_get_key_name(c.key)) + " " + std::to_string(c.type));
        EXPECT_EQ(h::offer(c.key, c.type), c.passed_on);
    }
    EXPECT_TRUE(stays_running());
    EXPECT_FALSE(marker_exists());
    EXPECT_EQ(g_power_off_calls, 0);
}

TEST_F(PowerOnTest, LongBackPowersOffOnBatteryAndKeepsWaitingOnUsbPower) {
    start_first_start();
    g_usb_connected = true;
    EXPECT_FALSE(h::offer(InputKeyBack, InputTypeLong));
    // offer() returns when the GUI has walked the key, which may be before the application's
    // thread acts on it, so the count is waited for.
    ASSERT_TRUE(wait_until([] { return g_power_off_calls == 1; }));
    EXPECT_TRUE(stays_running()) << "refused: still waiting for the owner";
    EXPECT_EQ(h::main_classes(GuiDisplayIdFront), kAnimations);

    g_usb_connected = false;
    EXPECT_FALSE(h::offer(InputKeyBack, InputTypeLong));
    EXPECT_TRUE(h::wait_stopped(thread_));
    EXPECT_EQ(g_power_off_calls, 2);
    EXPECT_FALSE(marker_exists()) << "powering off is no confirmation";
}

// With 600 ms, the calls come at about 600, 1200 and 1800 ms. The first two are refused because of
// USB; the third is accepted and ends the thread.
TEST_F(PowerOnTest, TheOwnersTimeRunsOutIntoPowerOffAndStartsAgainWhileUsbKeepsTheDeviceOn) {
    power_on_set_confirm_timeout_ms(600);
    g_usb_connected = true;
    start_first_start();
    ASSERT_TRUE(wait_until([] { return g_power_off_calls == 1; }, 5000));
    EXPECT_TRUE(stays_running(100));
    ASSERT_TRUE(wait_until([] { return g_power_off_calls == 2; }, 5000)) << "the time was started anew";
    g_usb_connected = false;
    ASSERT_TRUE(wait_until([] { return g_power_off_calls == 3; }, 5000));
    EXPECT_TRUE(h::wait_stopped(thread_));
    EXPECT_FALSE(marker_exists());
}

TEST_F(PowerOnTest, ConfirmingStopsTheOwnersTime) {
    power_on_set_confirm_timeout_ms(500);
    start_first_start();
    EXPECT_FALSE(h::offer(InputKeyOk, InputTypeShort));
    EXPECT_TRUE(h::wait_stopped(thread_));
    // 800 ms exceeds the 500 ms limit, so a timeout that outlived the confirmation would show up
    // in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(g_power_off_calls, 0);
}

TEST_F(PowerOnTest, AMarkerThatCannotBeWrittenIsLoggedAndTheApplicationStillEnds) {
    // Without its directory the marker file cannot be created. This has to follow SetUp, which
    // makes the directory.
    fs::remove_all(marker_dir());
    g_log->clear();
    start_first_start();
    EXPECT_FALSE(h::offer(InputKeyOk, InputTypeShort));
    EXPECT_TRUE(h::wait_stopped(thread_));
    EXPECT_FALSE(marker_exists());
    const std::string log = g_log->text();
    EXPECT_NE(log.find("Failed to create file"), std::string::npos) << log;
    EXPECT_NE(log.find("PowerON"), std::string::npos) << log;
}

// The callback answers false for a signal it does not handle, and the run goes on; TearDown then
// ends it with a short Ok.
TEST_F(PowerOnTest, OnlyTheExitSignalIsHandled) {
    start_first_start();
    EXPECT_FALSE(vexo_thread_signal(thread_, VexoSignalAboutToExit, nullptr));
    EXPECT_TRUE(stays_running(100));
}

} // namespace
