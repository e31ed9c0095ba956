/*
 * Keeps calendar time in the RTC's registers and converts it to and from date, time and
 * milliseconds. The early init picks the crystal, and the later one sets the prescalers and gives
 * a clock without its marker a start date. A reading copies the registers in a critical section
 * and decodes them after it; both timestamps are built on that reading. Setting the clock writes
 * whole seconds first and then shifts the running calendar to the wanted millisecond.
 */
#include "vexo_hal_rtc.h"

#include "internal/critical.h"
#include "internal/rtc.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_cortex.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>

#include <sched.h>

namespace vexo_hal::rtc {

namespace {

constexpr const char* kTag = "VexoHalRtc";
constexpr uint32_t kLimitUs = 1'000'000;

// Two decimal digits, one per nibble: 59 becomes 0x59. Values above 99 do not fit the register
// fields.
uint32_t bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}

uint32_t from_bcd(uint32_t value) {
    return (value >> 4) * 10 + (value & 0xF);
}

// Spins without yielding, because callers also use it inside critical sections. A condition still
// false after kLimitUs stops the system with the given message.
void wait_until(bool (*condition)(), const char* failure) {
    const VexoHalCortexTimer limit = vexo_hal_cortex_timer_get(kLimitUs);
    while (!condition()) {
        if (vexo_hal_cortex_timer_is_expired(limit)) {
            vexo_crash(failure);
        }
    }
}

void yield() {
    if (vexo_kernel_is_running()) {
        vexo_thread_yield();
    } else {
        sched_yield();
    }
}

// The month is tested before it is used to look up the month's length. Weekday 0 passes, so a
// caller may leave it unset.
bool valid(const DateTimeMs& value) {
    const DateTime& dt = value.dt;
    return dt.date.year >= 2000 && dt.date.year <= 2099 && dt.date.month >= 1 && dt.date.month <= 12
        && dt.date.dayofmonth >= 1
        && dt.date.dayofmonth <= datetime_get_days_per_month(datetime_is_leap_year(dt.date.year), dt.date.month)
        && dt.date.dayofweek <= 7 && dt.time.hour < 24 && dt.time.minute < 60 && dt.time.second < 60
        && value.millis < 1000;
}

} // namespace

DateTimeMs decode(const Registers& registers) {
    DateTimeMs result{};
    DateTime& dt = result.dt;
    dt.time.second = static_cast<uint8_t>(from_bcd(registers.tr & 0x7F));
    dt.time.minute = static_cast<uint8_t>(from_bcd((registers.tr >> 8) & 0x7F));
    dt.time.hour = static_cast<uint8_t>(from_bcd((registers.tr >> 16) & 0x3F));
    dt.date.dayofmonth = static_cast<uint8_t>(from_bcd(registers.dr & 0x3F));
    dt.date.month = static_cast<uint8_t>(from_bcd((registers.dr >> 8) & 0x1F));
    dt.date.dayofweek = static_cast<uint8_t>((registers.dr >> 13) & 0x7);
    dt.date.year = static_cast<uint16_t>(2000 + from_bcd((registers.dr >> 16) & 0xFF));
    uint32_t subseconds = registers.ssr;
    // With prediv_s 255, an ssr of 300 means one second back and 300 % 256 = 44, which gives 211 *
    // 1000 / 256 = 824 ms.
    if (subseconds > registers.prediv_s) {
        // A shift is still pending: the registers already show the second it added.
        dt = datetime_timestamp_to_datetime(datetime_datetime_to_timestamp(&dt) - 1);
        subseconds %= registers.prediv_s + 1;
    }
    // The sub-second counter runs down, so the elapsed part is prediv_s minus its value. With 255,
    // a count of 127 gives 500 ms and a count of 0 gives 996, the highest result.
    result.millis =
        static_cast<uint16_t>((registers.prediv_s - subseconds) * 1000 / (registers.prediv_s + 1));
    return result;
}

uint32_t encode_time(const DateTime& dt) {
    return (bcd(dt.time.hour) << 16) | (bcd(dt.time.minute) << 8) | bcd(dt.time.second);
}

// The weekday is three plain bits above the five of the month. 2026-01-01 with weekday 4 gives
// 0x268101.
uint32_t encode_date(const DateTime& dt) {
    return (bcd(dt.date.year - 2000u) << 16) | (static_cast<uint32_t>(dt.date.dayofweek & 0x7) << 13)
        | (bcd(dt.date.month) << 8) | bcd(dt.date.dayofmonth);
}

// Adds a whole second and takes back the part not wanted: for 500 ms and prediv_s 255 that is 255
// - 128 = 127 steps. Needs millis below 1000, or the unsigned subtraction wraps.
uint32_t encode_shift(uint32_t prediv_s, uint16_t millis) {
    return kShiftAdd1s | (prediv_s - (prediv_s + 1) * millis / 1000);
}

} // namespace vexo_hal::rtc

namespace peripheral = vexo_hal::rtc::peripheral;

extern "C" {

void vexo_hal_rtc_init_early(void) {
    // With the crystal already selected the backup domain is left alone, which is what lets the
    // time survive a reset.
    if (!peripheral::clock_source_is_lse()) {
        const bool power_was_on = vexo_hal_bus_is_enabled(VexoHalBusPWR);
        if (!power_was_on) {
            vexo_hal_bus_enable(VexoHalBusPWR);
        }
        peripheral::reset_backup_domain();
        peripheral::start_lse();
        vexo_hal::rtc::wait_until(peripheral::lse_ready, "RTC crystal not ready");
        peripheral::select_lse();
        // Puts the PWR clock back as it was found, so that a clock someone else had on stays on.
        if (!power_was_on) {
            vexo_hal_bus_disable(VexoHalBusPWR);
        }
    }
    vexo_hal_bus_enable(VexoHalBusRTCAPB);
}

void vexo_hal_rtc_deinit_early(void) {
}

void vexo_hal_rtc_init(void) {
    {
        vexo_hal::Critical critical;
        peripheral::write_protect_key(0xCA);
        peripheral::write_protect_key(0x53);
        peripheral::enter_init();
        vexo_hal::rtc::wait_until(peripheral::init_confirmed, "RTC init mode not entered");
        peripheral::write_prescalers(vexo_hal::rtc::kPredivA, vexo_hal::rtc::kPredivS);
        peripheral::exit_init();
        peripheral::write_protect_key(0xFF);
    }
    VEXO_LOG_I(vexo_hal::rtc::kTag, "Init OK");
    // Outside the critical section above, since vexo_hal_rtc_set_datetime stops the system when
    // called with interrupts masked.
    if (peripheral::backup_read(0) != VEXO_HAL_RTC_SET_MARKER) {
        peripheral::backup_write(0, VEXO_HAL_RTC_SET_MARKER);
        DateTimeMs start{};
        start.dt.date = {2026, 1, 1, 0};
        // The round trip through a timestamp replaces the whole date, so the weekday comes from
        // the conversion and not from the literal 0.
        start.dt = datetime_timestamp_to_datetime(datetime_datetime_to_timestamp(&start.dt));
        vexo_hal_rtc_set_datetime(&start);
    }
}

DateTimeMs vexo_hal_rtc_get_datetime(void) {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    const VexoHalCortexTimer limit = vexo_hal_cortex_timer_get(vexo_hal::rtc::kLimitUs);
    vexo_hal::rtc::Registers registers{};
    for (;;) {
        while (!peripheral::synchronised()) {
            if (vexo_hal_cortex_timer_is_expired(limit)) {
                vexo_crash("RTC sync timeout: RS flag not set in time");
            }
            vexo_hal::rtc::yield();
        }
        vexo_hal::Critical critical;
        // Asked again with interrupts masked: another thread may have read the clock and cleared
        // the flag since the wait. The continue leaves the critical section before yielding, and
        // the deadline is not renewed.
        if (!peripheral::synchronised()) {
            continue;
        }
        // Sub-seconds first and the date last: reading the lower registers freezes the higher ones
        // until the date is read, so the parts belong to one moment.
        registers.ssr = peripheral::read_ssr();
        registers.prediv_s = peripheral::read_prediv_s();
        registers.tr = peripheral::read_tr();
        registers.dr = peripheral::read_dr();
        // The next reading waits for the shadow registers to take the calendar afresh.
        peripheral::clear_synchronised();
        break;
    }
    return vexo_hal::rtc::decode(registers);
}

bool vexo_hal_rtc_can_hold(const DateTimeMs* datetime) {
    vexo_check(datetime != nullptr);
    return vexo_hal::rtc::valid(*datetime);
}

void vexo_hal_rtc_set_datetime(const DateTimeMs* datetime) {
    vexo_check(datetime != nullptr && vexo_hal::rtc::valid(*datetime));
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_hal::Critical critical;
    peripheral::write_protect_key(0xCA);
    peripheral::write_protect_key(0x53);
    peripheral::enter_init();
    vexo_hal::rtc::wait_until(peripheral::init_confirmed, "RTC init mode not entered");
    peripheral::write_time(vexo_hal::rtc::encode_time(datetime->dt));
    peripheral::write_date(vexo_hal::rtc::encode_date(datetime->dt));
    peripheral::exit_init();
    vexo_hal::rtc::wait_until(peripheral::synchronised, "RTC sync timeout after set");
    // The time register holds whole seconds only, so the milliseconds follow as a shift once the
    // calendar runs again. The registers stay unlocked until that is written.
    peripheral::shift(vexo_hal::rtc::encode_shift(peripheral::read_prediv_s(), datetime->millis));
    peripheral::write_protect_key(0xFF);
}

uint32_t vexo_hal_rtc_get_timestamp(void) {
    const DateTimeMs now = vexo_hal_rtc_get_datetime();
    // The last second the calendar can hold, at the end of 2099, is 4102444799 and still fits 32
    // bits.
    return static_cast<uint32_t>(datetime_datetime_to_timestamp(&now.dt));
}

uint64_t vexo_hal_rtc_get_timestamp_ms(void) {
    const DateTimeMs now = vexo_hal_rtc_get_datetime();
    return static_cast<uint64_t>(datetime_datetime_to_timestamp_ms(&now));
}

} // extern "C"
