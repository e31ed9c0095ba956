// The real-time clock in one process: register conversions, setting and reading with
// milliseconds, and the misuse that stops the system.

#include "vexo_hal_rtc.h"

#include "vexo_hal_bus.h"
#include "vexo_hal_cortex.h"

#include "../internal/rtc.h"
#include "hal_test_environment.h"

#include <core/check.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

// Hands the shared environment to GoogleTest, which owns it from then on, before the tests start.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

constexpr int kCrashed = VEXO_CRASH_EXIT_STATUS;

// Builds a value without checking it, so the tests can also make impossible dates. The day of week
// counts from Monday as 1 to Sunday as 7.
DateTimeMs at(uint16_t year, uint8_t month, uint8_t day, uint8_t dayofweek, uint8_t hour, uint8_t minute,
              uint8_t second, uint16_t millis) {
    return {{{year, month, day, dayofweek}, {hour, minute, second}}, millis};
}

// Compares field by field, so a failure names the field that differs and padding bytes play no
// part.
void expect_same(const DateTimeMs& expected, const DateTimeMs& actual) {
    EXPECT_EQ(expected.dt.date.year, actual.dt.date.year);
    EXPECT_EQ(expected.dt.date.month, actual.dt.date.month);
    EXPECT_EQ(expected.dt.date.dayofmonth, actual.dt.date.dayofmonth);
    EXPECT_EQ(expected.dt.date.dayofweek, actual.dt.date.dayofweek);
    EXPECT_EQ(expected.dt.time.hour, actual.dt.time.hour);
    EXPECT_EQ(expected.dt.time.minute, actual.dt.time.minute);
    EXPECT_EQ(expected.dt.time.second, actual.dt.time.second);
    EXPECT_EQ(expected.millis, actual.millis);
}

int64_t host_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The first register value counts down from the second, the prescaler, so milliseconds are
// (prescaler - count) * 1000 / (prescaler + 1), cut to a whole number. With 255, a count of 127
// gives 128 * 1000 / 256 = 500 and a count of 0 gives 996.
TEST(VexoHalRtcRegisters, ReadingsConvertToCalendarTime) {
    // A count above the prescaler means a fraction below zero, so a second is borrowed. 300
    // against 255 gives -45 steps, about -176 ms, which reads as 824 ms of the second before. At
    // midnight the borrow must also step back the date and day of week: 1 March 2024 becomes
    // Thursday 29 February.
    struct Case {
        const char* name;
        vexo_hal::rtc::Registers registers;
        DateTimeMs expected;
    } cases[] = {
        {"start of a second", {255, 255, 0x123045, 0x256115}, at(2025, 1, 15, 3, 12, 30, 45, 0)},
        {"half a second", {127, 255, 0x123045, 0x256115}, at(2025, 1, 15, 3, 12, 30, 45, 500)},
        {"last step of a second", {0, 255, 0x235959, 0x999231}, at(2099, 12, 31, 4, 23, 59, 59, 996)},
        {"another prescaler", {0, 1023, 0x000000, 0x002101}, at(2000, 1, 1, 1, 0, 0, 0, 999)},
        // A shift still pending: the registers already show the next second.
        {"pending shift", {255 + 128, 255, 0x123046, 0x256115}, at(2025, 1, 15, 3, 12, 30, 45, 500)},
        {"pending shift across a new year", {256 + 44, 255, 0x000000, 0x268101},
         at(2025, 12, 31, UTZ_WEDNESDAY, 23, 59, 59, 824)},
        {"pending shift across a leap day", {511, 255, 0x000000, 0x24A301},
         at(2024, 2, 29, UTZ_THURSDAY, 23, 59, 59, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same(c.expected, vexo_hal::rtc::decode(c.registers));
    }
}

// Time and date are BCD, with the day of week in the top three bits of the month byte: 0x61 is day
// 3, month 1. The low part of the shift is 255 minus the whole 1/256 steps in the milliseconds:
// 500 ms is 128 steps, leaving 127, and 999 ms is 255 steps, leaving 0.
TEST(VexoHalRtcRegisters, SettingsEncodeAsBcdAndAShift) {
    struct Case {
        DateTimeMs value;
        uint32_t tr;
        uint32_t dr;
        uint32_t shift;
    } cases[] = {
        {at(2025, 1, 15, 3, 12, 30, 45, 500), 0x123045, 0x256115, 0x8000'0000u | 127},
        {at(2000, 1, 1, 6, 0, 0, 0, 0), 0x000000, 0x00C101, 0x8000'0000u | 255},
        {at(2099, 12, 31, 4, 23, 59, 59, 999), 0x235959, 0x999231, 0x8000'0000u | 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tr);
        EXPECT_EQ(vexo_hal::rtc::encode_time(c.value.dt), c.tr);
        EXPECT_EQ(vexo_hal::rtc::encode_date(c.value.dt), c.dr);
        EXPECT_EQ(vexo_hal::rtc::encode_shift(vexo_hal::rtc::kPredivS, c.value.millis), c.shift);
    }
}

class VexoHalRtcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once per process, so a repeated suite does not initialise the clock again. The core
        // and the bus come up before the clock, and its early stage before the full one.
        static const bool started = [] {
            vexo_hal_cortex_init_early();
            vexo_hal_bus_init_early();
            vexo_hal_rtc_init_early();
            vexo_hal_rtc_init();
            return true;
        }();
        (void)started;
    }
};

// Depends on running before the other tests of this fixture, which set the clock. GoogleTest keeps
// the order of definition unless told to shuffle.
TEST_F(VexoHalRtcTest, AFreshBackupDomainStartsAtTheDefaultInstant) {
    // The suite's backup RAM is the process's own memory: it starts as a lost domain.
    const DateTimeMs now = vexo_hal_rtc_get_datetime();
    // Seconds and milliseconds are taken from the reading itself, because some time has passed
    // since the start; the check below bounds the seconds.
    expect_same(at(2026, 1, 1, UTZ_THURSDAY, 0, 0, now.dt.time.second, now.millis), now);
    EXPECT_LT(now.dt.time.second, 5);
}

TEST_F(VexoHalRtcTest, MillisecondsComeBackWithinAStep) {
    for (const uint16_t millis : {0, 100, 500, 900, 999}) {
        SCOPED_TRACE(millis);
        const DateTimeMs set = at(2025, 1, 15, 3, 12, 30, 45, millis);
        // Taken before the set, so the elapsed time covers everything between setting and reading,
        // however slowly the thread runs.
        const int64_t before = host_ms();
        vexo_hal_rtc_set_datetime(&set);
        const DateTimeMs read = vexo_hal_rtc_get_datetime();
        const int64_t elapsed = host_ms() - before;
        const int64_t difference = datetime_datetime_to_timestamp_ms(&read) - datetime_datetime_to_timestamp_ms(&set);
        // One step is 1000 / 256, about 3.9 ms, so rounding may put the reading up to 4 ms before
        // the value set.
        EXPECT_GE(difference, -4);
        EXPECT_LE(difference, 4 + elapsed);
        EXPECT_EQ(read.dt.date.dayofweek, 3) << "the day of week is kept as written";
    }
}

TEST_F(VexoHalRtcTest, TheLastMillisecondOfADayNeverReadsAsTheSecondBefore) {
    const DateTimeMs set = at(2025, 12, 31, UTZ_WEDNESDAY, 23, 59, 59, 999);
    vexo_hal_rtc_set_datetime(&set);
    const DateTimeMs read = vexo_hal_rtc_get_datetime();
    // The clock may pass midnight between the set and the read, so both sides of the new year are
    // accepted. A lost or doubled carry would fail either branch, for example by showing second 58
    // or an early fraction of second 59.
    if (read.dt.date.year == 2025) {
        EXPECT_EQ(read.dt.time.second, 59);
        EXPECT_GE(read.millis, 990);
    } else {
        expect_same(at(2026, 1, 1, UTZ_THURSDAY, 0, 0, 0, read.millis), read);
        EXPECT_LT(read.millis, 100);
    }
}

TEST_F(VexoHalRtcTest, TimestampsCountFrom1970AndTheHostClockStays) {
    const int64_t host_before = host_ms();
    const DateTimeMs set = at(2031, 6, 15, UTZ_SUNDAY, 8, 0, 0, 250);
    vexo_hal_rtc_set_datetime(&set);
    const uint64_t ms = vexo_hal_rtc_get_timestamp_ms();
    const uint32_t seconds = vexo_hal_rtc_get_timestamp();
    // 1,939,276,800 is 2031-06-15 08:00:00 UTC in seconds since 1970; the extra 250 are the
    // milliseconds set.
    EXPECT_GE(ms, 1'939'276'800'250u);
    EXPECT_LT(ms, 1'939'276'800'250u + 1000);
    // Whole seconds, with the fraction dropped. This holds while the reads come within 750 ms of
    // the set, before the next second begins.
    EXPECT_EQ(seconds, 1'939'276'800u);
    EXPECT_LT(host_ms() - host_before, 60'000) << "setting the device's time leaves the host's clock alone";
}

TEST_F(VexoHalRtcTest, TimeAdvancesAtTheHostsRate) {
    const DateTimeMs set = at(2025, 1, 15, 3, 12, 30, 45, 0);
    vexo_hal_rtc_set_datetime(&set);
    // Each reading is bracketed by host readings, so a thread preempted between two lines on a
    // loaded machine widens the window instead of failing the comparison.
    const int64_t before_start = host_ms();
    const uint64_t start = vexo_hal_rtc_get_timestamp_ms();
    const int64_t after_start = host_ms();
    while (host_ms() - after_start < 300) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int64_t before_end = host_ms();
    const uint64_t end = vexo_hal_rtc_get_timestamp_ms();
    const int64_t after_end = host_ms();
    // Both readings are quantised to steps of 1/256 second, so their difference may be off by up
    // to two steps, about 7.8 ms.
    const double resolution_ms = 2 * 1000.0 / 256;
    // The lower bound uses the inner pair of host readings, the shortest time that can have passed
    // between the two clock readings. The upper bound below uses the outer pair, the longest.
    EXPECT_GE(static_cast<double>(end - start), static_cast<double>(before_end - after_start) - resolution_ms);
    EXPECT_LE(static_cast<double>(end - start), static_cast<double>(after_end - before_start) + resolution_ms);
}

// What the clock cannot hold is refused by the question callers ask, and stops the system when
// set anyway.
TEST_F(VexoHalRtcTest, WhatTheClockCannotHoldIsRefusedOrStopsTheSystem) {
    const DateTimeMs valid = at(2025, 1, 15, 3, 12, 30, 45, 0);
    // The first two lie just outside the years 2000 to 2099. The last two have a day and month in
    // range on their own and fail only against the length of February in that year.
    struct Case {
        const char* name;
        DateTimeMs value;
    } cases[] = {
        {"1999", at(1999, 12, 31, 5, 0, 0, 0, 0)},
        {"2100", at(2100, 1, 1, 5, 0, 0, 0, 0)},
        {"month 13", at(2025, 13, 1, 1, 0, 0, 0, 0)},
        {"hour 24", at(2025, 1, 1, 1, 24, 0, 0, 0)},
        {"millis 1000", at(2025, 1, 1, 1, 0, 0, 0, 1000)},
        {"30 February", at(2024, 2, 30, 5, 0, 0, 0, 0)},
        {"29 February of a common year", at(2025, 2, 29, 6, 0, 0, 0, 0)},
    };
    EXPECT_TRUE(vexo_hal_rtc_can_hold(&valid));
    const DateTimeMs last = at(2099, 12, 31, 4, 23, 59, 59, 999);
    EXPECT_TRUE(vexo_hal_rtc_can_hold(&last));
    const DateTimeMs leap_day = at(2024, 2, 29, 4, 0, 0, 0, 0);
    EXPECT_TRUE(vexo_hal_rtc_can_hold(&leap_day));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(vexo_hal_rtc_can_hold(&c.value));
        // The set runs in a child process, so the clock of this process is not touched by the
        // refused values.
        EXPECT_EXIT(vexo_hal_rtc_set_datetime(&c.value), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    }
    EXPECT_EXIT(vexo_hal_rtc_set_datetime(nullptr), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    // Makes the read from interrupt context. The pattern also requires the ISR mark in the
    // message, so a check failing in thread context would not satisfy it.
    EXPECT_EXIT(kernel_isr_call(0, [](void*) { (void)vexo_hal_rtc_get_datetime(); }, nullptr),
                ::testing::ExitedWithCode(kCrashed), "\\[ISR .*vexo_check failed");
    // Holding back synchronisation makes the read run into its timeout. The hold is set inside the
    // child process, so it does not carry over to this one.
    EXPECT_EXIT(
        {
            vexo_hal::rtc::peripheral::hold_synchronisation(true);
            (void)vexo_hal_rtc_get_datetime();
        },
        ::testing::ExitedWithCode(kCrashed), "RTC sync timeout: RS flag not set in time");
    // After all the stops in child processes, the clock here still accepts a valid value.
    vexo_hal_rtc_set_datetime(&valid);
}

} // namespace
