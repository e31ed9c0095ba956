#pragma once

// The real-time clock for the time service's tests: it runs with the host's clock from wherever
// it was last set, starts as a fresh board's at 2026-01-01 00:00:00, and refuses what the real
// clock refuses (years outside 2000..2099).

#include <cstdint>

// Sets the clock to `unix_ms` now.
void fake_rtc_set_ms(int64_t unix_ms);
// 2026-01-01 00:00:00.000 now.
void fake_rtc_reset();
// How many times the clock was set through the hardware layer since the last reset.
int fake_rtc_sets();
// The host's time, Unix milliseconds.
int64_t host_now_ms();
