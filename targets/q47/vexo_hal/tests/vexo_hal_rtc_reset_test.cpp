// The real-time clock across resets and losses of the backup domain, in processes of their own.

#include "probe_fixture.h"

#include "backup_ram_factory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

using RtcResetTest = ProbeTest;

struct Reading {
    std::string datetime;
    long long rtc_ms = 0;
    long long host_ms = 0;       // just before the clock was read
    long long host_ms_after = 0; // just after
};

// The last "rtc ..." line of a probe's output.
Reading last_reading(const std::string& out) {
    Reading reading;
    const size_t at = out.rfind("rtc ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no reading in: " << out;
        return reading;
    }
    char datetime[40] = {};
    unsigned dow = 0;
    EXPECT_EQ(std::sscanf(out.c_str() + at, "rtc %39[0-9: .-] dow %u rtc_ms %lld host_ms %lld %lld", datetime, &dow,
                          &reading.rtc_ms, &reading.host_ms, &reading.host_ms_after),
              5)
        << out;
    reading.datetime = std::string(datetime) + " dow " + std::to_string(dow);
    return reading;
}

TEST_F(RtcResetTest, ALostBackupDomainStartsTheClockAtTheDefault) {
    struct Case {
        const char* name;
        bool create;
        size_t size;
    } cases[] = {
        {"no backup RAM file", false, 0},
        {"a file of another size", true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(file().c_str());
        if (c.create) {
            write_file(std::vector<uint8_t>(c.size, 0x5A));
        }
        const Reading reading = last_reading(probe("rtc-show"));
        EXPECT_EQ(reading.datetime.substr(0, 20), "2026-01-01 00:00:00.") << reading.datetime;
        EXPECT_LT(reading.rtc_ms - 1'767'225'600'000LL, 100) << "a few milliseconds after the start";
    }
}

// The backup RAM a board puts into a new folder: the clock was set at the factory, so the first
// start reads on from the time it was written, with the right day of week, and never falls back
// to the default date.
TEST_F(RtcResetTest, AFactoryBackupRamStartsTheClockAtTheTimeItWasWritten) {
    struct Case {
        const char* name;
        int64_t written; // seconds before now
    } cases[] = {
        {"written now", 0},
        {"written an hour and a day ago", 90'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(file().c_str());
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        ASSERT_TRUE(vexo_hal_backup_ram_factory_write(dir_.c_str(), now - c.written));
        EXPECT_FALSE(vexo_hal_backup_ram_factory_write(dir_.c_str(), now)) << "an existing file is kept";
        const Reading reading = last_reading(probe("rtc-show"));
        // The calendar runs from the host's clock: the time written only names the day it counts from.
        EXPECT_LT(std::llabs(reading.rtc_ms - reading.host_ms), 2'000) << reading.datetime;
        const time_t shown = static_cast<time_t>(reading.rtc_ms / 1000);
        tm utc{};
        gmtime_r(&shown, &utc);
        const unsigned monday_first = utc.tm_wday == 0 ? 7u : static_cast<unsigned>(utc.tm_wday);
        EXPECT_EQ(reading.datetime.substr(reading.datetime.size() - 5), "dow " + std::to_string(monday_first));
    }
}

TEST_F(RtcResetTest, ASetClockRunsOnAcrossAResetWithoutTouchingTheHostClock) {
    const std::string out = probe("rtc-set-then-reset");
    ASSERT_TRUE(in_order(out, {"set host_ms ", "reset\n", "rtc 2031-06-15 08:00:0"})) << out;
    long long set_before = 0;
    long long set_after = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("set host_ms "), "set host_ms %lld %lld", &set_before, &set_after), 2);
    const Reading after = last_reading(out);
    const long long set_rtc_ms = 1'939'276'800'250LL;
    // Host readings bracket both the set and the read, so a probe preempted on a loaded machine
    // widens the window rather than failing; the clock must fall within 10 ms of it.
    const long long ran = after.rtc_ms - set_rtc_ms;
    EXPECT_GE(ran, after.host_ms - set_after - 10) << out;
    EXPECT_LE(ran, after.host_ms_after - set_before + 10) << out;
    EXPECT_LT(after.host_ms - 1'939'276'800'000LL, 0) << "the host's clock is not in 2031";

    // The next start reads on from there: the marker keeps the clock from being set again.
    const Reading again = last_reading(probe("rtc-show"));
    EXPECT_EQ(again.datetime.substr(0, 17), "2031-06-15 08:00:") << again.datetime;
    EXPECT_EQ(again.datetime.substr(again.datetime.size() - 5), "dow 7");
}

} // namespace
