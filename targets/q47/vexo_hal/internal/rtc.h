#pragma once

// The real-time clock's registers as the host keeps them, and the conversions between those
// registers and calendar time.
//
// The calendar runs from the host's real-time clock plus an offset: setting the device's time
// moves the offset, never the host's clock. The offset, the clock source of the backup domain
// and the tamper block's backup registers live in the backup RAM file, so they outlive resets
// and power cycles of the board; a missing or foreign file is a lost backup domain (clock source
// none, every register 0). Register layouts follow the device: BCD time and date, a sub-second
// down-counter with PREDIV_S + 1 steps, and a shift that may leave the counter above PREDIV_S
// until the second it added has begun.
//
// Every function is safe from any thread; each keeps the registers consistent on its own, the
// driver adds the critical sections the device needs.

#include <datetime.h>

#include <cstdint>

namespace vexo_hal::rtc {

// Time register: PM 22, HT 21..20, HU 19..16, MNT 14..12, MNU 11..8, ST 6..4, SU 3..0.
// Date register: YT 23..20, YU 19..16, WDU 15..13, MT 12, MU 11..8, DT 5..4, DU 3..0.
struct Registers {
    uint32_t ssr;
    uint32_t prediv_s;
    uint32_t tr;
    uint32_t dr;
};

constexpr uint32_t kPredivA = 127;
constexpr uint32_t kPredivS = 255;
constexpr uint32_t kSetMarker = 4337;
constexpr uint32_t kBackupRegisterCount = 32;
constexpr uint32_t kShiftAdd1s = 1u << 31;

// Register contents <-> calendar time. decode applies the rule for a pending shift (counter
// above PREDIV_S: the reading belongs to the previous second). encode_* leave the day of week
// as given.
DateTimeMs decode(const Registers& registers);
uint32_t encode_time(const DateTime& dt);
uint32_t encode_date(const DateTime& dt);
// SHIFTR value that puts the sub-second position at `millis` right after a set.
uint32_t encode_shift(uint32_t prediv_s, uint16_t millis);

namespace peripheral {

// Backup domain (clock source of the clock, the crystal).
bool clock_source_is_lse();
void reset_backup_domain();
void start_lse();
bool lse_ready();
void select_lse();

// Backup registers of the tamper block.
uint32_t backup_read(uint32_t index);
void backup_write(uint32_t index, uint32_t value);

// Write protection: 0xCA then 0x53 unlock, anything else locks again.
void write_protect_key(uint8_t key);
// Initialisation mode stops the calendar; time, date and prescalers are written only in it.
void enter_init();
bool init_confirmed();
void write_prescalers(uint32_t prediv_a, uint32_t prediv_s);
void write_time(uint32_t tr);
void write_date(uint32_t dr);
// Starts the calendar from what was written, at the start of that second.
void exit_init();
// Adds one second (kShiftAdd1s) and/or delays the counter by SUBFS steps.
void shift(uint32_t shiftr);

// Registers-synchronised flag: clear by software, set again when the shadow registers next
// take the calendar (every two cycles of the 32.768 kHz clock).
bool synchronised();
void clear_synchronised();
// Reading the sub-second counter freezes the time and date registers until the date is read.
uint32_t read_ssr();
uint32_t read_prediv_s();
uint32_t read_tr();
uint32_t read_dr();

// Test hook: while held, the shadow registers never synchronise.
void hold_synchronisation(bool hold);

} // namespace peripheral

} // namespace vexo_hal::rtc
