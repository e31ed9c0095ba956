// The time service over the storage service, with a clock of its own, a stand-in for the Wi-Fi
// service's state and real SNTP servers (the fixture and chronyd): when it synchronises, what
// comes after success and failure, its settings and local time.

#include "time_private.h"

#include "chronyd.h"
#include "fake_rtc.h"
#include "log_capture.h"
#include "settings_fixture.h"
#include "sntp_fixture.h"

#include <wifi_private.h>

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using storage_test::wait_until;

constexpr const char* kSettingsPath = "/ext/apps_data/time/settings.json";
constexpr uint32_t kWaitMs = 15000;
constexpr int64_t k2030Ms = 1893456000000;  // 2030-01-01 00:00:00

// Wraps the values in the file's envelope: "boot_delay": 60 becomes {"version": 1, "values":
// {"boot_delay": 60}}.
std::string settings_file(const std::string& values) {
    return R"({"version": 1, "values": {)" + values + "}}";
}

// Runs the time service in a thread of its own over the settings fixture. Calls to the service and
// the records go through in_thread; instance_ is how the service's thread hands its Time to the
// test, and the waiting helpers poll the schedule for an outcome.
class TimeTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        fake_rtc_reset();
        in_thread([&] {
            // TearDown leaves this record in place, so a later test in the same process can find
            // it already there.
            if (!vexo_record_exists("network")) {
                vexo_record_create("network", nullptr);
            }
            wifi_.state = vexo_state_alloc(sizeof(WifiInfo));
            // The record points at a member of the fixture, so TearDown must destroy it before the
            // fixture goes.
            vexo_record_create(RECORD_WIFI, &wifi_);
        });
    }

    void TearDown() override {
        // The service goes first, while the Wi-Fi record and its state still exist.
        stop_service();
        in_thread([&] {
            vexo_record_destroy(RECORD_WIFI);
            vexo_state_free(wifi_.state);
        });
        SettingsTest::TearDown();
    }

    // Starts the service on the settings file as it stands, with `server` in it when given.
    void start_service(const std::string& values = "") {
        if (!values.empty()) {
            put(kSettingsPath, settings_file(values));
        }
        service_ = vexo_thread_alloc_ex("TimeSrv", 16384, serve, this);
        vexo_thread_set_appid(service_, "time");
        vexo_thread_start(service_);
        // The instance is set by serve() once time_alloc() has returned; the getters below need
        // it.
        ASSERT_TRUE(wait_until([&] { return instance_.load() != nullptr; }));
    }

    void stop_service() {
        if (service_ == nullptr) {
            return;
        }
        // A synchronisation still running reports to the loop; let it finish first.
        EXPECT_TRUE(wait_until([&] { return !schedule().is_time_update_ongoing; }, 40000));
        in_thread([&] {
            // The signal has to come before the join: serve() returns only after time_run() does,
            // and frees the instance on its own thread.
            vexo_thread_signal(service_, VexoSignalExit, nullptr);
            vexo_thread_join(service_);
            vexo_thread_free(service_);
        });
        service_ = nullptr;
        // Cleared so that the next start_service() waits for the new instance rather than seeing
        // the freed one.
        instance_ = nullptr;
    }

    TimeSchedule schedule() {
        TimeSchedule result{};
        in_thread([&] { time_get_schedule(instance_, &result); });
        return result;
    }

    TimeSettings settings() {
        TimeSettings result{};
        in_thread([&] { time_get_settings(instance_, &result); });
        return result;
    }

    bool set_settings(const TimeSettings& settings) {
        bool result = false;
        in_thread([&] { result = time_set_settings(instance_, &settings); });
        return result;
    }

    LocalTime local_time() {
        LocalTime result{};
        in_thread([&] { result = time_get_local_time(instance_); });
        return result;
    }

    void wifi(WifiState state) {
        in_thread([&] {
            WifiInfo info{};
            info.state = state;
            vexo_state_set(wifi_.state, &info);
        });
    }

    // Both conditions are read from one snapshot of the schedule. A status that already matches
    // with no attempt running passes at once, so a test that expects the same status twice must
    // first wait for the new attempt by other means.
    bool synchronised(TimeStatus status) {
        return wait_until([&] {
            const TimeSchedule now = schedule();
            return !now.is_time_update_ongoing && now.status == status;
        }, kWaitMs);
    }

    size_t count(const std::string& text) {
        const std::string all = log.text();
        size_t found = 0;
        // Moves on by one character, so overlapping matches count too: "aa" is found twice in
        // "aaa".
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            found++;
        }
        return found;
    }

    LogCapture log;
    SntpFixture server;
    std::atomic<Time*> instance_{nullptr};

private:
    // The service thread's whole life: the instance is made, run and freed on this one thread. It
    // is published before time_run(), which returns only when the service ends.
    static int32_t serve(void* context) {
        auto* test = static_cast<TimeTest*>(context);
        Time* instance = time_alloc();
        test->instance_ = instance;
        time_run(instance);
        time_free(instance);
        return 0;
    }

    Wifi wifi_{};
    VexoThread* service_ = nullptr;
};

// ---- The schedule --------------------------------------------------------------------------

TEST_F(TimeTest, FirstSynchronisationAfterTheBootDelay) {
    struct Case {
        const char* what;
        const char* values;
        bool running;
        uint32_t interval;
    } cases[] = {
        {"no file", "", true, 300000},
        {"a boot delay of 60", R"("boot_delay": 60)", true, 60000},
        // Below its range: the default takes its place.
        {"a boot delay of 30", R"("boot_delay": 30)", true, 300000},
        {"periodic synchronisation off", R"("is_enabled": false)", false, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case starts without a file; the first one passes no values, so start_service()
        // writes none either.
        std::remove(host_path(kSettingsPath).c_str());
        start_service(test.values);
        const TimeSchedule now = schedule();
        EXPECT_EQ(now.status, TimeStatusBoot);
        EXPECT_FALSE(now.is_time_update_ongoing);
        EXPECT_EQ(now.timer_running, test.running);
        if (test.running) {
            EXPECT_EQ(now.timer_interval, test.interval);
            // Allows ten seconds to pass since the start: for 300000 the time left must be above
            // 290000.
            EXPECT_GT(now.timer_remaining, test.interval - 10000);
        }
        // What was missing or refused is in the file now.
        Document file(document(kSettingsPath));
        const int stored = cJSON_GetObjectItem(file.get("values"), "boot_delay")->valueint;
        // An interval of 300000 ms is stored as 300 s. The case with no timer has interval 0, so
        // the default of 300 is expected directly.
        EXPECT_EQ(stored, test.running ? static_cast<int>(test.interval / 1000) : 300);
        stop_service();
    }
}

// The connection, not the boot timer, triggers the request: the boot delay is the default 300 s,
// far beyond the 15 s wait.
TEST_F(TimeTest, WifiConnectingSynchronisesAtOnceThenAfterTheBackgroundInterval) {
    server.script({sntp_reply({k2030Ms})});
    start_service(R"("server_address": ")" + server.url() + R"(")");
    wifi(WifiStateDisconnected);
    EXPECT_EQ(server.requests(), 0);
    wifi(WifiStateConnected);

    ASSERT_TRUE(synchronised(TimeStatusInSync));
    EXPECT_EQ(server.requests(), 1);
    const TimeSchedule now = schedule();
    EXPECT_TRUE(now.timer_running);
    // Three hours: 3 * 3600 * 1000.
    EXPECT_EQ(now.timer_interval, 10800000u);
    // The server's time is fixed while the clock runs on after being set, hence the tolerance of a
    // second.
    EXPECT_NEAR(static_cast<double>(time_get_timestamp_ms()), static_cast<double>(k2030Ms), 1000.0);
    EXPECT_EQ(count("updating: wi-fi connected"), 1u);
    EXPECT_TRUE(log.contains("Exact UTC time: 2030-01-01 00:00:00.")) << log.text();
    EXPECT_TRUE(log.contains("SNTP time update successful"));
}

TEST_F(TimeTest, AFailedSynchronisationLeavesTheClockAndRetries) {
    SntpAnswer unsynchronised{k2030Ms};
    // Leap 3 is NTP's mark for a server whose own clock is not synchronised; the time in the
    // answer is otherwise good.
    unsynchronised.leap = 3;
    server.script({sntp_reply(unsynchronised)});
    start_service(R"("server_address": ")" + server.url() + R"(", "retry_sync_interval": 900)");
    const uint64_t before = time_get_timestamp_ms();
    wifi(WifiStateConnected);

    ASSERT_TRUE(synchronised(TimeStatusRetry));
    const TimeSchedule now = schedule();
    EXPECT_TRUE(now.timer_running);
    EXPECT_EQ(now.timer_interval, 900000u);
    EXPECT_EQ(fake_rtc_sets(), 0);
    // Unsigned, so a clock moved back would wrap to a huge difference and fail as well as one
    // moved to 2030.
    EXPECT_LT(time_get_timestamp_ms() - before, 60000u);
    EXPECT_TRUE(log.contains("TIME error: server not synchronised")) << log.text();
    EXPECT_TRUE(log.contains("SNTP time update failed"));
}

// A server out of reach fails every retry the same way: the log says so once, and again when
// the outcome changes.
TEST_F(TimeTest, ARepeatedFailureIsLoggedOnceUntilTheOutcomeChanges) {
    SntpAnswer unsynchronised{k2030Ms};
    unsynchronised.leap = 3;
    server.script({sntp_reply(unsynchronised)});
    start_service(R"("server_address": ")" + server.url() + R"(")");
    // One attempt with a log of its own. Going through disconnected first makes the connection a
    // new one.
    const auto attempt = [&](TimeStatus expected) {
        log.clear();
        wifi(WifiStateDisconnected);
        wifi(WifiStateConnected);
        // The status may already be the expected one from the attempt before, so the end of this
        // attempt's thread is awaited first.
        ASSERT_TRUE(wait_until([&] { return count("Thread stopped") == 1; }, kWaitMs)) << log.text();
        ASSERT_TRUE(synchronised(expected));
    };
    // The level tag is part of the text, since the repeated failure is still logged, only at debug
    // level.
    const std::string error_line = "[E][TimeUpdate] \033[0mTIME error: server not synchronised";
    const std::string failed_line = "[E][TimeSvc] \033[0mSNTP time update failed";

    attempt(TimeStatusRetry);
    EXPECT_EQ(count(error_line), 1u) << log.text();
    EXPECT_EQ(count(failed_line), 1u);

    attempt(TimeStatusRetry);
    EXPECT_EQ(count(error_line), 0u) << log.text();
    EXPECT_EQ(count(failed_line), 0u);
    EXPECT_EQ(count("[D][TimeUpdate] \033[0mTIME error: server not synchronised"), 1u);
    EXPECT_EQ(count("[D][TimeSvc] \033[0mSNTP time update failed"), 1u);

    // A success in between changes the outcome, so the failure after it is logged as an error
    // again.
    server.script({sntp_reply({k2030Ms})});
    attempt(TimeStatusInSync);
    server.script({sntp_reply(unsynchronised)});
    attempt(TimeStatusRetry);
    EXPECT_EQ(count(error_line), 1u) << log.text();
    EXPECT_EQ(count(failed_line), 1u);
}

TEST_F(TimeTest, TwoConnectionsInQuickSuccessionStartOneSynchronisation) {
    server.script({sntp_reply({k2030Ms})});
    // Held back, the first reply keeps the synchronisation running for as long as the test needs.
    server.hold();
    start_service(R"("server_address": ")" + server.url() + R"(")");
    wifi(WifiStateConnected);
    ASSERT_TRUE(wait_until([&] { return server.waiting(); }, kWaitMs));
    wifi(WifiStateDisconnected);
    wifi(WifiStateConnected);
    // The second connection must reach the service while the first synchronisation still runs:
    // were it to arrive together with the outcome, it would count as a connection after it. Two
    // answered requests mean the service's loop has gone past the event's pass.
    settings();
    settings();
    server.release();

    ASSERT_TRUE(synchronised(TimeStatusInSync));
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(count("Starting thread..."), 1u);
}

TEST_F(TimeTest, WithPeriodicSynchronisationOffAConnectionStillSynchronisesOnce) {
    server.script({sntp_reply({k2030Ms})});
    start_service(R"("server_address": ")" + server.url() + R"(", "is_enabled": false)");
    wifi(WifiStateConnected);

    ASSERT_TRUE(synchronised(TimeStatusInSync));
    EXPECT_EQ(server.requests(), 1);
    // The switch governs the timer only; a connection is a trigger of its own.
    EXPECT_FALSE(schedule().timer_running);
    EXPECT_NEAR(static_cast<double>(time_get_timestamp_ms()), static_cast<double>(k2030Ms), 1000.0);
}

TEST_F(TimeTest, SwitchingOffDuringASynchronisationStartsNoTimerAfterIt) {
    server.script({sntp_reply({k2030Ms})});
    server.hold();
    start_service(R"("server_address": ")" + server.url() + R"(")");
    wifi(WifiStateConnected);
    ASSERT_TRUE(wait_until([&] { return server.waiting(); }, kWaitMs));

    TimeSettings off = settings();
    off.is_enabled = false;
    // The settings change while the reply is held, so the service has to go by the new switch, not
    // the one it started with, when the outcome arrives.
    ASSERT_TRUE(set_settings(off));
    server.release();

    ASSERT_TRUE(synchronised(TimeStatusInSync));
    EXPECT_FALSE(schedule().timer_running);
    EXPECT_EQ(server.requests(), 1);
}

// ---- Settings ------------------------------------------------------------------------------

TEST_F(TimeTest, SwitchingOnSynchronisesAtOnceAgainstChronyd) {
    Chronyd chronyd;
    ASSERT_TRUE(chronyd.ok()) << chronyd.problem();
    start_service(R"("server_address": ")" + chronyd.url() + R"(", "is_enabled": false)");
    EXPECT_LT(time_get_timestamp_ms(), static_cast<uint64_t>(k2030Ms));

    TimeSettings on = settings();
    on.is_enabled = true;
    ASSERT_TRUE(set_settings(on));
    ASSERT_TRUE(synchronised(TimeStatusInSync)) << log.text();

    EXPECT_NEAR(static_cast<double>(time_get_timestamp_ms()), static_cast<double>(host_now_ms()), 100.0);
    // No Wi-Fi state was set in this test: switching on goes by way of the timer, which the log
    // names as the trigger.
    EXPECT_TRUE(log.contains("updating: background timer fired"));
    EXPECT_TRUE(log.contains("Exact UTC time: ")) << log.text();
    EXPECT_TRUE(log.contains("RTC time adjusted by +")) << log.text();
    EXPECT_EQ(schedule().timer_interval, 10800000u);
    TimeSettings published{};
    // The published state is a second way to the settings, besides time_get_settings(), and has to
    // follow the change too.
    in_thread([&] { vexo_state_get(time_get_settings_state(instance_.load()), &published); });
    EXPECT_TRUE(published.is_enabled);
}

TEST_F(TimeTest, SettingsThatCannotBeStoredChangeNothing) {
    start_service();
    const TimeSettings before = settings();
    const std::string file = get(kSettingsPath);

    TimeSettings refused = before;
    refused.boot_delay = 30;
    EXPECT_FALSE(set_settings(refused));

    // With the card full, valid settings fail at the writing. Two fields differ, so both the zone
    // and the switch show below whether anything was kept.
    fill_card();
    TimeSettings berlin = before;
    ASSERT_TRUE(utz_get_zone_by_name("Berlin", &berlin.timezone));
    berlin.is_enabled = false;
    EXPECT_FALSE(set_settings(berlin));

    const TimeSettings after = settings();
    EXPECT_STREQ(after.timezone.name, "Universal");
    EXPECT_TRUE(after.is_enabled);
    EXPECT_EQ(after.boot_delay, 300);
    EXPECT_EQ(get(kSettingsPath), file);
    EXPECT_TRUE(schedule().timer_running);
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(TimeTest, LocalTimeFollowsTheZonesDaylightSaving) {
    // Periodic synchronisation stays off so that no timer can set the clock while the cases move
    // it.
    start_service(R"("is_enabled": false)");
    struct Case {
        const char* zone;
        int64_t utc_ms;
        const char* local;
    } cases[] = {
        // The last Sunday of March, 01:00 UTC.
        {"Berlin", 1774745999000, "2026-03-29T01:59:59+01:00"},
        {"Berlin", 1774746000000, "2026-03-29T03:00:00+02:00"},
        // The second Sunday of March, 02:00 local.
        {"New York", 1772953199000, "2026-03-08T01:59:59-05:00"},
        {"New York", 1772953200000, "2026-03-08T03:00:00-04:00"},
        {"Universal", 1774746000000, "2026-03-29T01:00:00+00:00"},
    };
    // 1774746000000 is 01:00:00 UTC, when Berlin goes from +01:00 to +02:00, so 01:59:59 is
    // followed by 03:00:00.
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.zone) + " " + test.local);
        TimeSettings zoned = settings();
        ASSERT_TRUE(utz_get_zone_by_name(test.zone, &zoned.timezone));
        ASSERT_TRUE(set_settings(zoned));
        Document file(document(kSettingsPath));
        EXPECT_STREQ(cJSON_GetObjectItem(file.get("values"), "timezone")->valuestring, test.zone);

        // The clock keeps running, so it is set last; each case starts on a whole second and has
        // 999 ms before its text would change.
        fake_rtc_set_ms(test.utc_ms);
        const LocalTime local = local_time();
        char text[DATETIME_TIMESTAMP_TEXT_SIZE];
        datetime_format_timestamp(&local, text);
        EXPECT_STREQ(text, test.local);
    }
}

} // namespace
