// The supervisor on its own thread against recording peers (supervisor_fakes.h) and the link's
// fake: which warning shows, what keys do under it, the battery countdown, the link rule, the
// reset keys and the Ok actions.

#include "supervisor_fakes.h"

#include "fake_intercom.h"
#include "log_capture.h"
#include "runtime_fixture.h"

#include <core/message_queue.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace fakes = supervisor_fakes;
using runtime_test::run_in_thread;
using runtime_test::wait_until;

namespace {

// The longest a wait may last before the test fails; a passing wait ends as soon as its condition
// holds.
constexpr uint32_t kWaitMs = 10000;
// The supervisor's clock, read on its thread and set on the test's, hence atomic. It stands still
// unless a test moves it.
std::atomic<uint32_t> g_uptime_ms{0};

uint32_t test_uptime() {
    return g_uptime_ms.load();
}

void in_thread(const std::function<void()>& body) {
    run_in_thread([&] {
        body();
        return 0;
    });
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Written out here and not taken from supervisor_warnings, so a changed text in that table fails
// the tests.
const std::string kBatteryFront = "Battery not present\nConnect battery";
const std::string kCriticalFront = "Connect charger\nPower off in 30 sec.";
const std::string kNoPartitionsFront = "No partitions\nPress OK to format";
const std::string kLowFront = "Battery low";
const std::string kIntercomFront = "Intercom error\nReboot device";

// Periods in milliseconds. A test names only what it changes: {.battery_low_ms = 200} keeps the
// hour between critical ticks and the one-second key hold.
struct Timings {
    uint32_t critical_tick_ms = 3600000; // ticks come from the test unless it asks otherwise
    uint32_t battery_low_ms = 5000;
    uint32_t reset_combo_ms = 1000;
};

// A test calls start(), feeds the supervisor through power_event, link_status, post and key, then
// reads the fakes. The first three return only when the supervisor has settled, so their effects
// can be checked at once; after key() a test has to wait for itself.
class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::reset();
        g_uptime_ms = 0;
        // SetUp runs before each test, but the record registry may be set up only once per
        // process; the static's initialiser sees to that.
        static const bool registry = [] {
            vexo_record_init();
            return true;
        }();
        (void)registry;
        in_thread([&] {
            link_ = fake_intercom_alloc();
            // Channels live as long as the system.
            static VexoPubSub* const input_events = vexo_pubsub_alloc();
            input_events_ = input_events;
            vexo_record_create(POWER_RECORD, fakes::power());
            // The address of a plain int can serve as the GUI record because the fake display
            // functions never look into it.
            vexo_record_create(RECORD_GUI, &gui_stand_in_);
            vexo_record_create(RECORD_STORAGE, fakes::storage());
            vexo_record_create(INTERCOM_RECORD, link_);
            vexo_record_create(RECORD_INPUT_EVENTS, input_events_);
        });
    }

    void TearDown() override {
        // The supervisor must be gone before the records it opened are destroyed and the link it
        // subscribed to is freed.
        stop();
        in_thread([&] {
            for(const char* name : {POWER_RECORD, RECORD_GUI, RECORD_STORAGE, INTERCOM_RECORD, RECORD_INPUT_EVENTS}) {
                vexo_record_destroy(name);
            }
            fake_intercom_free(link_);
        });
    }

    // Starts the service's thread: allocation, the start's checks (unless told not to), the loop.
    void start(Timings timings = {}, bool check_start = true) {
        timings_ = timings;
        check_start_ = check_start;
        in_thread([&] {
            thread_ = vexo_thread_alloc_ex("Supervisor", 16384, body, this);
            vexo_thread_start(thread_);
        });
        // The pointer is set after the start's checks, so once this wait ends, a warning they
        // raised is already showing.
        ASSERT_TRUE(wait_until([&] { return supervisor_.load() != nullptr; }, kWaitMs));
    }

    // Ends the service's thread (the real one never ends).
    void stop() {
        // A supervisor still waiting in a held format could not see the exit signal, and the join
        // below would never return.
        fakes::hold_format(false);
        // Makes a second stop harmless: tests that loop over cases stop before each one, and
        // TearDown stops again.
        if(thread_ == nullptr) return;
        in_thread([&] {
            vexo_thread_signal(thread_, VexoSignalExit, nullptr);
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
        });
        thread_ = nullptr;
        // Otherwise the wait in the next start() would be satisfied at once by the freed
        // supervisor's pointer.
        supervisor_ = nullptr;
    }

    // Waits until every queued event has been handled and the thread waits again.
    void settle() {
        ASSERT_TRUE(wait_until(
            [&] {
                // Both conditions are needed: the queue is already empty while the last event is
                // still being handled, and a blocked thread may be about to wake for an event
                // still queued. A thread waiting in a delay counts as blocked too, so a test that
                // expects a reboot waits for the reboot first.
                return vexo_message_queue_get_count(supervisor_.load()->queue) == 0 &&
                       runtime_test::is_blocked(thread_);
            },
            kWaitMs));
    }

    void post(SupervisorEventType type, IntercomStatus status = IntercomStatusOk) {
        SupervisorEvent event{};
        event.type = type;
        event.intercom_status = status;
        // Not marked as caused by a user, so a full queue would stop the system. Settling after
        // every post keeps the queue from filling, even when a test posts 40 ticks in a row.
        in_thread([&] { supervisor_post(supervisor_.load(), &event, false); });
        settle();
    }

    void power_event(PowerEventType type) {
        PowerEvent event{static_cast<uint8_t>(type)};
        in_thread([&] { vexo_pubsub_publish(power_get_pubsub(fakes::power()), &event); });
        settle();
    }

    // Does not settle, so tests can time how long keys are held and can send keys while the
    // supervisor is busy, when settling would not succeed.
    void key(InputKey key, InputType type) {
        InputEvent event{};
        event.key = key;
        event.type = type;
        in_thread([&] { vexo_pubsub_publish(input_events_, &event); });
    }

    void link_status(IntercomStatus status) {
        in_thread([&] { fake_intercom_set_status(link_, status); });
        settle();
    }

    Supervisor* supervisor() { return supervisor_.load(); }

    LogCapture log_;
    Intercom* link_ = nullptr;
    VexoPubSub* input_events_ = nullptr;

private:
    // The service's thread. The loop belongs to the thread that allocates it, so allocation,
    // running and freeing all take place here.
    static int32_t body(void* context) {
        auto* self = static_cast<SupervisorTest*>(context);
        Supervisor* supervisor = supervisor_alloc();
        // The test clock and the periods go in before the start's checks and before the loop runs.
        supervisor->uptime_ms = test_uptime;
        supervisor->critical_tick_ms = self->timings_.critical_tick_ms;
        supervisor->battery_low_ms = self->timings_.battery_low_ms;
        supervisor->reset_combo_ms = self->timings_.reset_combo_ms;
        if(self->check_start_) supervisor_check_start_conditions(supervisor);
        // Hands the supervisor to the test's thread. Being an atomic store, it also makes
        // everything written before it visible there.
        self->supervisor_ = supervisor;
        // Returns when stop() sends the exit signal.
        vexo_event_loop_run(supervisor->loop);
        supervisor_free(supervisor);
        return 0;
    }

    int gui_stand_in_ = 0;
    Timings timings_;
    bool check_start_ = true;
    VexoThread* thread_ = nullptr;
    std::atomic<Supervisor*> supervisor_{nullptr};
};

// ---- Which warning shows, and what keys do under it ------------------------------------------

TEST_F(SupervisorTest, TheMostImportantWarningShowsAndLockedOnesConsumeKeys) {
    // Without the start's checks, so the warnings come from the steps alone.
    start({}, false);
    struct Step {
        SupervisorWarningType type;
        bool add;
        std::string front; // empty: nothing shown
        bool locked;
        bool ok_action;
    };
    // The steps build on each other. After the fifth, types 0, 1, 2, 5 and 6 are active (mask
    // 0x67); the rest take them away one by one until the mask is 0 and nothing shows.
    const std::vector<Step> steps = {
        {SupervisorWarningTypeBatteryLow, true, kLowFront, false, false},
        {SupervisorWarningTypeIntercomError, true, kLowFront, false, false},
        {SupervisorWarningTypeStorageNoPartitions, true, kNoPartitionsFront, true, true},
        {SupervisorWarningTypeBatteryCritical, true, kCriticalFront, false, false},
        {SupervisorWarningTypeBatteryNotReady, true, kBatteryFront, true, false},
        // Clearing one that is not shown changes nothing.
        {SupervisorWarningTypeBatteryLow, false, kBatteryFront, true, false},
        {SupervisorWarningTypeBatteryNotReady, false, kCriticalFront, false, false},
        {SupervisorWarningTypeBatteryCritical, false, kNoPartitionsFront, true, true},
        {SupervisorWarningTypeStorageNoPartitions, false, kIntercomFront, true, false},
        {SupervisorWarningTypeIntercomError, false, "", false, false},
    };
    for(size_t i = 0; i < steps.size(); i++) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        supervisor_update_warning(supervisor(), step.type, step.add);
        EXPECT_EQ(fakes::labels_present(), !step.front.empty());
        EXPECT_EQ(fakes::front_text(), step.front);
        if(!step.front.empty()) {
            // Looked up only while a warning is active, since __builtin_ctz has no defined result
            // for 0.
            EXPECT_EQ(fakes::back_text(), supervisor_warnings[__builtin_ctz(supervisor()->gui.current_warnings)].back_text);
        }
        EXPECT_EQ(supervisor()->gui.ok_callback != nullptr, step.ok_action);
        // Ok is left out of this list because under a partition warning a press would start the
        // format and the reboot that follows it.
        for(InputKey key : {InputKeyUp, InputKeyBack, InputKeyStart}) {
            for(InputType type : {InputTypePress, InputTypeShort, InputTypeRelease}) {
                EXPECT_EQ(fakes::system_input(key, type), step.locked) << key << " " << type;
            }
        }
        // Ok without an action is a key like the others.
        if(!step.ok_action) {
            EXPECT_EQ(fakes::system_input(InputKeyOk, InputTypePress), step.locked);
        }
    }
}

TEST_F(SupervisorTest, TheStartShowsWhatIsMissing) {
    struct Case {
        bool battery;
        bool backup;
        bool external;
        std::string front;
        std::string log;
    };
    // Two missing partitions give the single warning about no partitions, not one for each. The
    // last two cases show that the partitions are checked, and logged, even when the battery is
    // missing and its warning covers theirs.
    const std::vector<Case> cases = {
        {true, true, true, "", "All partitions are OK"},
        {true, false, false, kNoPartitionsFront, "No partitions found"},
        {true, false, true, "Backup corrupted\nPress OK to format", "Backup partition not found"},
        {true, true, false, "Partition corrupted\nPress OK to format", "External partition not found"},
        {false, true, true, kBatteryFront, "All partitions are OK"},
        {false, false, false, kBatteryFront, "No partitions found"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.log + " battery " + std::to_string(c.battery));
        fakes::reset();
        fakes::set_battery_ready(c.battery);
        fakes::set_partition_ok("/bkp", c.backup);
        fakes::set_partition_ok("/ext", c.external);
        log_.clear();
        std::string shown;
        in_thread([&] {
            Supervisor* supervisor = supervisor_alloc();
            supervisor_check_start_conditions(supervisor);
            // Read before the supervisor is freed, because freeing it takes the warning down, as
            // the last check of the case confirms.
            shown = fakes::front_text();
            supervisor_free(supervisor);
        });
        EXPECT_EQ(shown, c.front);
        EXPECT_TRUE(log_.contains(c.log)) << log_.text();
        EXPECT_FALSE(fakes::labels_present());
    }
}

TEST_F(SupervisorTest, APartitionWarningBehindTheBatteryShowsOnceTheBatteryIsBack) {
    fakes::set_battery_ready(false);
    fakes::set_partition_ok("/bkp", false);
    fakes::set_partition_ok("/ext", false);
    start();
    // Both warnings are active from the start, and only the battery's shows. Clearing it uncovers
    // the other without a new look at the card.
    EXPECT_EQ(fakes::front_text(), kBatteryFront);
    power_event(PowerEventBatteryPresent);
    EXPECT_EQ(fakes::front_text(), kNoPartitionsFront);
    power_event(PowerEventBatteryNotPresent);
    EXPECT_EQ(fakes::front_text(), kBatteryFront);
    EXPECT_TRUE(log_.contains("Battery not present warning received"));
}

TEST_F(SupervisorTest, TheLowBatteryWarningShowsForItsTimeOrUntilItStops) {
    start({.battery_low_ms = 200});
    power_event(PowerEventBatteryLowStart);
    EXPECT_EQ(fakes::front_text(), kLowFront);
    // No stop event has been sent, so only the timer can take the warning down here; the second
    // round ends it with the stop event.
    ASSERT_TRUE(wait_until([] { return !fakes::labels_present(); }, kWaitMs));
    EXPECT_TRUE(log_.contains("Clearing battery low warning"));

    power_event(PowerEventBatteryLowStart);
    power_event(PowerEventBatteryLowStop);
    EXPECT_FALSE(fakes::labels_present());
    // Events the supervisor does not follow leave everything as it is.
    for(PowerEventType type : {PowerEventBatteryNormalStart, PowerEventChargingStateUpdate, PowerEventShutdown}) {
        power_event(type);
    }
    EXPECT_FALSE(fakes::labels_present());
}

// ---- The critical countdown --------------------------------------------------------------------

TEST_F(SupervisorTest, TheCriticalCountdownCountsDownAndPowersOffAfterThirtyTicks) {
    start();
    power_event(PowerEventBatteryCriticalStart);
    EXPECT_EQ(fakes::front_text(), kCriticalFront);
    // Tick n leaves 30 - n seconds: the first shows 29, the thirtieth shows 0 and powers off in
    // the same step. The check at the top of each round shows that no earlier tick did.
    for(int tick = 1; tick <= 30; tick++) {
        EXPECT_EQ(fakes::power_off_calls(), 0) << tick;
        post(SupervisorEventTypeTickToDie);
        const std::string seconds = std::to_string(30 - tick);
        EXPECT_EQ(fakes::front_text(), "Connect charger\nPower off in " + seconds + " sec.");
        EXPECT_EQ(fakes::back_text(), "Battery critical\nPlease connect charger\nPower off in " + seconds + " sec.");
    }
    EXPECT_EQ(fakes::power_off_calls(), 1);
    EXPECT_TRUE(log_.contains("Battery critical timeout reached"));
    EXPECT_FALSE(log_.contains("Power off failed"));
}

TEST_F(SupervisorTest, ARefusedPowerOffIsRetriedEveryTickAndUsbEndsTheCountdown) {
    fakes::set_power_off_accepted(false);
    // At 20 ms a tick the thirty ticks take about 0.6 s.
    start({.critical_tick_ms = 20});
    power_event(PowerEventBatteryCriticalStart);
    ASSERT_TRUE(wait_until([] { return fakes::power_off_calls() >= 3; }, kWaitMs));
    // Three calls mean at least two ticks after the countdown ran out; the seconds stay at 0 and
    // do not go below it.
    EXPECT_EQ(fakes::front_text(), "Connect charger\nPower off in 0 sec.");
    EXPECT_TRUE(log_.contains("Power off failed"));
    // Charging again: the power service ends the critical state.
    power_event(PowerEventBatteryCriticalStop);
    EXPECT_FALSE(fakes::labels_present());
    const int calls = fakes::power_off_calls();
    // Ten tick periods, time enough for a timer that was still running to show itself in the
    // count.
    sleep_ms(200);
    EXPECT_EQ(fakes::power_off_calls(), calls);
}

TEST_F(SupervisorTest, AMoreImportantWarningPausesTheCountdown) {
    start();
    power_event(PowerEventBatteryCriticalStart);
    post(SupervisorEventTypeTickToDie);
    post(SupervisorEventTypeTickToDie);
    power_event(PowerEventBatteryNotPresent);
    // Forty ticks would be more than enough to power off if they counted. Two were counted before
    // the battery went and one follows its return, which makes 30 - 3 = 27.
    for(int i = 0; i < 40; i++) post(SupervisorEventTypeTickToDie);
    EXPECT_EQ(fakes::front_text(), kBatteryFront);
    EXPECT_EQ(fakes::power_off_calls(), 0);
    power_event(PowerEventBatteryPresent);
    post(SupervisorEventTypeTickToDie);
    EXPECT_EQ(fakes::front_text(), "Connect charger\nPower off in 27 sec.");
    // A new critical start counts from the beginning.
    power_event(PowerEventBatteryCriticalStart);
    // The three ticks counted so far are forgotten, so the first new one shows 29 and not 26.
    post(SupervisorEventTypeTickToDie);
    EXPECT_EQ(fakes::front_text(), "Connect charger\nPower off in 29 sec.");
}

// ---- The co-processor link ---------------------------------------------------------------------

TEST_F(SupervisorTest, LinkErrorsShowTheirWarningAndRebootOnlyWhenSerious) {
    struct Case {
        IntercomStatus status;
        uint32_t uptime_ms;
        bool debug;
        bool warning;
        bool reboot;
        bool flashing = false; // the co-processor held in its bootloader
    };
    // A framing or timeout error late in the run reboots, as at 40000 ms; at 30000 ms exactly it
    // does not yet. A sync error, the debug flag and a co-processor held in its bootloader each
    // prevent the reboot, but the warning shows all the same.
    const std::vector<Case> cases = {
        {IntercomStatusOk, 40000, false, false, false},
        {IntercomStatusUnknown, 40000, false, false, false},
        {IntercomStatusErrorFraming, 10000, false, true, false},
        {IntercomStatusErrorFraming, 30000, false, true, false},
        {IntercomStatusErrorFraming, 40000, false, true, true},
        {IntercomStatusErrorTimeout, 40000, false, true, true},
        {IntercomStatusErrorFraming, 40000, true, true, false},
        {IntercomStatusErrorSync, 40000, false, true, false},
        {IntercomStatusErrorTimeout, 40000, false, true, false, true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " at " + std::to_string(c.uptime_ms) + " debug " +
                     std::to_string(c.debug) + " flashing " + std::to_string(c.flashing));
        // The previous case's supervisor has to end before the fakes are reset, or it could still
        // change them. In the first round there is none and stop() returns at once.
        stop();
        fakes::reset();
        fakes::set_debug_flag(c.debug);
        fakes::set_coprocessor_in_bootloader(c.flashing);
        // Set before the start, so the supervisor never runs with the previous case's time.
        g_uptime_ms = c.uptime_ms;
        start();
        post(SupervisorEventTypeIntercomStatusChanged, c.status);
        // The reboot comes after a pause, in which the supervisor waits as if idle.
        if(c.reboot) {
            EXPECT_TRUE(wait_until([] { return !fakes::reboots().empty(); }, kWaitMs));
            settle();
        }
        EXPECT_EQ(fakes::front_text(), c.warning ? kIntercomFront : "");
        EXPECT_EQ(fakes::reboots(), c.reboot ? std::vector<PowerRebootMode>{PowerRebootNormal}
                                             : std::vector<PowerRebootMode>{});
    }
    // The log is not cleared between cases, so the line may come from any of them.
    EXPECT_TRUE(log_.contains("Intercom error received: 0x3"));
}

TEST_F(SupervisorTest, TheLinkWarningOfAResyncGoesWhenTheLinkIsBackButAFailureStays) {
    start();
    link_status(IntercomStatusErrorSync);
    EXPECT_EQ(fakes::front_text(), kIntercomFront);
    link_status(IntercomStatusOk);
    EXPECT_FALSE(fakes::labels_present());
    // The uptime is still 0 here, so the framing error raises its warning without a reboot. This
    // warning is final, and the Ok status that follows leaves it in place.
    link_status(IntercomStatusErrorFraming);
    link_status(IntercomStatusOk);
    EXPECT_EQ(fakes::front_text(), kIntercomFront);
}

// ---- The reset keys ----------------------------------------------------------------------------

TEST_F(SupervisorTest, BackAndStartHeldForASecondShutStorageDownUntilReleased) {
    start();
    // Held half a second: nothing.
    key(InputKeyBack, InputTypePress);
    key(InputKeyStart, InputTypePress);
    sleep_ms(500);
    key(InputKeyStart, InputTypeRelease);
    settle();
    // With the 500 ms before the release this makes 1200 ms since the keys went down, so a timer
    // that the release had not stopped would have fired by now.
    sleep_ms(700);
    EXPECT_EQ(fakes::shutdowns(), 0);
    // Storage was not shut down, so there is nothing to bring back either.
    EXPECT_EQ(fakes::revives(), 0);
    key(InputKeyBack, InputTypeRelease);

    // Held a second and a half: storage shuts down, and comes back at the release.
    key(InputKeyStart, InputTypePress);
    // This time Start goes down first and a third key is held as well; neither keeps the pair from
    // counting.
    key(InputKeyUp, InputTypePress);
    key(InputKeyBack, InputTypePress);
    ASSERT_TRUE(wait_until([] { return fakes::shutdowns() == 1; }, kWaitMs));
    // Storage has to stay down for as long as both keys are held.
    sleep_ms(500);
    EXPECT_EQ(fakes::revives(), 0);
    EXPECT_TRUE(log_.contains("Reset imminent"));
    // Letting go of one of the two keys is enough to end the combination; Start is still down.
    key(InputKeyBack, InputTypeRelease);
    ASSERT_TRUE(wait_until([] { return fakes::revives() == 1; }, kWaitMs));
    EXPECT_TRUE(log_.contains("False alarm, reset cancelled"));
    EXPECT_EQ(fakes::shutdowns(), 1);
}

// ---- Ok actions --------------------------------------------------------------------------------

TEST_F(SupervisorTest, OkFormatsWhatIsBrokenAndRebootsWhateverTheOutcome) {
    struct Case {
        bool backup;
        bool external;
        FS_Error result;
        std::string call;
        std::string front;
        std::string back;
        std::string log;
    };
    // The broken partitions choose the action: both broken make the whole filesystem anew, a
    // single one is formatted alone. The last two cases let the storage call fail, which changes
    // the log line but not the reboot.
    const std::vector<Case> cases = {
        {false, false, FSE_OK, "mkfs /", "Creating filesystem...\nPlease wait", "Creating filesystem...\nPlease wait",
         "Filesystem was successfully created"},
        {false, true, FSE_OK, "format /bkp", "Formatting backup...\nPlease wait",
         "Formatting backup partition...\nPlease wait", "Backup partition formatted successfully"},
        {true, false, FSE_OK, "format /ext", "Formatting external...\nPlease wait",
         "Formatting external partition...\nPlease wait", "External partition formatted successfully"},
        {false, false, FSE_INTERNAL, "mkfs /", "Creating filesystem...\nPlease wait",
         "Creating filesystem...\nPlease wait", "Failed to make filesystem: fake failure"},
        {true, false, FSE_NOT_READY, "format /ext", "Formatting external...\nPlease wait",
         "Formatting external partition...\nPlease wait", "Failed to format external partition: fake failure"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.log);
        stop();
        fakes::reset();
        fakes::set_partition_ok("/bkp", c.backup);
        fakes::set_partition_ok("/ext", c.external);
        fakes::set_format_result(c.result);
        fakes::set_debug_flag(true);
        log_.clear();
        start();
        // Held before the press, so the texts shown during the work can be read before the action
        // moves on.
        fakes::hold_format(true);
        // Returns although the format is held: the callback only queues the press, and the
        // supervisor's own thread does the work.
        EXPECT_TRUE(fakes::system_input(InputKeyOk, InputTypePress));
        ASSERT_TRUE(wait_until([] { return !fakes::storage_calls().empty(); }, kWaitMs));
        EXPECT_EQ(fakes::front_text(), c.front);
        EXPECT_EQ(fakes::back_text(), c.back);
        fakes::hold_format(false);
        // The reboot is the action's last step, so once it is recorded the storage call, the
        // cleared boot record and the log lines can be checked without settling.
        ASSERT_TRUE(wait_until([] { return !fakes::reboots().empty(); }, kWaitMs));
        EXPECT_EQ(fakes::storage_calls(), std::vector<std::string>{c.call});
        EXPECT_EQ(fakes::reboots(), std::vector<PowerRebootMode>{PowerRebootNormal});
        EXPECT_EQ(fakes::nvm_resets(), 1);
        EXPECT_TRUE(log_.contains(c.log)) << log_.text();
        EXPECT_TRUE(log_.contains("Rebooting..."));
    }
}

TEST_F(SupervisorTest, KeysDuringASlowFormatNeitherRepeatTheActionNorStopTheSystem) {
    fakes::set_partition_ok("/bkp", false);
    fakes::set_partition_ok("/ext", false);
    start();
    fakes::hold_format(true);
    // More presses than the queue's 8 places. Each is consumed, but after the first the pending
    // mark keeps further ones from being queued.
    for(int i = 0; i < 20; i++) EXPECT_TRUE(fakes::system_input(InputKeyOk, InputTypePress));
    // From here on the supervisor sits in the held format and takes nothing from its queue.
    ASSERT_TRUE(wait_until([] { return fakes::storage_calls().size() == 1; }, kWaitMs));
    for(int i = 0; i < 20; i++) EXPECT_TRUE(fakes::system_input(InputKeyOk, InputTypePress));
    // More reset-key changes than the queue holds, while the supervisor is busy.
    for(int i = 0; i < 10; i++) {
        key(InputKeyBack, InputTypePress);
        key(InputKeyStart, InputTypePress);
        key(InputKeyStart, InputTypeRelease);
        key(InputKeyBack, InputTypeRelease);
    }
    // Key events come from a user, so those that no longer fit are dropped with a log line instead
    // of stopping the system.
    EXPECT_TRUE(log_.contains("dropped"));
    fakes::hold_format(false);
    ASSERT_TRUE(wait_until([] { return !fakes::reboots().empty(); }, kWaitMs));
    // The fake reboot returns, so the supervisor goes on to the events still queued. Only after
    // those are handled do the counts prove that the action ran once.
    settle();
    EXPECT_EQ(fakes::storage_calls().size(), 1u);
    EXPECT_EQ(fakes::reboots().size(), 1u);
}

} // namespace
