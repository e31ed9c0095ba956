// The service with its peers: profiles and snapshots from the cloud, the saved timer after a
// restart, the timer application, the smart-home switch and the status lights; and bursts from
// every side while the service itself waits for its peers.

#include "service_fixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using timer_fakes::advance;
using Names = std::vector<std::string>;

// The tests both deliver messages on these topics and read the service's own publications from
// them, so a published payload can be handed straight back as if the cloud had echoed it.
constexpr const char* kSnapshotTopic = "kuvo/snapshot";
constexpr const char* kKuvoProfileTopic = "kuvo/profiles/kuvo";

// Builds a profile the service accepts, on which a test then changes the one thing it is about.
// Value initialisation zeroes whatever is not set here. The theme is copied without a length
// check, so it must fit theme_name; an empty string is allowed and stands for a profile without a
// theme.
KuvoTimerProfile valid_profile(int64_t timestamp, const char* theme = "keep_out") {
    KuvoTimerProfile profile{};
    std::strcpy(profile.app_config.theme_name, theme);
    profile.app_config.is_smart_home_enabled = true;
    profile.timer_config = simple_config(900);
    profile.metadata.sort_order = 2;
    std::strcpy(profile.metadata.title, "Focus");
    std::strcpy(profile.metadata.card_id, kCardId);
    profile.timestamp_ms = timestamp;
    return profile;
}

// Takes ownership of text allocated by the serialize functions: it is copied into a std::string,
// then released with free(). The pointer must not be null or used again by the caller.
std::string text_of(char* text) {
    std::string copy = text;
    std::free(text);
    return copy;
}

// The state takes milliseconds while interval_config() takes seconds, so the fixed config means
// 1200 s of work, 300 s of rest and 3 cycles. Phases are numbered from 0 with work on even and
// rest on odd indexes. Nothing is checked here, which lets tests build snapshots that the service
// has to reject.
KuvoTimerSnapshot interval_snapshot(uint32_t index, uint32_t total_ms, uint32_t left_ms, bool paused, bool autostart,
                                    int64_t timestamp) {
    KuvoTimerSnapshot snapshot{};
    snapshot.type = KuvoTimerSnapshotTypeInterval;
    std::strcpy(snapshot.interval.common.card_id, kCardId);
    snapshot.interval.common.is_paused = paused;
    snapshot.interval.state = {index, total_ms, left_ms};
    snapshot.interval.config = interval_config(1200, 300, 3, autostart).interval;
    std::strcpy(snapshot.app_config.theme_name, "keep_out");
    snapshot.app_config.is_smart_home_enabled = true;
    snapshot.timestamp_ms = timestamp;
    return snapshot;
}

// Reduces the recorded requests to their types in the order they came, so that one comparison
// checks which requests were made, how many and in what sequence.
Names app_request_types() {
    Names types;
    for(const timer_fakes::AppRequest& request : timer_fakes::app_requests()) {
        types.push_back(request.type);
    }
    return types;
}

class PeersTest : public TimerServiceTest {};

// ---- Profiles -------------------------------------------------------------------------------------

TEST_F(PeersTest, NewestProfileWinsAndAStaleOneIsAnsweredWithTheStoredOne) {
    start_service();
    // The barrier gives the service time to act on the profile; without it the checks that follow
    // could look at the publications before the answer to this profile exists.
    const auto set = [&](const KuvoTimerProfile& profile) {
        call([&](KuvoTimer* timer) { kuvo_timer_set_profile(timer, KuvoTimerProfileIdKuvo, &profile); });
        barrier();
    };
    const auto published = [] { return timer_fakes::payloads_on(kKuvoProfileTopic); };
    // Parses a published payload with the service's own deserializer, so each use also checks that
    // what went out can be read back.
    const auto stamp_of = [](const std::string& text) {
        KuvoTimerProfile profile{};
        EXPECT_TRUE(kuvo_timer_profile_deserialize(&profile, text.data(), text.size()));
        return profile.timestamp_ms;
    };

    set(valid_profile(7));
    ASSERT_EQ(published().size(), 1u);
    EXPECT_EQ(stamp_of(published().back()), 7);
    EXPECT_EQ(events().back().name(), "Profile(0)");
    Document file(document("/ext/apps_data/kuvo_timer/settings_kuvo.json"));
    // cJSON_GetStringValue() returns null for anything but a string, and the lookups pass a null
    // on, so a stamp written as a JSON number or an absent key fails the comparison instead of
    // crashing.
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(file.get("values"), "profile"), "timestamp_ms")),
                 "7");

    struct Case {
        const char* what;
        KuvoTimerProfile profile;
        // The stamp published in answer; -1: nothing is published.
        int64_t answered;
        // The stamp the service holds after the row, read through the getter whether or not
        // anything was published.
        int64_t stored;
    };
    // Its stamp of 9 beats the stored 7, so age cannot be the cause when the service ignores it;
    // only the timer config differs from a valid profile.
    KuvoTimerProfile invalid = valid_profile(9);
    invalid.timer_config = interval_config(240, 300, 3, false);
    // The rows run in order against one service and build on each other: the first three rely on 7
    // being stored. The row from the future has to stay last, because it raises the stored stamp
    // to kT0 and would make 5, 7 and 9 all stale.
    const Case cases[] = {
        {"stale: the peer gets the newer one back", valid_profile(5), 7, 7},
        {"own: silent", valid_profile(7), -1, 7},
        {"invalid: ignored", invalid, -1, 7},
        {"from the future: stored as of now", valid_profile(kT0 + 3600 * 1000), kT0, kT0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        let_throttle_close();
        // Counted only once the throttle has closed, so that a publication still due from the
        // previous row is not taken for the answer to this one.
        const size_t before = published().size();
        set(c.profile);
        if(c.answered < 0) {
            EXPECT_EQ(published().size(), before);
        } else {
            ASSERT_EQ(published().size(), before + 1);
            EXPECT_EQ(stamp_of(published().back()), c.answered);
        }
        EXPECT_EQ(profile(KuvoTimerProfileIdKuvo).timestamp_ms, c.stored);
    }
}

TEST_F(PeersTest, AProfileWithoutThemeIsKeptWithTheDefaultThemeAcrossARestart) {
    start_service();
    const KuvoTimerProfile themeless = valid_profile(11, "");
    call([&](KuvoTimer* timer) { kuvo_timer_set_profile(timer, KuvoTimerProfileIdCustom, &themeless); });
    EXPECT_STREQ(profile(KuvoTimerProfileIdCustom).app_config.theme_name, "kuvo");
    stop_service();
    start_service();
    const KuvoTimerProfile reloaded = profile(KuvoTimerProfileIdCustom);
    EXPECT_STREQ(reloaded.app_config.theme_name, "kuvo");
    // The default theme alone would not prove that the saved profile was loaded, since a fresh
    // default profile could show it too. The stamp of 11 and the title can only come from the
    // profile set before the restart.
    EXPECT_EQ(reloaded.timestamp_ms, 11);
    EXPECT_STREQ(reloaded.metadata.title, "Focus");
}

TEST_F(PeersTest, PresetEditsAreStampedPastTheStoredProfileAndKeepItsMetadata) {
    start_service();
    // The clock is moved ahead first so that the stamp kT0 + 5000 lies in the past and is stored
    // unchanged. With the clock at kT0 it would count as a stamp from the future and be cut down
    // to kT0.
    timer_fakes::set_now(kT0 + 10000);
    const KuvoTimerProfile stored = valid_profile(kT0 + 5000);
    call([&](KuvoTimer* timer) { kuvo_timer_set_profile(timer, KuvoTimerProfileIdKuvo, &stored); });
    barrier();
    // The clock set back behind the stored stamp.
    timer_fakes::set_now(kT0);
    set_preset(KuvoTimerProfileIdKuvo, interval_config(1500, 600, 4, true), true);
    const KuvoTimerProfile edited = profile(KuvoTimerProfileIdKuvo);
    // An edit takes the current time unless that is not newer than the stored stamp, in which case
    // it goes one millisecond past it. Here now is kT0 and the stored stamp kT0 + 5000, which
    // gives kT0 + 5001, so the edit still wins over the profile it changes.
    EXPECT_EQ(edited.timestamp_ms, kT0 + 5001);
    EXPECT_EQ(edited.timer_config.interval.cycles_count, 4u);
    EXPECT_STREQ(edited.metadata.title, "Focus");
    KuvoTimerPreset preset{};
    call([&](KuvoTimer* timer) { kuvo_timer_get_preset(timer, KuvoTimerProfileIdKuvo, &preset); });
    EXPECT_TRUE(preset.is_demo_mode_enabled);
    EXPECT_EQ(preset.timer_config.interval.work_time_ms, 1500000u);

    // Now the clock is ahead of the stored kT0 + 5001 again, so the next edit is stamped with the
    // plain current time, kT0 + 60000.
    advance(60 * 1000);
    set_preset(KuvoTimerProfileIdKuvo, interval_config(1500, 600, 5, true));
    EXPECT_EQ(profile(KuvoTimerProfileIdKuvo).timestamp_ms, kT0 + 60 * 1000);
}

// ---- Snapshots ------------------------------------------------------------------------------------

TEST_F(PeersTest, OwnSnapshotEchoedBackIsIgnoredAndNotRepublished) {
    start_service();
    start_with(simple_config(600));
    // Lets the publications caused by the start go out before they are copied; one that came later
    // would look like an answer to the echo.
    let_throttle_close();
    const std::vector<std::string> published = timer_fakes::payloads_on(kSnapshotTopic);
    ASSERT_FALSE(published.empty());
    const size_t mark = events().size();
    timer_fakes::deliver(kSnapshotTopic, published.back());
    // The order matters for a check that nothing happens: the flush gets the message through the
    // MQTT thread, the barrier lets the service deal with it, and closing the throttle gives a
    // republication the chance to show up.
    timer_fakes::mqtt_flush();
    barrier();
    let_throttle_close();
    EXPECT_EQ(names_since(mark), Names{});
    EXPECT_EQ(timer_fakes::payloads_on(kSnapshotTopic).size(), published.size());
}

struct ApplyCase {
    const char* name;
    bool paused;
};

class ApplyInterval : public PeersTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyInterval, RestPhaseWithTheSnapshotsTimesShowsTheApplication) {
    start_service();
    // Makes the application ask the service for its run info while the service is itself waiting
    // for the application. If the service did not answer requests during that wait, the two would
    // block each other.
    timer_fakes::app_asks_run_info(true);
    const size_t mark = events().size();
    // Index 3 is the second rest phase. The stamp equals the current time, so no time has to be
    // counted off and the 120 s left must arrive unchanged even in the counting case.
    const KuvoTimerSnapshot incoming = interval_snapshot(3, 300000, 120000, GetParam().paused, true, kT0);
    call([&](KuvoTimer* timer) { kuvo_timer_set_snapshot(timer, &incoming); });
    // Served after the snapshot, in queue order (or while the service waits for the application
    // to show it): already applied.
    EXPECT_EQ(snapshot().timestamp_ms, kT0);
    ASSERT_TRUE(wait_for("Snapshot(INTERVAL)", mark));
    barrier();
    const std::string paused = GetParam().paused ? "Paused(1)" : "Paused(0)";
    EXPECT_EQ(names_since(mark), (Names{"Mode(Interval)", "Tick", "State(Rest)", paused, "Snapshot(INTERVAL)"}));
    // Second in the sequence checked above, right after the mode. Elapsed time is derived from the
    // snapshot: 300000 ms in total less 120000 ms left makes 180 s.
    const Seen tick = events()[mark + 1];
    EXPECT_EQ(tick.elapsed, 180u);
    EXPECT_EQ(tick.remaining, 120u);
    EXPECT_EQ(tick.index, 3u);

    ASSERT_EQ(app_request_types(), (Names{"SetConfig", "ShowTimer"}));
    const timer_fakes::AppRequest set_config = timer_fakes::app_requests().front();
    EXPECT_STREQ(set_config.config.theme_name, "keep_out");
    EXPECT_TRUE(set_config.run_info_answered) << "the application was not answered while the service waited for it";
    EXPECT_EQ(set_config.run_info.state, KuvoTimerStateRest);
    ASSERT_EQ(timer_fakes::desktop_requests().size(), 1u);
    EXPECT_EQ(timer_fakes::desktop_requests().front().name, "kuvo");
    EXPECT_EQ(timer_fakes::desktop_requests().front().args, "timer");

    const size_t counted = events().size();
    advance(1000);
    if(GetParam().paused) {
        // There is no event to wait for when nothing should happen, so the test gives the service
        // some real time in which a wrong Tick could appear. Moving the fake clock alone does not
        // make the service's thread run.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(names_since(counted), Names{});
    } else {
        ASSERT_TRUE(wait_for("Tick", counted));
        EXPECT_EQ(events().back().remaining, 119u);
    }
}

INSTANTIATE_TEST_SUITE_P(Snapshots, ApplyInterval, ::testing::Values(ApplyCase{"paused", true}, ApplyCase{"counting", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeersTest, RejectedSnapshotsChangeNothingAndAFutureStampCountsFromNow) {
    start_service();
    const size_t mark = events().size();
    // Three cycles have at most six phases, so index 69 lies far outside them. The second snapshot
    // breaks a different rule by the smallest possible amount, with 300001 ms left of 300000. Both
    // are stamped kT0, so neither can be turned down for its age.
    const KuvoTimerSnapshot past_cycles = interval_snapshot(69, 300000, 120000, false, true, kT0);
    KuvoTimerSnapshot left_above_total = interval_snapshot(1, 300000, 300001, false, true, kT0);
    call([&](KuvoTimer* timer) {
        kuvo_timer_set_snapshot(timer, &past_cycles);
        kuvo_timer_set_snapshot(timer, &left_above_total);
    });
    barrier();
    EXPECT_EQ(names_since(mark), Names{});
    EXPECT_EQ(snapshot().timestamp_ms, 0);

    // Stamped an hour ahead but taken as of kT0, with 600 s left in the first work phase. One
    // second on the clock must therefore leave 599 s in the same phase.
    const KuvoTimerSnapshot future = interval_snapshot(0, 1200000, 600000, false, true, kT0 + 3600 * 1000);
    call([&](KuvoTimer* timer) { kuvo_timer_set_snapshot(timer, &future); });
    EXPECT_EQ(snapshot().timestamp_ms, kT0);
    ASSERT_TRUE(wait_for("Snapshot(INTERVAL)", mark));
    barrier();
    const size_t counted = events().size();
    advance(1000);
    ASSERT_TRUE(wait_for("Tick", counted));
    EXPECT_EQ(events().back().remaining, 599u) << "an hour that has not passed was counted";
    EXPECT_EQ(events().back().index, 0u);
}

TEST_F(PeersTest, NotStartedSnapshotEndsTheTimerAndClosesTheApplication) {
    start_service();
    // Stamped a second before now so that the ending snapshot, stamped kT0, is newer than this one
    // without lying in the future.
    const KuvoTimerSnapshot running = interval_snapshot(0, 1200000, 600000, false, true, kT0 - 1000);
    call([&](KuvoTimer* timer) { kuvo_timer_set_snapshot(timer, &running); });
    ASSERT_TRUE(wait_for("Snapshot(INTERVAL)"));
    ASSERT_TRUE(timer_fakes::app_running());

    KuvoTimerSnapshot ended{};
    ended.type = KuvoTimerSnapshotTypeNotStarted;
    ended.timestamp_ms = kT0;
    const size_t mark = events().size();
    call([&](KuvoTimer* timer) { kuvo_timer_set_snapshot(timer, &ended); });
    barrier();
    EXPECT_TRUE(timer_fakes::wait_app_gone());
    EXPECT_EQ(app_request_types(), (Names{"SetConfig", "ShowTimer", "RequestExit"}));
    // The poll may still count the second between the running snapshot and now.
    Names seen = names_since(mark);
    // Only the position of the state change matters, so all ticks are dropped before looking at
    // the first event. The check for an empty list comes before front(), which needs an element.
    std::erase(seen, "Tick");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "State(Idle)");
    const KuvoTimerRunInfo info = run_info();
    EXPECT_EQ(info.state, KuvoTimerStateIdle);
    // An idle timer has no mode, and the run info shows that as KuvoTimerModeMax, so code reading
    // the config has to be ready for this value.
    EXPECT_EQ(info.config.mode, KuvoTimerModeMax);
}

TEST_F(PeersTest, SnapshotsFromTheCloudDecodeOnTheMqttThreadAndTheNewestWins) {
    start_service();
    const size_t mark = events().size();
    // Cut-off JSON and an array in place of an object come first: the service has to drop both and
    // still handle the valid messages behind them on the same thread.
    timer_fakes::deliver(kSnapshotTopic, "{\"snapshot\":");
    timer_fakes::deliver(kKuvoProfileTopic, "[]");
    const KuvoTimerSnapshot older = interval_snapshot(0, 1200000, 600000, true, true, kT0 - 2000);
    const KuvoTimerSnapshot newer = interval_snapshot(2, 1200000, 300000, true, true, kT0 - 1000);
    // The newer snapshot is sent first, so the older one arrives last and must lose by its stamp.
    // Had arrival order decided, index 0 would win over index 2. Both are paused, so the seconds
    // since their stamps are not counted off.
    timer_fakes::deliver(kSnapshotTopic, text_of(kuvo_timer_snapshot_serialize(&newer)));
    timer_fakes::deliver(kSnapshotTopic, text_of(kuvo_timer_snapshot_serialize(&older)));
    timer_fakes::mqtt_flush();
    ASSERT_TRUE(wait_for("Snapshot(INTERVAL)", mark));
    barrier();
    EXPECT_EQ(snapshot().timestamp_ms, kT0 - 1000);
    EXPECT_EQ(run_info().current_interval_idx, 2u);
}

// ---- Restart ----------------------------------------------------------------------------------------

struct RestoreCase {
    const char* name;
    bool autostart;
    bool switch_starts_app;
    KuvoTimerState state;
    uint32_t index;
    bool counting;
};

class Restore : public PeersTest, public ::testing::WithParamInterface<RestoreCase> {};

// Traced with autostart: 1800 s have passed, the work phase uses 600 and the rest 300, and the
// remaining 900 fall into the next work phase of 1200 s, at index 2 with 300 s to go. Without
// autostart the timer stops at the start of the rest, index 1, and the leftover time is not
// counted.
TEST_P(Restore, SavedTimerComesBackWithTheDowntimeCountedOff) {
    const RestoreCase& c = GetParam();
    // Taken 30 minutes ago: 10 minutes of work left then.
    seed_saved_state(interval_snapshot(0, 1200000, 600000, false, c.autostart, kT0 - 30 * 60 * 1000));
    if(c.switch_starts_app) {
        // Both calls come before the service starts, and the delay keeps the application in its
        // starting phase while the timer is restored. The service then has to wait for that
        // application instead of asking the desktop for another, hence the expected 0 desktop
        // requests.
        timer_fakes::app_start_delay(300);
        timer_fakes::start_app_for_switch();
    }
    start_service();
    ASSERT_TRUE(timer_fakes::wait_until([] { return timer_fakes::app_requests().size() >= 2; }));
    EXPECT_EQ(app_request_types(), (Names{"SetConfig", "ShowTimer"}));
    EXPECT_EQ(timer_fakes::desktop_requests().size(), c.switch_starts_app ? 0u : 1u)
        << "the desktop was asked while the timer application was starting";

    // Polled because the test has so far waited only for the two application requests, which says
    // nothing about whether the downtime has been counted off yet.
    ASSERT_TRUE(timer_fakes::wait_until([&] {
        const KuvoTimerRunInfo info = run_info();
        return info.state == c.state && info.current_interval_idx == c.index;
    }));
    const size_t mark = events().size();
    advance(1000);
    if(c.counting) {
        EXPECT_TRUE(wait_for("Tick", mark));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(names_since(mark), Names{});
    }
}

INSTANTIATE_TEST_SUITE_P(Saved, Restore, ::testing::Values(
    RestoreCase{"autostart_reaches_the_second_work_phase", true, false, KuvoTimerStateWork, 2, true},
    RestoreCase{"without_autostart_stops_at_the_rest", false, false, KuvoTimerStateRest, 1, false},
    RestoreCase{"while_the_switch_starts_the_application", true, true, KuvoTimerStateWork, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeersTest, DesktopRefusingAtFirstIsAskedAgain) {
    // Two refusals and one success make the three desktop requests expected below. The application
    // itself still gets its pair of requests just once, since only the launch is repeated.
    timer_fakes::refuse_desktop_requests(2);
    start_service();
    const KuvoTimerSnapshot running = interval_snapshot(0, 1200000, 600000, false, true, kT0);
    call([&](KuvoTimer* timer) { kuvo_timer_set_snapshot(timer, &running); });
    ASSERT_TRUE(timer_fakes::wait_until([] { return timer_fakes::app_requests().size() >= 2; }));
    EXPECT_EQ(timer_fakes::desktop_requests().size(), 3u);
    EXPECT_EQ(app_request_types(), (Names{"SetConfig", "ShowTimer"}));
}

// ---- Smart-home switch -------------------------------------------------------------------------------

// Puts the timer into a row's state with pushes to the switch failing, so that the service still
// holds the switch as Off when the row's report arrives.
struct SwitchOnCase {
    const char* name;
    // Takes the base class because SwitchOn is declared further down. Rows that need toggle(),
    // skip() or pass() cast the pointer down, which is valid because the test body passes its own
    // this, a SwitchOn.
    std::function<void(PeersTest*)> arrange;
    KuvoTimerState state;
    bool running;
    bool app_shown;
    // What the service sends to the switch in answer to the On report, in order; requests made
    // while the row was being arranged are not part of it.
    std::vector<MatterSwitchState> pushed;
};

class SwitchOn : public PeersTest, public ::testing::WithParamInterface<SwitchOnCase> {
public:
    // Both post and return; the barrier keeps the clock from moving before the service acts.
    void toggle() {
        call([](KuvoTimer* timer) { kuvo_timer_toggle(timer); });
        barrier();
    }
    void skip() {
        call([](KuvoTimer* timer) { kuvo_timer_skip(timer); });
        barrier();
    }
    // The phase has counted `seconds` when this returns. Any Tick after the mark would not do: one
    // the service queued before the clock moved can be published after it.
    void pass(int seconds) {
        const size_t mark = events().size();
        advance(seconds * 1000);
        ASSERT_TRUE(timer_fakes::wait_until([&] {
            const std::vector<Seen> seen = events();
            for(size_t i = mark; i < seen.size(); ++i) {
                // Elapsed time counts from the start of the phase, not from the call, so pass() is
                // meant for a phase that has just begun. In one already under way an earlier count
                // could satisfy the condition too soon.
                if(seen[i].name() == "Tick" && seen[i].elapsed >= static_cast<uint32_t>(seconds)) {
                    return true;
                }
            }
            return false;
        }));
    }
};

TEST_P(SwitchOn, ActsByTheTimersState) {
    const SwitchOnCase& c = GetParam();
    start_service();
    // The first report only tells the service where the switch stands. Without this Off, the On
    // sent later would itself be the first report and would not act on the timer at all.
    timer_fakes::report_switch(MatterSwitchStateOff);
    timer_fakes::matter_flush();
    barrier();
    timer_fakes::fail_switch_requests(true);
    c.arrange(this);
    // Pushes caused by the arrangement must be tried while they still fail. If failing were turned
    // off before the service got to them, one could succeed and the service would no longer hold
    // the switch as Off.
    barrier();
    timer_fakes::fail_switch_requests(false);
    const size_t pushed_before = timer_fakes::switch_requests().size();
    const size_t apps_before = timer_fakes::app_requests().size();

    timer_fakes::report_switch(MatterSwitchStateOn);
    timer_fakes::matter_flush();
    barrier();

    const KuvoTimerRunInfo info = run_info();
    EXPECT_EQ(info.state, c.state);
    const std::vector<MatterSwitchState> pushed = timer_fakes::switch_requests();
    EXPECT_EQ(std::vector<MatterSwitchState>(pushed.begin() + static_cast<std::ptrdiff_t>(pushed_before), pushed.end()), c.pushed);
    EXPECT_EQ(timer_fakes::app_requests().size() > apps_before, c.app_shown);
    if(c.app_shown) {
        // Reads the first request made after the arrangement, the one that carries the config to
        // the application.
        EXPECT_TRUE(timer_fakes::app_requests()[apps_before].config.is_smart_home_enabled);
    }
    // Running or not: time passing counts only while running.
    const size_t counted = events().size();
    advance(1000);
    if(c.running) {
        EXPECT_TRUE(wait_for("Tick", counted));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(names_since(counted), Names{});
    }
}

// The two configs differ only in autostart: the first runs on into the next phase by itself, the
// second stops at each phase end until someone starts the next phase.
const KuvoTimerConfig kAutostart = interval_config(1200, 300, 3, true);
const KuvoTimerConfig kWaiting = interval_config(1200, 300, 3, false);

INSTANTIATE_TEST_SUITE_P(Rows, SwitchOn, ::testing::Values(
    SwitchOnCase{"idle_starts_the_main_profile", [](PeersTest* t) { t->set_preset(KuvoTimerProfileIdKuvo, kAutostart); },
                 KuvoTimerStateWork, true, true, {MatterSwitchStateOn}},
    SwitchOnCase{"work_running_nothing", [](PeersTest* t) { t->start_with(kAutostart); },
                 KuvoTimerStateWork, true, false, {}},
    SwitchOnCase{"work_paused_not_begun_starts", [](PeersTest* t) {
                     // Paused before a single second was counted, the work phase is treated as not
                     // begun, so On starts it and shows the application. The row after this one
                     // counts two seconds first and is merely resumed, with no request to the
                     // application.
                     t->start_with(kAutostart);
                     static_cast<SwitchOn*>(t)->toggle();
                 },
                 KuvoTimerStateWork, true, true, {MatterSwitchStateOn}},
    SwitchOnCase{"work_paused_under_way_resumes", [](PeersTest* t) {
                     t->start_with(kAutostart);
                     static_cast<SwitchOn*>(t)->pass(2);
                     static_cast<SwitchOn*>(t)->toggle();
                 },
                 KuvoTimerStateWork, true, false, {MatterSwitchStateOn}},
    SwitchOnCase{"rest_running_skips_to_work", [](PeersTest* t) {
                     t->start_with(kAutostart);
                     static_cast<SwitchOn*>(t)->skip();
                 },
                 KuvoTimerStateWork, true, false, {MatterSwitchStateOn}},
    SwitchOnCase{"rest_waiting_runs_and_turns_the_switch_back_off", [](PeersTest* t) {
                     // One second past the 1200 s of work ends the phase by time, and without
                     // autostart the rest then waits. Turning the switch on sets that rest going,
                     // but the switch belongs in Off during a rest, so the service pushes Off
                     // against the report.
                     t->start_with(kWaiting);
                     advance(1201 * 1000);
                     ASSERT_TRUE(t->wait_for("Ended(time)"));
                 },
                 KuvoTimerStateRest, true, true, {MatterSwitchStateOff}},
    SwitchOnCase{"rest_paused_under_way_resumes_and_skips", [](PeersTest* t) {
                     t->start_with(kAutostart);
                     // Skipping the work phase puts the timer into a running rest; the two seconds
                     // and the pause then leave that rest under way. On has to do two things here,
                     // resume and skip, and ends in work.
                     static_cast<SwitchOn*>(t)->skip();
                     static_cast<SwitchOn*>(t)->pass(2);
                     static_cast<SwitchOn*>(t)->toggle();
                 },
                 KuvoTimerStateWork, true, false, {MatterSwitchStateOn}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeersTest, FirstSwitchReportIsOnlyWhereTheSwitchStands) {
    start_service();
    // On is the state that would start an idle timer if it came after an Off. As the very first
    // report it has nothing to differ from, so the timer stays idle and neither the application
    // nor the switch is asked for anything.
    timer_fakes::report_switch(MatterSwitchStateOn);
    timer_fakes::matter_flush();
    barrier();
    EXPECT_EQ(run_info().state, KuvoTimerStateIdle);
    EXPECT_TRUE(timer_fakes::app_requests().empty());
    EXPECT_TRUE(timer_fakes::switch_requests().empty());
}

// With smart home off for the running timer nothing turned the switch off for the rest, so the
// owner does.
TEST_F(PeersTest, SwitchOffDuringARestStopsTheTimerAndClosesTheApplication) {
    start_service();
    timer_fakes::report_switch(MatterSwitchStateOn);
    timer_fakes::matter_flush();
    KuvoTimerSnapshot resting = interval_snapshot(1, 300000, 200000, false, true, kT0);
    resting.app_config.is_smart_home_enabled = false;
    call([&](KuvoTimer* timer) { kuvo_timer_set_snapshot(timer, &resting); });
    // Waits until the application has been set up and shown, so that there is an application for
    // the Off report to close.
    ASSERT_TRUE(timer_fakes::wait_until([] { return timer_fakes::app_requests().size() >= 2; }));
    ASSERT_EQ(run_info().state, KuvoTimerStateRest);

    timer_fakes::report_switch(MatterSwitchStateOff);
    timer_fakes::matter_flush();
    EXPECT_TRUE(timer_fakes::wait_app_gone());
    EXPECT_EQ(app_request_types().back(), "RequestExit");
    EXPECT_EQ(run_info().state, KuvoTimerStateIdle);
    EXPECT_TRUE(timer_fakes::switch_requests().empty()) << "the switch did not stay off";
}

TEST_F(PeersTest, TimerEventsDriveTheSwitchOnlyWithSmartHomeOn) {
    start_service();
    timer_fakes::report_switch(MatterSwitchStateOn);
    timer_fakes::matter_flush();
    barrier();
    start_with(kAutostart, false, false);
    call([](KuvoTimer* timer) { kuvo_timer_toggle(timer); });
    barrier();
    EXPECT_TRUE(timer_fakes::switch_requests().empty()) << "smart home off: the switch stays On through a pause";
    call([](KuvoTimer* timer) { kuvo_timer_stop(timer); });

    start_with(kAutostart);
    // Counted after the start, so that a push made by starting the timer does not mix with those
    // of the three steps below: pausing pushes Off, resuming pushes On, and skipping into the rest
    // pushes Off.
    const size_t before = timer_fakes::switch_requests().size();
    call([](KuvoTimer* timer) { kuvo_timer_toggle(timer); });
    call([](KuvoTimer* timer) { kuvo_timer_toggle(timer); });
    call([](KuvoTimer* timer) { kuvo_timer_skip(timer); });
    barrier();
    const std::vector<MatterSwitchState> pushed = timer_fakes::switch_requests();
    EXPECT_EQ(std::vector<MatterSwitchState>(pushed.begin() + static_cast<std::ptrdiff_t>(before), pushed.end()),
              (std::vector<MatterSwitchState>{MatterSwitchStateOff, MatterSwitchStateOn, MatterSwitchStateOff}));

    // A push that fails leaves the service's idea of the switch as it was (Off): pausing the next
    // work phase pushes nothing, resuming it pushes On again.
    timer_fakes::fail_switch_requests(true);
    call([](KuvoTimer* timer) { kuvo_timer_skip(timer); });
    // The skip back to work has to try its push before failing is turned off; otherwise the push
    // could succeed and the service would hold the switch as On.
    barrier();
    timer_fakes::fail_switch_requests(false);
    const size_t failed = timer_fakes::switch_requests().size();
    call([](KuvoTimer* timer) {
        kuvo_timer_toggle(timer);
        kuvo_timer_toggle(timer);
    });
    barrier();
    const std::vector<MatterSwitchState> after = timer_fakes::switch_requests();
    EXPECT_EQ(std::vector<MatterSwitchState>(after.begin() + static_cast<std::ptrdiff_t>(failed), after.end()),
              std::vector<MatterSwitchState>{MatterSwitchStateOn});
}

// ---- Status lights ----------------------------------------------------------------------------------

TEST_F(PeersTest, StatusLightsFollowThePhase) {
    start_service();
    // Writes a command as preset:r,g,b, so that sequences compare as plain strings and a failed
    // check prints readable values.
    const auto colour = [](const timer_fakes::LightsCommand& command) {
        return std::to_string(command.preset) + ":" + std::to_string(command.color.r) + "," +
               std::to_string(command.color.g) + "," + std::to_string(command.color.b);
    };
    const auto shown_since = [&](size_t mark) {
        Names shown;
        const std::vector<timer_fakes::LightsCommand> all = timer_fakes::lights();
        for(size_t i = mark; i < all.size(); i++) {
            shown.push_back(colour(all[i]));
        }
        return shown;
    };
    // Red goes with work and green with rest; off is expected whenever no phase is counting, be it
    // paused, waiting or stopped.
    const std::string red = "1:150,0,0";
    const std::string green = "1:10,150,5";
    const std::string off = "0:0,0,0";

    start_with(interval_config(1200, 300, 3, false));
    // Looks at everything since the service started, so this also checks that it sends no lights
    // command before the timer runs.
    EXPECT_EQ(shown_since(0), Names{red});
    size_t mark = timer_fakes::lights().size();
    call([](KuvoTimer* timer) { kuvo_timer_toggle(timer); });
    call([](KuvoTimer* timer) { kuvo_timer_toggle(timer); });
    barrier();
    EXPECT_EQ(shown_since(mark), (Names{off, red}));

    mark = timer_fakes::lights().size();
    advance(1201 * 1000);
    ASSERT_TRUE(wait_for("Ended(time)"));
    barrier();
    EXPECT_EQ(shown_since(mark), Names{off}) << "a phase that waits leaves the lights off";
    // Starting the same profile while its rest waits begins that rest and not a new work phase,
    // which is why the lights turn green and not red. Only the last command is compared, so others
    // may come before it.
    call([](KuvoTimer* timer) { kuvo_timer_start(timer, KuvoTimerProfileIdKuvo); });
    barrier();
    EXPECT_EQ(shown_since(mark).back(), green);
    mark = timer_fakes::lights().size();
    call([](KuvoTimer* timer) { kuvo_timer_stop(timer); });
    barrier();
    EXPECT_EQ(shown_since(mark), Names{off});
}

// ---- Nothing waits for ever ---------------------------------------------------------------------------

// The service waits for the MQTT thread (publishing), the Matter thread (setting the switch) and
// the application (showing the timer) while those threads hand it messages, reports and requests.
TEST_F(PeersTest, BurstsFromEverySideWhileTheServiceWaitsForThemNeverHang) {
    timer_fakes::echo_switch_requests(true);
    timer_fakes::app_asks_run_info(true);
    start_service();
    // All stamps in the loop, up to kT0 + 195, must lie in the past. With the clock at kT0 they
    // would count as coming from the future and be cut to kT0, and the profile stamp awaited at
    // the end would never appear.
    timer_fakes::set_now(kT0 + 10000);
    timer_fakes::report_switch(MatterSwitchStateOff);
    std::atomic<bool> stop{false};
    // Keeps asking the service from a second thread during the whole burst. Until join() is
    // reached nothing may leave the test early, so no ASSERT belongs in between: destroying a
    // thread that is still joinable ends the process.
    std::thread getters([&] {
        while(!stop) {
            barrier();
        }
    });
    for(int round = 0; round < 20; round++) {
        // Each round is 10 ms newer than the one before, so the last profile carries kT0 + 19 * 10
        // = kT0 + 190, the stamp awaited at the end. Changing the number of rounds or the step
        // means changing that value too.
        const int64_t stamp = kT0 + round * 10;
        const KuvoTimerSnapshot active = interval_snapshot(round % 5, 1200000, 600000, round % 2 == 0, true, stamp);
        timer_fakes::deliver(kSnapshotTopic, text_of(kuvo_timer_snapshot_serialize(&active)));
        const KuvoTimerProfile cloud_profile = valid_profile(stamp);
        timer_fakes::deliver(kKuvoProfileTopic, text_of(kuvo_timer_profile_serialize(&cloud_profile)));
        timer_fakes::report_switch(round % 3 == 0 ? MatterSwitchStateOn : MatterSwitchStateOff);
        call([](KuvoTimer* timer) {
            kuvo_timer_toggle(timer);
            kuvo_timer_add_time(timer, 5);
        });
        // Rounds 3, 7, 11, 15 and 19 also end the timer. The extra 5 ms place this snapshot after
        // the active one of its own round and before that of the next.
        if(round % 4 == 3) {
            KuvoTimerSnapshot ended{};
            ended.type = KuvoTimerSnapshotTypeNotStarted;
            ended.timestamp_ms = stamp + 5;
            timer_fakes::deliver(kSnapshotTopic, text_of(kuvo_timer_snapshot_serialize(&ended)));
        }
    }
    timer_fakes::mqtt_flush();
    timer_fakes::matter_flush();
    // Set only after both flushes, so the getters keep pressing while the queued messages and
    // reports are delivered. The flag has to be set before join(), or the loop would never finish.
    stop = true;
    getters.join();
    // Getters may be answered while the service still waits for the application; the newest
    // profile arrives in the end.
    EXPECT_TRUE(timer_fakes::wait_until([&] { return profile(KuvoTimerProfileIdKuvo).timestamp_ms == kT0 + 190; }));
    EXPECT_FALSE(timer_fakes::publications().empty());
}

} // namespace
