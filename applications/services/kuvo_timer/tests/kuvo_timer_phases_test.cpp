// Counting on the test clock, phase changes, the requests that change a running timer, the order
// of the events they publish, and the publication throttle.

#include "service_fixture.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using timer_fakes::advance;

using Names = std::vector<std::string>;

// Each test starts with an idle service whose events are already being recorded. The base SetUp
// must run first, because it sets the test clock and starts the fakes the service runs against.
class PhasesTest : public TimerServiceTest {
protected:
    void SetUp() override {
        TimerServiceTest::SetUp();
        start_service();
    }
};

// Keeps the order of publication, so back() on the result is the newest event of that type. The
// result is empty if there was none, and back() must not be called then.
std::vector<Seen> of_type(const std::vector<Seen>& seen, KuvoTimerEventType type) {
    std::vector<Seen> found;
    for(const Seen& event : seen) {
        if(event.type == type) {
            found.push_back(event);
        }
    }
    return found;
}

// With 3 cycles the indexes run from 0 to 4, work on the even ones and rest on the odd ones, and
// the timer goes idle on index 2 * 3 - 1 = 5.
TEST_F(PhasesTest, IntervalRunsItsPhasesAndEndsOnIndexTwiceTheCyclesMinusOne) {
    start_with(interval_config(1200, 300, 3, true));
    // Three work phases of 1201 counted seconds and two rests of 301, caught up in one poll.
    advance(5000 * 1000);
    ASSERT_TRUE(wait_for("State(Idle)"));
    std::vector<std::pair<std::string, uint32_t>> phases;
    // The index in a Seen is read from the timer while the event is being delivered, so each pair
    // also shows that the index had moved on before the state change was published.
    for(const Seen& event : of_type(events(), KuvoTimerEventTypeStateChanged)) {
        phases.emplace_back(event.name(), event.index);
    }
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"State(Work)", 0}, {"State(Rest)", 1}, {"State(Work)", 2}, {"State(Rest)", 3}, {"State(Work)", 4}, {"State(Idle)", 5}};
    EXPECT_EQ(phases, expected);
    const KuvoTimerRunInfo info = run_info();
    EXPECT_EQ(info.state, KuvoTimerStateIdle);
    EXPECT_EQ(info.current_interval_idx, 5u);
    EXPECT_EQ(names_since(events().size() - 2), (Names{"State(Idle)", "Ended(time)"}));
}

TEST_F(PhasesTest, WithoutAutostartTheNextPhaseWaitsPausedAndOnlyIntervalEndedIsPublished) {
    start_with(interval_config(1200, 300, 3, false));
    size_t mark = events().size();
    // A phase of 1200 seconds counts down to 0 and ends on the second after that, hence 1201.
    advance(1201 * 1000);
    ASSERT_TRUE(wait_for("Ended(time)", mark));
    // The exact comparison below needs the requests still in the queue to be handled first;
    // otherwise an extra event could arrive after the check.
    barrier();
    EXPECT_EQ(names_since(mark), (Names{"Ended(time)"}));
    // The next phase is already loaded when the event goes out: index 1 with the full 300 seconds
    // of rest, none elapsed and the timer not running.
    const Seen ended = events().back();
    EXPECT_FALSE(ended.running);
    EXPECT_EQ(ended.index, 1u);
    EXPECT_EQ(ended.elapsed, 0u);
    EXPECT_EQ(ended.remaining, 300u);
    EXPECT_EQ(run_info().state, KuvoTimerStateRest);

    // Paused: time passes without a count until the rest is started.
    mark = events().size();
    advance(30 * 1000);
    // No event is expected, so there is nothing to wait for. The sleep is real time, in which the
    // service can poll the moved clock and would publish a wrong Tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(names_since(mark), Names{});
    call([](KuvoTimer* timer) { kuvo_timer_toggle(timer); });
    // The clock may move only after the resume has been handled. If it moved earlier, the second
    // would fall into the pause and no Tick would follow.
    ASSERT_TRUE(wait_for("Paused(0)", mark));
    advance(1000);
    ASSERT_TRUE(wait_for("Tick", mark));
    // One second elapsed and 299 left: the 30 seconds that passed during the pause were dropped,
    // not caught up on resuming.
    const Seen tick = of_type(events(), KuvoTimerEventTypeTick).back();
    EXPECT_EQ(tick.elapsed, 1u);
    EXPECT_EQ(tick.remaining, 299u);
}

// Two cycles give work 0, rest 1 and work 2. Two skips reach index 2, and the third has no phase
// left to go to, so it ends the timer on index 3 as a forced end.
TEST_F(PhasesTest, SkipOnTheLastWorkPhaseEndsTheTimer) {
    start_with(interval_config(1200, 300, 2, false));
    call([](KuvoTimer* timer) { kuvo_timer_skip(timer); });
    call([](KuvoTimer* timer) { kuvo_timer_skip(timer); });
    barrier();
    EXPECT_EQ(run_info().current_interval_idx, 2u);
    const size_t mark = events().size();
    call([](KuvoTimer* timer) { kuvo_timer_skip(timer); });
    barrier();
    const Names seen = names_since(mark);
    // Stops the test before begin() + 2 could run past the end of a shorter list. Just the first
    // two names are compared, because the throttle is not waited for here and a Snapshot may or
    // may not follow in time.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(Names(seen.begin(), seen.begin() + 2), (Names{"State(Idle)", "Ended(forced)"}));
    const KuvoTimerRunInfo info = run_info();
    EXPECT_EQ(info.state, KuvoTimerStateIdle);
    EXPECT_EQ(info.current_interval_idx, 3u);
}

TEST_F(PhasesTest, ClockSetBackPublishesATickAndALatePollCountsEverySecondAtOnce) {
    start_with(simple_config(600));
    size_t mark = events().size();
    // Going back five seconds counts nothing, yet it publishes a Tick with the unchanged 600
    // seconds, and counting goes on from the earlier time.
    advance(-5000);
    ASSERT_TRUE(wait_for("Tick", mark));
    EXPECT_EQ(events().back().remaining, 600u) << "the clock going back counted";

    // Ten seconds pass without a poll (one jump of the clock): one Tick for all ten.
    mark = events().size();
    advance(10 * 1000 + 400);
    ASSERT_TRUE(wait_for("Tick", mark));
    // Leaves time for a second Tick to show up, so that the comparison proves the ten seconds were
    // published as one.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(names_since(mark), Names{"Tick"});
    EXPECT_EQ(events().back().remaining, 590u);
    EXPECT_EQ(events().back().elapsed, 10u);
    // The 400 ms left over count toward the next second.
    mark = events().size();
    // 400 ms carried over plus 600 ms make one full second, so 590 becomes 589. Had the remainder
    // been dropped, no Tick would come and the wait would time out.
    advance(600);
    ASSERT_TRUE(wait_for("Tick", mark));
    EXPECT_EQ(events().back().remaining, 589u);
}

// In demo mode one second of the clock takes one step: 60 seconds at a time down to 60, then 30,
// 15, 10, and by ones from 5 to 0.
TEST_F(PhasesTest, DemoModeStepsThroughAPhaseInShrinkingSteps) {
    start_with(simple_config(1200), true);
    std::vector<uint32_t> remaining;
    // 28 steps are the 19 values from 1140 down to 60 plus the 9 smaller ones. Waiting for the
    // Tick inside the loop keeps two seconds from being caught up in one poll, which would lose a
    // value.
    for(int second = 0; second < 28; second++) {
        const size_t mark = events().size();
        advance(1000);
        ASSERT_TRUE(wait_for("Tick", mark)) << "second " << second;
        remaining.push_back(events().back().remaining);
    }
    std::vector<uint32_t> expected;
    // The unsigned counter cannot wrap: after 60 it becomes 0, which already fails the condition.
    for(uint32_t left = 1140; left >= 60; left -= 60) {
        expected.push_back(left);
    }
    for(uint32_t left : {30u, 15u, 10u, 5u, 4u, 3u, 2u, 1u, 0u}) {
        expected.push_back(left);
    }
    EXPECT_EQ(remaining, expected);
    const size_t mark = events().size();
    // As in a normal phase, 0 is still shown for one second, and the next one ends the timer.
    advance(1000);
    ASSERT_TRUE(wait_for("Ended(time)", mark));
    EXPECT_EQ(names_since(mark), (Names{"State(Idle)", "Ended(time)"}));
}

// ---- Adding time ---------------------------------------------------------------------------------

struct AddTimeCase {
    // Becomes part of the test's name, so it must be unique in the list and made of letters,
    // digits and underscores.
    const char* name;
    KuvoTimerConfig config;
    // The sign sets the direction. The result is a multiple of 300 seconds rather than a plain
    // sum: 450 seconds plus 5 minutes gives 600, not 750.
    int32_t minutes;
    // The remaining seconds afterwards; 0: the request changes nothing.
    uint32_t remaining;
};

class AddTime : public PhasesTest, public ::testing::WithParamInterface<AddTimeCase> {};

TEST_P(AddTime, MovesTheRemainingTimeOntoItsGridWithinItsLimits) {
    const AddTimeCase& c = GetParam();
    start_with(c.config);
    // Starting published a snapshot and opened the throttle window. Unless it has closed, the
    // Snapshot expected below would be held back past the barrier.
    let_throttle_close();
    const uint32_t before = of_type(events(), KuvoTimerEventTypeTick).back().remaining;
    const size_t mark = events().size();
    const int32_t minutes = c.minutes;
    call([minutes](KuvoTimer* timer) { kuvo_timer_add_time(timer, minutes); });
    barrier();
    // A request that changes nothing must also stay silent, without a Tick or a Snapshot.
    if(c.remaining == 0) {
        EXPECT_EQ(names_since(mark), Names{});
        return;
    }
    EXPECT_EQ(names_since(mark), (Names{"Tick", "Snapshot(" + std::string(c.config.mode == KuvoTimerModeInterval ? "INTERVAL" : "SIMPLE") + ")"}));
    // The Tick comes first after the mark, so this reads the new remaining time from it.
    EXPECT_EQ(events()[mark].remaining, c.remaining) << "from " << before;
}

// The upper limits are 86400 seconds for Simple and 28800 for an interval phase. An interval
// already at its limit keeps 28800 but still publishes Tick and Snapshot, unlike the rows with 0.
// From 240 the multiple below would be 0, so that request is ignored.
INSTANTIATE_TEST_SUITE_P(Grid, AddTime, ::testing::Values(
    AddTimeCase{"up_to_the_next_multiple", simple_config(450), 5, 600},
    AddTimeCase{"down_to_the_multiple_below", simple_config(450), -5, 300},
    AddTimeCase{"on_the_grid_up", simple_config(600), 5, 900},
    AddTimeCase{"on_the_grid_down", simple_config(600), -5, 300},
    AddTimeCase{"down_below_five_minutes_changes_nothing", simple_config(240), -5, 0},
    AddTimeCase{"up_to_a_day_at_most", simple_config(86300), 5, 86400},
    AddTimeCase{"simple_above_eight_hours", simple_config(28800), 5, 29100},
    AddTimeCase{"interval_at_most_eight_hours", interval_config(28800, 300, 2, false), 5, 28800},
    AddTimeCase{"interval_up", interval_config(1200, 300, 2, false), 5, 1500},
    AddTimeCase{"zero_minutes_changes_nothing", simple_config(600), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An infinite timer has no remaining time to shorten, so -5 is ignored, while adding even one
// minute turns it into a Simple timer of 300 seconds, the first step of the grid.
TEST_F(PhasesTest, AddTimeWhilePausedChangesNothingAndInfiniteTurnsIntoFiveMinutes) {
    start_with(simple_config(600));
    call([](KuvoTimer* timer) { kuvo_timer_toggle(timer); });
    let_throttle_close();
    size_t mark = events().size();
    call([](KuvoTimer* timer) { kuvo_timer_add_time(timer, 5); });
    barrier();
    EXPECT_EQ(names_since(mark), Names{});
    call([](KuvoTimer* timer) { kuvo_timer_stop(timer); });

    start_with(infinite_config());
    let_throttle_close();
    mark = events().size();
    call([](KuvoTimer* timer) { kuvo_timer_add_time(timer, -5); });
    barrier();
    EXPECT_EQ(names_since(mark), Names{});
    let_throttle_close();

    mark = events().size();
    call([](KuvoTimer* timer) { kuvo_timer_add_time(timer, 1); });
    barrier();
    EXPECT_EQ(names_since(mark), (Names{"Mode(Simple)", "Tick", "State(Work)", "Paused(0)", "Snapshot(SIMPLE)"}));
    // The Tick is the second event, after Mode(Simple), and already carries the new time.
    EXPECT_EQ(events()[mark + 1].remaining, 300u);
    EXPECT_EQ(events().back().snapshot.simple.time_left_ms, 300000u);
    // The Simple timer counts.
    mark = events().size();
    advance(1000);
    ASSERT_TRUE(wait_for("Tick", mark));
    EXPECT_EQ(events().back().remaining, 299u);
}

// Stopping an idle timer is silent too. Finalize is tried on a running timer, where it is ignored;
// the event order test below shows that it does publish once the timer has stopped.
TEST_F(PhasesTest, ToggleAndSkipWhileIdleAndFinalizeWhileActiveChangeNothing) {
    size_t mark = events().size();
    call([](KuvoTimer* timer) {
        kuvo_timer_toggle(timer);
        kuvo_timer_skip(timer);
        kuvo_timer_stop(timer);
    });
    barrier();
    EXPECT_EQ(names_since(mark), Names{});
    EXPECT_EQ(run_info().state, KuvoTimerStateIdle);

    start_with(simple_config(600));
    mark = events().size();
    call([](KuvoTimer* timer) { kuvo_timer_finalize(timer); });
    barrier();
    EXPECT_EQ(names_since(mark), Names{});
}

// ---- Event order ---------------------------------------------------------------------------------

TEST_F(PhasesTest, EachChangePublishesItsEventsInOrder) {
    // The action labels failures, and until names the last event in expected, so the wait ends
    // when the whole list should be there.
    struct Step {
        const char* action;
        std::function<void(TimerServiceTest*)> run;
        const char* until;
        Names expected;
    };
    // Wraps the requests that take nothing but the timer. The function pointer is captured by
    // value because the returned lambda outlives this call.
    const auto request = [](void (*function)(KuvoTimer*)) {
        return [function](TimerServiceTest* test) { test->call([function](KuvoTimer* timer) { function(timer); }); };
    };
    const auto start = [](TimerServiceTest* test) {
        test->call([](KuvoTimer* timer) { kuvo_timer_start(timer, KuvoTimerProfileIdKuvo); });
    };
    const auto after = [](int64_t ms) { return [ms](TimerServiceTest*) { advance(ms); }; };

    // The two profiles differ in autostart alone, so the table can compare both ways a phase ends
    // without changing a preset midway.
    set_preset(KuvoTimerProfileIdKuvo, interval_config(1200, 300, 2, true));
    set_preset(KuvoTimerProfileIdCustom, interval_config(1200, 300, 2, false));
    const auto start_custom = [](TimerServiceTest* test) {
        test->call([](KuvoTimer* timer) { kuvo_timer_start(timer, KuvoTimerProfileIdCustom); });
    };
    // The rows build on each other: each one starts in the state the row before left, so they
    // cannot be reordered or removed singly. Requests end with a Snapshot, while phases that end
    // by the clock publish none. After the clock went back 3 seconds, 1201 seconds still end the
    // phase, since counting resumed from the earlier time.
    const std::vector<Step> steps = {
        {"start from idle", start, "Snapshot(INTERVAL)", {"Mode(Interval)", "State(Work)", "Tick", "Snapshot(INTERVAL)"}},
        {"phase end with autostart", after(1201 * 1000), "Tick", {"State(Rest)", "Tick"}},
        {"pause", request(kuvo_timer_toggle), "Snapshot(INTERVAL)", {"Paused(1)", "Snapshot(INTERVAL)"}},
        {"resume", request(kuvo_timer_toggle), "Snapshot(INTERVAL)", {"Paused(0)", "Snapshot(INTERVAL)"}},
        {"skip to the next phase", request(kuvo_timer_skip), "Snapshot(INTERVAL)", {"State(Work)", "Tick", "Snapshot(INTERVAL)"}},
        {"clock went back", after(-3000), "Tick", {"Tick"}},
        {"last phase ends", after(1201 * 1000), "Ended(time)", {"State(Idle)", "Ended(time)"}},
        {"start again", start, "Snapshot(INTERVAL)", {"Mode(Interval)", "State(Work)", "Tick", "Snapshot(INTERVAL)"}},
        {"stop", request(kuvo_timer_stop), "Snapshot(NOT_STARTED)", {"State(Idle)", "Snapshot(NOT_STARTED)"}},
        {"start without autostart", start_custom, "Snapshot(INTERVAL)", {"Mode(Interval)", "State(Work)", "Tick", "Snapshot(INTERVAL)"}},
        {"phase end without autostart", after(1201 * 1000), "Ended(time)", {"Ended(time)"}},
        {"stop again", request(kuvo_timer_stop), "Snapshot(NOT_STARTED)", {"State(Idle)", "Snapshot(NOT_STARTED)"}},
        {"finalize", request(kuvo_timer_finalize), "Snapshot(NOT_STARTED)", {"Snapshot(NOT_STARTED)"}},
    };
    for(const Step& step : steps) {
        SCOPED_TRACE(step.action);
        // Without this, a Snapshot from the previous row would delay the one expected now.
        let_throttle_close();
        const size_t mark = events().size();
        step.run(this);
        ASSERT_TRUE(wait_for(step.until, mark));
        barrier();
        EXPECT_EQ(names_since(mark), step.expected);
    }
}

TEST_F(PhasesTest, ABurstOfChangesPublishesOnceAtOnceAndOnceAfter) {
    start_with(simple_config(600));
    let_throttle_close();
    const size_t published = timer_fakes::payloads_on("kuvo/snapshot").size();
    const size_t mark = events().size();
    // All five toggles go out in one call, so they fall into a single throttle window: the first
    // is published at once, the other four are merged into one later publication.
    call([](KuvoTimer* timer) {
        for(int toggle = 0; toggle < 5; toggle++) {
            kuvo_timer_toggle(timer);
        }
    });
    ASSERT_TRUE(timer_fakes::wait_until([&] { return timer_fakes::payloads_on("kuvo/snapshot").size() == published + 2; }));
    // Waits out another window, so that a third publication would be seen by the count below.
    let_throttle_close();
    const std::vector<std::string> payloads = timer_fakes::payloads_on("kuvo/snapshot");
    ASSERT_EQ(payloads.size(), published + 2);
    KuvoTimerSnapshot leading{};
    KuvoTimerSnapshot trailing{};
    ASSERT_TRUE(kuvo_timer_snapshot_deserialize(&leading, payloads[published].data(), payloads[published].size()));
    ASSERT_TRUE(kuvo_timer_snapshot_deserialize(&trailing, payloads.back().data(), payloads.back().size()));
    EXPECT_TRUE(leading.simple.common.is_paused) << "the first toggle";
    // Five toggles from running end paused, as one does, so the flag alone cannot tell the two
    // apart. The timestamp compared next ties the last payload to the service's current snapshot.
    EXPECT_TRUE(trailing.simple.common.is_paused) << "the newest state, after five toggles";
    EXPECT_EQ(trailing.timestamp_ms, snapshot().timestamp_ms);
    const std::vector<Seen> all = events();
    EXPECT_EQ(of_type(std::vector<Seen>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()),
                      KuvoTimerEventTypeSnapshotCreated).size(), 2u);
}

} // namespace
