// Brightness control on a card of its own per test, with the three outputs and the light level
// answered by the test: the tables, the modes, overrides, the observable state, the settings
// file, and light events that must never hold the light sensor up.

#include "brightness_control_private.h"

#include "settings_fixture.h"

#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the outputs were told, in order.
struct Outputs {
    // The service thread appends while the test thread reads and clears, so each access to the
    // vectors holds this.
    std::mutex mutex;
    std::vector<uint8_t> front, back, lights;
};

Outputs& outputs() {
    static Outputs instance;
    return instance;
}

// Written by the test and read on the service's thread, hence atomic.
std::atomic<uint8_t> g_light_level{0};

} // namespace

extern "C" {

void front_display_set_brightness(FrontDisplaySrv*, FrontDisplayBrightness brightness) {
    std::lock_guard guard(outputs().mutex);
    outputs().front.push_back(brightness.val);
}

void back_display_set_contrast(BackDisplaySrv*, BackDisplayContrast contrast) {
    std::lock_guard guard(outputs().mutex);
    outputs().back.push_back(contrast.val);
}

StatusLightsStatus status_lights_set_brightness(StatusLights*, StatusLightsBrightness brightness) {
    std::lock_guard guard(outputs().mutex);
    outputs().lights.push_back(brightness.val);
    return StatusLightsStatusOk;
}

LightSensorLevel light_sensor_get_light_level(void) {
    return {g_light_level.load()};
}

} // extern "C"

namespace {

// The service's own "/data/config.json" as the test reaches it; the application id given to the
// thread in start() is what ties the two paths together.
constexpr const char* kSettings = "/ext/apps_data/brightness_control/config.json";

// The last value each output got, and how many times the three were set.
struct Applied {
    // -1 cannot come from a uint8_t output, so an output that was not set yet differs from every
    // expected value.
    int front = -1, back = -1, lights = -1;
    size_t times = 0;
    // `times` stays out of the comparison, so expected values can be written with the three
    // outputs alone.
    bool operator==(const Applied& other) const {
        return front == other.front && back == other.back && lights == other.lights;
    }
};

std::ostream& operator<<(std::ostream& out, const Applied& applied) {
    return out << "front " << applied.front << ", back " << applied.back << ", lights " << applied.lights;
}

Applied applied() {
    std::lock_guard guard(outputs().mutex);
    const Outputs& o = outputs();
    Applied a;
    if (!o.front.empty()) {
        a.front = o.front.back();
    }
    if (!o.back.empty()) {
        a.back = o.back.back();
    }
    if (!o.lights.empty()) {
        a.lights = o.lights.back();
    }
    // Only the front display's calls are counted. A wait on this number therefore relies on the
    // service setting the front display at every application, even when the request concerned
    // another output.
    a.times = o.front.size();
    return a;
}

class BrightnessControlTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp(); // also makes the record registry
        // The outputs' records are stand-ins: the fakes above answer for them.
        static bool once = [] {
            // Static because the records keep its address after SetUp returns. The enclosing
            // initializer runs once per process, so later tests do not create the same records
            // again.
            static int stand_in;
            vexo_record_create(FRONT_DISPLAY_RECORD, &stand_in);
            vexo_record_create(BACK_DISPLAY_RECORD, &stand_in);
            vexo_record_create(RECORD_STATUS_LIGHTS, &stand_in);
            return true;
        }();
        (void)once;
        in_thread([&] {
            static VexoPubSub* channel = [] {
                VexoPubSub* pubsub = vexo_pubsub_alloc();
                vexo_record_create(RECORD_LIGHT_SENSOR_EVENTS, pubsub);
                return pubsub;
            }();
            // The channel is created once per process, like the records above; each test's new
            // fixture object only picks up the pointer.
            light_events_ = channel;
        });
        // With the lists emptied before the service starts, tests can use absolute counts: the
        // service's first application is number 1.
        std::lock_guard guard(outputs().mutex);
        outputs().front.clear();
        outputs().back.clear();
        outputs().lights.clear();
        g_light_level = 0;
    }

    void TearDown() override {
        // The service has to end before the base fixture takes its surroundings down. This does
        // nothing when the test has already called stop().
        stop();
        SettingsTest::TearDown();
    }

    // The service in its own thread with its application id, as the services table starts it.
    void start() {
        // A test may start the service several times; without this the wait below would be
        // satisfied by the previous run's freed pointer.
        control_ = nullptr;
        in_thread([&] {
            thread_ = vexo_thread_alloc_ex("BrightnessControl", 16384, body, this);
            vexo_thread_set_appid(thread_, "brightness_control");
            vexo_thread_start(thread_);
        });
        // The pointer appears only after brightness_control_alloc has returned, so by then the
        // settings are loaded and the outputs have been applied once. Tests therefore expect their
        // first request to be application number 2.
        ASSERT_TRUE(storage_test::wait_until([&] { return control_.load() != nullptr; }));
    }

    void stop() {
        // Reached when the service was not started, or on the second of two calls, the test's own
        // and TearDown's.
        if (thread_ == nullptr) {
            return;
        }
        in_thread([&] {
            // Must come before the exit signal: once the loop ends, body() frees the service, and
            // its state may have no subscribers left then.
            if (subscription_ != nullptr) {
                vexo_state_unsubscribe(subscription_);
                subscription_ = nullptr;
            }
            // The signal makes brightness_control_run return, the join waits until body() has
            // freed the service, and only then may the thread object go.
            vexo_thread_signal(thread_, VexoSignalExit, nullptr);
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
        });
        thread_ = nullptr;
    }

    // Allocation, run and free share this thread because the service's loop belongs to the thread
    // that allocated it. The handle is handed out before the loop starts, so requests may already
    // be queued by then.
    static int32_t body(void* context) {
        auto* self = static_cast<BrightnessControlTest*>(context);
        BrightnessControl* control = brightness_control_alloc();
        self->control_ = control;
        brightness_control_run(control);
        brightness_control_free(control);
        return 0;
    }

    BrightnessControl* control() { return control_.load(); }

    // Counts the state's notifications from now on (its first, at subscription, not included);
    // while `stall_` is set, the next notification holds the service thread for two seconds,
    // and `stalled_` tells when it does.
    void watch_state() {
        in_thread([&] {
            subscription_ = vexo_state_get_subscribe(brightness_control_get_state(control()), nullptr,
                [](const void* item, void* context) {
                    auto* self = static_cast<BrightnessControlTest*>(context);
                    self->last_state_ = *static_cast<const BrightnessControlState*>(item);
                    ++self->notifications_;
                    // The exchange clears the flag as it reads it, so a single notification is
                    // held and the later ones pass at once.
                    if (self->stall_.exchange(false)) {
                        self->stalled_ = true;
                        std::this_thread::sleep_for(std::chrono::seconds(2));
                        self->stalled_ = false;
                    }
                }, this);
        });
    }

    BrightnessControlState state() {
        BrightnessControlState value{};
        // in_thread returns only after the lambda has run, so capturing the local by reference is
        // sound and the copy is complete at the return.
        in_thread([&] { vexo_state_get(brightness_control_get_state(control()), &value); });
        return value;
    }

    void publish_light(uint8_t level) {
        in_thread([&] {
            const LightSensorEvent event{LightSensorEventTypeLightLevelChanged, {level}};
            vexo_pubsub_publish(light_events_, &event);
        });
    }

    // Waits until the outputs were set `times` times in all and returns the last values.
    static Applied applied_after(size_t times) {
        // `times` is a total since SetUp and includes the application at each start. If the wait
        // runs out, the latest values are returned all the same and the caller compares those.
        storage_test::wait_until([&] { return applied().times >= times; });
        return applied();
    }

    // The outputs are set before the state, so a watch started once the outputs changed could
    // still see this change's notification: wait for the state as well.
    void set_manual_and_settle(int value) {
        // Taken before the request is posted; read afterwards, it might already include the new
        // application, and the wait would then look for one that never comes.
        const size_t before = applied().times;
        in_thread([&] { brightness_control_set_manual_brightness(control(), value); });
        applied_after(before + 1);
        ASSERT_TRUE(storage_test::wait_until([&] {
            const BrightnessControlState s = state();
            return s.mode == BrightnessControlBrightnessModeManual && s.brightness_setting == value;
        }));
    }

    // Waits until a request posted after everything before has been handled.
    void settle() {
        const size_t before = applied().times;
        // No test that calls this holds an override on the status lights, so the reset alters no
        // value. It still makes the service apply the outputs, and that raises the count once the
        // requests queued before it are done.
        in_thread([&] { brightness_control_reset_brightness_override(control(), BrightnessControlModuleStatusLights); });
        ASSERT_TRUE(storage_test::wait_until([&] { return applied().times > before; }));
    }

    // Set by the service thread in body() and polled by the test thread in start().
    std::atomic<BrightnessControl*> control_{nullptr};
    // Null means that no service is running; stop() relies on it.
    VexoThread* thread_ = nullptr;
    VexoPubSub* light_events_ = nullptr;
    VexoStateSub* subscription_ = nullptr;
    std::atomic<int> notifications_{0};
    std::atomic<bool> stall_{false};
    std::atomic<bool> stalled_{false};
    BrightnessControlState last_state_{};
};

TEST_F(BrightnessControlTest, ManualFiftyNineSetsLevelFiveOnEveryOutputAndIsSaved) {
    start();
    in_thread([&] { brightness_control_set_manual_brightness(control(), 59); });
    // 59 / 10 gives level 5, and index 5 of the three tables holds 43, 17 and 50. The count is 2:
    // one application at the start, one for the request.
    EXPECT_EQ(applied_after(2), (Applied{43, 17, 50}));
    ASSERT_TRUE(storage_test::wait_until([&] { return state().mode == BrightnessControlBrightnessModeManual; }));
    const BrightnessControlState s = state();
    // The state reports the level times ten, 5 x 10 = 50, while the setting keeps the user's exact
    // 59.
    EXPECT_EQ(s.effective_brightness, 50);
    EXPECT_EQ(s.brightness_setting, 59);
    Document file(document(kSettings));
    const cJSON* values = cJSON_GetObjectItemCaseSensitive(file.json, "values");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(file.json, "version")), 1);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(values, "mode")), "manual");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(values, "brightness")), 59);
}

TEST_F(BrightnessControlTest, ManualValuesAreClampedAndRoundedDownToALevel) {
    start();
    // 150 is clamped to 100, level 10; -5 is clamped to 0 and 9 rounds down, both level 0; 10 is
    // the first value of level 1; 99 still belongs to level 9. The status lights get 90 at levels
    // 9 and 10 alike, and the front display 25 at levels 0 and 1, so it takes all three outputs to
    // tell neighbouring levels apart.
    const struct {
        int value;
        Applied outputs;
        uint8_t setting;
    } cases[] = {
        {150, {100, 71, 90}, 100},
        {-5, {25, 4, 5}, 0},
        {9, {25, 4, 5}, 9},
        {10, {25, 5, 10}, 10},
        {99, {85, 53, 90}, 99},
    };
    size_t times = applied().times;
    for (const auto& c : cases) {
        in_thread([&] { brightness_control_set_manual_brightness(control(), c.value); });
        // The wait goes by the count because -5 and 9 lead to the same output values, which could
        // not show that the second request was handled.
        EXPECT_EQ(applied_after(++times), c.outputs) << c.value;
        ASSERT_TRUE(storage_test::wait_until([&] { return state().brightness_setting == c.setting; })) << c.value;
    }
}

TEST_F(BrightnessControlTest, AnOverrideHoldsOneOutputWhileTheOthersFollowTheLevel) {
    start();
    set_manual_and_settle(59);
    watch_state();
    in_thread([&] { brightness_control_set_brightness_override(control(), BrightnessControlModuleFrontDisplay, 100); });
    // The override of 100 is level 10, so the front display gets 100, while the other two stay at
    // level 5 with 17 and 50.
    EXPECT_EQ(applied_after(3), (Applied{100, 17, 50}));
    in_thread([&] { brightness_control_set_manual_brightness(control(), 80); });
    // 80 is level 8: the back display moves to 40 and the lights to 80, but the front display
    // stays on its override.
    EXPECT_EQ(applied_after(4), (Applied{100, 40, 80}));
    in_thread([&] { brightness_control_reset_brightness_override(control(), BrightnessControlModuleFrontDisplay); });
    // After the reset the front display takes the level in force now, 8, which gives 73, and not
    // the level 5 from before the override.
    EXPECT_EQ(applied_after(5), (Applied{73, 40, 80}));
    // The override itself is not part of the state: only the manual change notified.
    EXPECT_EQ(notifications_.load(), 1);
}

TEST_F(BrightnessControlTest, AutomaticModeFollowsTheLightAndDarknessGivesLevelZero) {
    // The file has to be there before start(), since the settings are loaded during allocation.
    put(kSettings, R"({"version": 1, "values": {"mode": "manual", "brightness": 90}})");
    g_light_level = 0; // below 10 lux
    start();
    EXPECT_EQ(applied_after(1), (Applied{85, 53, 90}));
    in_thread([&] { brightness_control_set_auto_brightness(control()); });
    // A light level of 0 is a valid level and selects the first entry of each table: 25, 4 and 5.
    EXPECT_EQ(applied_after(2), (Applied{25, 4, 5}));
    ASSERT_TRUE(storage_test::wait_until([&] { return state().mode == BrightnessControlBrightnessModeAuto; }));
    EXPECT_EQ(state().effective_brightness, 0);
    // Switching to automatic leaves the manual value of 90 in place for a later return to manual
    // mode.
    EXPECT_EQ(state().brightness_setting, 90);

    publish_light(8);
    EXPECT_EQ(applied_after(3), (Applied{73, 40, 80}));
    ASSERT_TRUE(storage_test::wait_until([&] { return state().effective_brightness == 80; }));
}

TEST_F(BrightnessControlTest, ALightChangeInManualModeChangesNothing) {
    start();
    set_manual_and_settle(30);
    watch_state();
    publish_light(9);
    // An ignored event leaves no trace to wait for. A request posted behind it does, and once that
    // is handled the event has been dealt with too.
    settle();
    EXPECT_EQ(applied(), (Applied{31, 9, 30}));
    // Neither the light event nor the reset posted by settle() changes a field of the state, so
    // the subscriber hears nothing.
    EXPECT_EQ(notifications_.load(), 0);
    // The level is kept for when the mode turns automatic.
    in_thread([&] { brightness_control_set_auto_brightness(control()); });
    ASSERT_TRUE(storage_test::wait_until([&] { return state().effective_brightness == 90; }));
    // No wait is needed here: the outputs are set before the state, and the state already shows
    // 90.
    EXPECT_EQ(applied(), (Applied{85, 53, 90}));
}

TEST_F(BrightnessControlTest, TheSettingsFileIsLoadedAtStartAndRepaired) {
    // With the light level at 6, automatic mode gives 52, 23 and 60. A bad member is replaced on
    // its own: brightness 150 becomes 50 while "manual" is kept, and the unknown mode "dim"
    // becomes "auto" while 20 is kept.
    const struct {
        const char* content;
        BrightnessControlState state;
        Applied outputs;
        const char* stored_mode;
        int stored_brightness;
    } cases[] = {
        {nullptr, {BrightnessControlBrightnessModeAuto, 60, 50}, {52, 23, 60}, "auto", 50},
        {R"({"version": 1, "values": {"mode": "manual", "brightness": 150}})",
         {BrightnessControlBrightnessModeManual, 50, 50}, {43, 17, 50}, "manual", 50},
        {R"({"version": 1, "values": {"mode": "dim", "brightness": 20}})",
         {BrightnessControlBrightnessModeAuto, 60, 20}, {52, 23, 60}, "auto", 20},
        {R"({"version": 1, "values": {"mode": "manual", "brightness": 20}})",
         {BrightnessControlBrightnessModeManual, 20, 20}, {28, 7, 20}, "manual", 20},
    };
    g_light_level = 6;
    // The case without a file must stay first, because the later ones write a file and nothing
    // here removes it.
    for (const auto& c : cases) {
        const std::string label = c.content != nullptr ? c.content : "no file";
        if (c.content != nullptr) {
            put(kSettings, c.content);
        }
        // The outputs' lists are not cleared between cases, so each start is measured from the
        // count reached so far.
        const size_t before = applied().times;
        start();
        EXPECT_EQ(applied_after(before + 1), c.outputs) << label;
        const BrightnessControlState s = state();
        EXPECT_EQ(s.mode, c.state.mode) << label;
        EXPECT_EQ(s.effective_brightness, c.state.effective_brightness) << label;
        EXPECT_EQ(s.brightness_setting, c.state.brightness_setting) << label;
        stop();
        if (c.content != nullptr) {
            Document file(document(kSettings));
            const cJSON* values = cJSON_GetObjectItemCaseSensitive(file.json, "values");
            EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(values, "mode")), c.stored_mode) << label;
            EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(values, "brightness")), c.stored_brightness)
                << label;
        }
    }
}

TEST_F(BrightnessControlTest, AStuckServiceDropsLightEventsInsteadOfHoldingTheSensor) {
    start();
    in_thread([&] { brightness_control_set_auto_brightness(control()); });
    applied_after(2);
    watch_state();
    // Armed just before the manual request, so that this request's state change is the one that
    // holds the service.
    stall_ = true;
    in_thread([&] { brightness_control_set_manual_brightness(control(), 40); });
    ASSERT_TRUE(storage_test::wait_until([&] { return stalled_.load(); }));
    // The service now sleeps in its state's subscriber; the queue holds four requests, and a
    // sensor that waited for room would still be publishing when the service wakes.
    in_thread([&] {
        // Eight events meet a queue of four, so at least four find no room. Each waits at most 10
        // ms before it is dropped, some 40 ms for four, far less than the two seconds for which
        // the service sleeps.
        for (uint8_t level = 1; level <= 8; ++level) {
            const LightSensorEvent event{LightSensorEventTypeLightLevelChanged, {level}};
            vexo_pubsub_publish(light_events_, &event);
        }
    });
    // The flag falls when the subscriber wakes, so seeing it still set proves that all eight
    // publish calls returned during the sleep.
    EXPECT_TRUE(stalled_.load()) << "the sensor waited for the stuck service";
    // Shows that the service goes on handling requests after the stall; unlike a light event, this
    // request waits as long as it must for queue space.
    settle();
}

using BrightnessControlDeathTest = BrightnessControlTest;

TEST_F(BrightnessControlDeathTest, AnOverrideOfAModuleOutsideTheEnumerationStopsTheSystem) {
    setenv("CI", "true", 1);
    start();
    // The statement runs in a child process, so the service in this process lives on and TearDown
    // stops it. BrightnessControlModuleMax is the first value past the real modules, and 50 is a
    // valid brightness, so the module alone causes the stop.
    EXPECT_DEATH(in_thread([&] {
        brightness_control_set_brightness_override(control(), BrightnessControlModuleMax, 50);
    }), "vexo_check failed");
}

} // namespace
