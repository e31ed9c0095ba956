/*
 * Runs the timer service on a thread of its own, with a test clock and fake surroundings, and
 * records what it publishes. Tests send requests through call(), which runs them on a helper
 * thread, and read the results as a growing list of events, using its length as a mark for "from
 * here on". That list is shared between the recording callback and the test, so it is accessed
 * under mutex_. barrier() waits until the queued requests are handled; wait_for() waits for an
 * event the clock brings about. The service must be started before any of these requests and
 * stopped before the fakes are.
 */
#include "service_fixture.h"

#include <core/event_flag.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// These tables are indexed by the numeric enum values, so their order must follow the enums.
constexpr const char* kModes[] = {"Infinite", "Simple", "Interval", "None"};
constexpr const char* kStates[] = {"Idle", "Work", "Rest"};
constexpr const char* kSnapshotTypes[] = {"NOT_STARTED", "INFINITE", "SIMPLE", "INTERVAL"};

} // namespace

// Tests compare these strings literally, so a changed spelling breaks their expected lists. A
// value outside its table gives "None" for a mode and "?" for a state or snapshot, instead of
// reading past the end.
std::string Seen::name() const {
    switch(type) {
    case KuvoTimerEventTypeTick:
        return "Tick";
    case KuvoTimerEventTypeModeChanged:
        return std::string("Mode(") + kModes[value < 4 ? value : 3] + ")";
    case KuvoTimerEventTypeStateChanged:
        return std::string("State(") + (value < 3 ? kStates[value] : "?") + ")";
    case KuvoTimerEventTypeIntervalEnded:
        return value != 0 ? "Ended(forced)" : "Ended(time)";
    case KuvoTimerEventTypePaused:
        return "Paused(" + std::to_string(value) + ")";
    case KuvoTimerEventTypeProfileChanged:
        return "Profile(" + std::to_string(value) + ")";
    case KuvoTimerEventTypeSnapshotCreated:
        return std::string("Snapshot(") + (value < 4 ? kSnapshotTypes[value] : "?") + ")";
    default:
        return "?";
    }
}

std::vector<std::string> names_of(const std::vector<Seen>& seen) {
    std::vector<std::string> names;
    for(const Seen& event : seen) {
        names.push_back(event.name());
    }
    return names;
}

// Takes seconds and stores milliseconds, so 1200 becomes 1200000. The product is 32 bits wide and
// would wrap above 4294967 seconds. The braces fill the fields in the order they are declared.
KuvoTimerConfig interval_config(uint32_t work_s, uint32_t rest_s, uint32_t cycles, bool autostart) {
    KuvoTimerConfig config{};
    config.mode = KuvoTimerModeInterval;
    config.interval = {work_s * 1000, rest_s * 1000, cycles, autostart};
    return config;
}

KuvoTimerConfig simple_config(uint32_t total_s) {
    KuvoTimerConfig config{};
    config.mode = KuvoTimerModeSimple;
    config.simple.total_time_ms = total_s * 1000;
    return config;
}

// A zeroed config is already an infinite one, since that mode has the value 0.
KuvoTimerConfig infinite_config() {
    return KuvoTimerConfig{};
}

// Sets the clock before anything can read it and leaves the service unstarted, so a test can store
// a saved state first.
void TimerServiceTest::SetUp() {
    SettingsTest::SetUp();
    timer_fakes::set_now(kT0);
    timer_fakes::clear_lights();
    timer_fakes::start(timer_fakes::fake_status_lights());
}

// Takes things down in reverse order: the service thread must be gone before the fakes it uses
// stop.
void TimerServiceTest::TearDown() {
    stop_service();
    timer_fakes::stop();
    SettingsTest::TearDown();
}

// The body of the service thread. The timer is allocated, run and freed here; the pointer is
// handed to the test once allocation is complete, and is dead after the loop returns.
int32_t TimerServiceTest::serve(void* context) {
    auto* test = static_cast<TimerServiceTest*>(context);
    KuvoTimer* timer = kuvo_timer_alloc();
    test->ready_ = timer;
    vexo_event_loop_run(timer->event_loop);
    kuvo_timer_free(timer);
    return 0;
}

// Copies the event together with the timer's counters as they stand during delivery, which a later
// query could no longer show. It reads timer_, so that must be set before subscribing.
void TimerServiceTest::record(const void* message, void* context) {
    auto* test = static_cast<TimerServiceTest*>(context);
    const auto* event = static_cast<const KuvoTimerEvent*>(message);
    KuvoTimer* timer = test->timer_;
    Seen seen{};
    seen.type = event->type;
    seen.elapsed = timer->time_elapsed_s;
    seen.remaining = timer->time_remaining_s;
    seen.index = timer->current_interval_index;
    seen.running = timer->is_timer_running;
    switch(event->type) {
    case KuvoTimerEventTypeTick:
        // A Tick carries its own times, and these replace the ones read from the timer.
        seen.elapsed = event->tick.time_elapsed_s;
        seen.remaining = event->tick.time_remaining_s;
        break;
    case KuvoTimerEventTypeModeChanged:
        seen.value = event->mode_changed.mode;
        break;
    case KuvoTimerEventTypeStateChanged:
        seen.value = event->state_changed.state;
        break;
    case KuvoTimerEventTypeIntervalEnded:
        seen.value = event->interval_ended.is_forced;
        break;
    case KuvoTimerEventTypePaused:
        seen.value = event->paused.is_paused;
        break;
    case KuvoTimerEventTypeProfileChanged:
        seen.value = event->profile_changed.profile_id;
        seen.profile = event->profile_changed.profile;
        break;
    case KuvoTimerEventTypeSnapshotCreated:
        seen.value = event->snapshot_created.snapshot.type;
        seen.snapshot = event->snapshot_created.snapshot;
        break;
    default:
        break;
    }
    // The copy is complete by now, so the lock covers just the append.
    std::lock_guard lock(test->mutex_);
    test->seen_.push_back(seen);
}

void TimerServiceTest::start_service() {
    timer_fakes::in_thread([&] {
        thread_ = vexo_thread_alloc_ex("KuvoTimer", 16384, serve, this);
        // Set before the thread starts, so it holds from the service's first step.
        // seed_saved_state() writes under the same name.
        vexo_thread_set_appid(thread_, "kuvo_timer");
        vexo_thread_start(thread_);
    });
    ASSERT_TRUE(timer_fakes::wait_until([&] { return ready_.load() != nullptr; }));
    // Has to come before the subscription, because record() uses timer_ from the first event on.
    // Events published before the subscription are not recorded.
    timer_ = ready_.load();
    timer_fakes::in_thread([&] { recorder_ = vexo_pubsub_subscribe(timer_->event_pubsub, record, this); });
    // The start-up requests (the switch's first report, the saved snapshot) are handled first.
    barrier();
}

// Does nothing if the service is not running, so TearDown can follow a test that stopped it
// itself. Unsubscribing comes first, while the timer still exists: after the exit signal the
// service thread frees it. The join must precede freeing the thread.
void TimerServiceTest::stop_service() {
    if(thread_ == nullptr) {
        return;
    }
    timer_fakes::in_thread([&] {
        vexo_pubsub_unsubscribe(timer_->event_pubsub, recorder_);
        vexo_thread_signal(thread_, VexoSignalExit, nullptr);
        vexo_thread_join(thread_);
        vexo_thread_free(thread_);
    });
    thread_ = nullptr;
    timer_ = nullptr;
    // Cleared so that another start waits for the new timer instead of picking up the old pointer.
    ready_ = nullptr;
}

// Returns after the body has run, so bodies may capture locals by reference and callers can read
// the results straight away. The service may still have the request queued; barrier() waits for
// that.
void TimerServiceTest::call(const std::function<void(KuvoTimer*)>& body) {
    timer_fakes::in_thread([&] { body(timer_); });
}

KuvoTimerRunInfo TimerServiceTest::run_info() {
    KuvoTimerRunInfo info{};
    call([&](KuvoTimer* timer) { kuvo_timer_get_run_info(timer, &info); });
    return info;
}

// Returns when the service has handled this message and so those queued before it. It does not
// wait for polls of the clock or for the throttle timer.
void TimerServiceTest::barrier() {
    // A snapshot older than any the service knows: queued and handled in order like any change,
    // and ignored.
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeSetSnapshot;
    message.data.set_snapshot.snapshot.timestamp_ms = INT64_MIN;
    call([&](KuvoTimer* timer) {
        message.lock = vexo_event_flag_alloc();
        ASSERT_EQ(vexo_message_queue_put(timer->api_queue, &message, VexoWaitForever), VexoStatusOk);
        vexo_event_flag_wait(message.lock, KUVO_TIMER_API_LOCK_DONE, VexoFlagWaitAny, VexoWaitForever);
        vexo_event_flag_free(message.lock);
    });
}

KuvoTimerSnapshot TimerServiceTest::snapshot() {
    KuvoTimerSnapshot snapshot{};
    call([&](KuvoTimer* timer) { kuvo_timer_get_snapshot(timer, &snapshot); });
    return snapshot;
}

KuvoTimerProfile TimerServiceTest::profile(KuvoTimerProfileId id) {
    KuvoTimerProfile profile{};
    call([&](KuvoTimer* timer) { kuvo_timer_get_profile(timer, id, &profile); });
    return profile;
}

void TimerServiceTest::set_preset(KuvoTimerProfileId id, const KuvoTimerConfig& config, bool demo, bool smart_home) {
    KuvoTimerPreset preset{};
    std::strcpy(preset.app_config.theme_name, "kuvo");
    preset.app_config.is_smart_home_enabled = smart_home;
    preset.timer_config = config;
    preset.is_demo_mode_enabled = demo;
    call([&](KuvoTimer* timer) { kuvo_timer_set_preset(timer, id, &preset); });
}

// Overwrites the Kuvo preset and starts it. The mark keeps a State(Work) from an earlier start
// from ending the wait, and the barrier lets the rest of the start finish before the test takes
// its own mark.
void TimerServiceTest::start_with(const KuvoTimerConfig& config, bool demo, bool smart_home) {
    set_preset(KuvoTimerProfileIdKuvo, config, demo, smart_home);
    const size_t mark = events().size();
    call([](KuvoTimer* timer) { kuvo_timer_start(timer, KuvoTimerProfileIdKuvo); });
    ASSERT_TRUE(wait_for("State(Work)", mark));
    barrier();
}

// Returns a copy, so the caller can walk it while the service keeps appending. Two calls in a row
// may differ in length.
std::vector<Seen> TimerServiceTest::events() {
    std::lock_guard lock(mutex_);
    return seen_;
}

// The mark is clamped to the list's length: with 3 events and a mark of 7 left over from before
// clear_events(), the result is empty.
std::vector<std::string> TimerServiceTest::names_since(size_t mark) {
    const std::vector<Seen> all = events();
    return names_of(std::vector<Seen>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()));
}

void TimerServiceTest::clear_events() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

// Searches everything since the mark on each try, so an event that came before the call is found
// as well. Returns false when the time runs out.
bool TimerServiceTest::wait_for(const std::string& name, size_t mark, int timeout_ms) {
    return timer_fakes::wait_until([&] {
        for(const std::string& seen : names_since(mark)) {
            if(seen == name) {
                return true;
            }
        }
        return false;
    }, timeout_ms);
}

void TimerServiceTest::let_throttle_close() {
    // The window is the service's own loop timer; a generous margin keeps a loaded machine from
    // serving the next request before that timer.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    barrier();
}

// Call this before start_service(), because the service takes up the saved snapshot while
// starting.
void TimerServiceTest::seed_saved_state(const KuvoTimerSnapshot& snapshot) {
    KuvoTimerSavedState state{snapshot};
    timer_fakes::in_thread([&] { ASSERT_TRUE(kuvo_timer_saved_state_save(&state)); }, "kuvo_timer");
}
