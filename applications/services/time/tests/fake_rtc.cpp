/*
 * Keeps a simulated clock as an offset from the host's, so it advances by itself and setting it
 * only changes the offset. The hardware-layer functions at the end read and set that same clock,
 * and only a set through them is counted.
 */
#include "fake_rtc.h"

#include <vexo_hal_rtc.h>

#include <core/check.h>

#include <atomic>
#include <ctime>

namespace {

constexpr int64_t kFreshBoardMs = 1767225600000;  // 2026-01-01 00:00:00 UTC

std::atomic<int64_t> g_offset_ms{0};
std::atomic<int> g_sets{0};

int64_t now_ms() {
    return host_now_ms() + g_offset_ms.load();
}

} // namespace

int64_t host_now_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void fake_rtc_set_ms(int64_t unix_ms) {
    // With the host at 5000, setting 7000 stores 2000; 300 ms later the clock reads 7300.
    g_offset_ms = unix_ms - host_now_ms();
}

void fake_rtc_reset() {
    fake_rtc_set_ms(kFreshBoardMs);
    g_sets = 0;
}

int fake_rtc_sets() {
    return g_sets.load();
}

extern "C" {

DateTimeMs vexo_hal_rtc_get_datetime(void) {
    return datetime_timestamp_ms_to_datetime(now_ms());
}

bool vexo_hal_rtc_can_hold(const DateTimeMs* datetime) {
    vexo_check(datetime != nullptr);
    return datetime->dt.date.year >= 2000 && datetime->dt.date.year <= 2099 && datetime->millis < 1000;
}

void vexo_hal_rtc_set_datetime(const DateTimeMs* datetime) {
    // The check comes before the clock and the count change.
    vexo_check(vexo_hal_rtc_can_hold(datetime));
    fake_rtc_set_ms(datetime_datetime_to_timestamp_ms(datetime));
    g_sets++;
}

uint64_t vexo_hal_rtc_get_timestamp_ms(void) {
    return static_cast<uint64_t>(now_ms());
}

} // extern "C"
