// The real-time clock across resets and losses of the backup domain, in processes of their own.

#include "probe_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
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
