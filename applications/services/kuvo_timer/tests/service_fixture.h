#pragma once

// One timer service per test, on the storage service's fake card, with its peers faked (see
// timer_fakes.h) and every event of its channel recorded with the timer's counters as they stood
// when it was published.

#include "kuvo_timer_private.h"
#include "timer_fakes.h"

#include "settings_fixture.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

constexpr int64_t kT0 = 1700000000000;
constexpr const char* kCardId = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct Seen {
    KuvoTimerEventType type;
    // Mode, state, forced flag, paused flag, profile slot or snapshot type, by event.
    uint32_t value;
    uint32_t elapsed;
    uint32_t remaining;
    uint32_t index;
    bool running;
    KuvoTimerSnapshot snapshot;
    KuvoTimerProfile profile;

    // "Tick", "Mode(Interval)", "State(Rest)", "Ended(forced)", "Paused(1)", "Profile(0)",
    // "Snapshot(INTERVAL)".
    std::string name() const;
};

class TimerServiceTest : public SettingsTest {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // Builds the service (after the test has laid out its files) and waits until it serves.
    void start_service();
    void stop_service();

    // A request from a thread of the system, as clients make them.
    void call(const std::function<void(KuvoTimer*)>& body);
    KuvoTimerRunInfo run_info();
    KuvoTimerSnapshot snapshot();
    KuvoTimerProfile profile(KuvoTimerProfileId id);
    // Waits until every request made before has been handled. A getter would not do: the service
    // answers getters ahead of its other requests while it waits for the timer application.
    void barrier();

    void set_preset(KuvoTimerProfileId id, const KuvoTimerConfig& config, bool demo = false, bool smart_home = true);
    // Sets slot 0 to `config` and starts it; returns once the Work phase is under way.
    void start_with(const KuvoTimerConfig& config, bool demo = false, bool smart_home = true);

    std::vector<Seen> events();
    std::vector<std::string> names_since(size_t mark);
    void clear_events();
    // Waits until an event named `name` was seen after `mark`.
    bool wait_for(const std::string& name, size_t mark = 0, int timeout_ms = 10000);
    // Lets the throttle's window of 250 ms close, so the next change publishes at once.
    void let_throttle_close();

    // Writes the saved state "/data/state.json" of the service.
    void seed_saved_state(const KuvoTimerSnapshot& snapshot);

    KuvoTimer* timer_ = nullptr;

private:
    static int32_t serve(void* context);
    static void record(const void* message, void* context);

    VexoThread* thread_ = nullptr;
    std::atomic<KuvoTimer*> ready_{nullptr};
    VexoPubSubSubscription* recorder_ = nullptr;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

KuvoTimerConfig interval_config(uint32_t work_s, uint32_t rest_s, uint32_t cycles, bool autostart);
KuvoTimerConfig simple_config(uint32_t total_s);
KuvoTimerConfig infinite_config();
std::vector<std::string> names_of(const std::vector<Seen>& seen);
