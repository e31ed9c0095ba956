/*
 * Models a real-time clock's registers on the host: the calendar is crystal time plus an offset
 * kept in the backup domain, so nothing ticks and a read computes its registers afresh. Prescaler,
 * time and date writes and shifts need the two-key unlock; time and date are staged between
 * enter_init and exit_init, and the exit turns them into a new offset. A consistent reading goes
 * SSR, TR, then DR, the first freezing the instant and the last releasing it. One mutex guards the
 * process state and the backup domain.
 */
#include "internal/rtc.h"

#include "internal/backup_domain.h"
#include "internal/backup_ram.h"
#include "vexo_hal_nvm.h"

#include <core/check.h>

#include <atomic>
#include <ctime>
#include <limits>
#include <mutex>

namespace vexo_hal::rtc::peripheral {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kNsPerDay = 86'400 * kNsPerSecond;
// Two cycles of the 32.768 kHz clock.
constexpr int64_t kSyncNs = 61'036;
using backup_domain::kNoShift;
// The calendar's reset value: 2000-01-01 00:00:00 with day of week 1.
constexpr int64_t kCalendarResetSeconds = 946'684'800;

using backup_domain::kBdcrLseOn;
using backup_domain::kBdcrLseReady;
using backup_domain::kBdcrRtcSelLse;
using backup_domain::kBdcrRtcSelMask;
// What the backup domain keeps, in the backup RAM file.
using backup_domain::BackupDomain;
static_assert(backup_domain::kRegisterCount == kBackupRegisterCount);
// domain() casts this part of the backup RAM to the struct, so a struct that outgrew the space
// would reach past its end.
static_assert(backup_ram::kBackupDomainOffset + sizeof(BackupDomain) <= VEXO_HAL_BACKUP_RAM_SIZE);

enum class Protection { Locked, FirstKey, Unlocked };

// Lives only as long as the process: a new start begins locked, outside initialisation and with
// nothing staged, while offset, prescalers and backup registers persist in the backup domain.
struct State {
    std::mutex lock;
    bool checked_domain = false;
    Protection protection = Protection::Locked;
    bool in_init = false;
    uint32_t staged_tr = 0;
    uint32_t staged_dr = 0;
    bool calendar_written = false;
    bool sync_pending = false;
    int64_t sync_cleared_ns = 0;
    bool frozen = false;
    int64_t frozen_ns = 0;
};

State state;
std::atomic<bool> sync_held{false};

int64_t clock_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// The calendar's own crystal: the host's real time where this process started, run on by the
// monotonic clock. A step of the host's clock (a time daemon, a suspended machine) would make a
// real calendar jump that no crystal does; the backup domain's offset stays relative to the
// host's real time, so the next start takes up any step there was.
int64_t crystal_ns() {
    static const int64_t real_minus_monotonic = clock_ns(CLOCK_REALTIME) - clock_ns(CLOCK_MONOTONIC);
    return clock_ns(CLOCK_MONOTONIC) + real_minus_monotonic;
}

// Rounds towards minus infinity for a positive divisor, where plain division rounds towards zero:
// -1 ns over a second gives -1, not 0. That keeps the fraction left over in calendar_at from going
// negative.
int64_t floor_div(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    return quotient - ((value % divisor) < 0 ? 1 : 0);
}

// Packs two decimal digits, so the value must be below 100: 59 becomes 0x59, and from_bcd turns it
// back.
uint32_t bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}

uint32_t from_bcd(uint32_t value) {
    return (value >> 4) * 10 + (value & 0xF);
}

void reset_domain(BackupDomain& domain) {
    // Clears the clock source selection and the backup registers too, which is what lets
    // select_lse pass its check again.
    domain = BackupDomain{};
    domain.prer = (kPredivA << 16) | kPredivS;
    // Chosen so that crystal time plus offset equals the reset date at this very moment; the
    // calendar runs on from there.
    domain.offset_ns = kCalendarResetSeconds * kNsPerSecond - crystal_ns();
    domain.shown_second = kNoShift;
    domain.anchor_day = kCalendarResetSeconds / 86'400;
    domain.anchor_weekday = 1;
}

// Under state.lock.
BackupDomain& domain() {
    auto* domain =
        reinterpret_cast<BackupDomain*>(backup_ram::get() + backup_ram::kBackupDomainOffset);
    // The file's state is examined once per process, at the first access; later calls must not
    // wipe what has been written since.
    if (!state.checked_domain) {
        state.checked_domain = true;
        // A foreign file may hold anything; the device would find a backup domain after power loss.
        if (!backup_ram::intact()) {
            *domain = BackupDomain{};
        }
    }
    return *domain;
}

uint32_t prediv_s(const BackupDomain& domain) {
    return domain.prer & 0x7FFF;
}

// Computes the registers for one host instant. It may also clear shown_second in the domain, so it
// needs state.lock even for a read.
Registers calendar_at(BackupDomain& domain, int64_t host_ns) {
    const uint32_t steps = prediv_s(domain) + 1;
    const int64_t device_ns = host_ns + domain.offset_ns;
    const int64_t second = floor_div(device_ns, kNsPerSecond);
    const int64_t fraction_ns = device_ns - second * kNsPerSecond;
    // The subsecond register counts down: with prediv_s 255, a fraction of 0.25 s is 64 steps and
    // gives 191.
    uint32_t ssr = prediv_s(domain) - static_cast<uint32_t>(fraction_ns * steps / kNsPerSecond);
    int64_t shown = second;
    if (domain.shown_second != kNoShift) {
        // After a shift the true second may lie behind the one already shown. The shown second is
        // then held and SSR rises above prediv_s instead. With prediv_s 255, a true 9.85 s shown
        // as 10 gives 38 + 256 = 294, which a reader resolves as 10 + (255 - 294) / 256, about
        // 9.85 s.
        if (second < domain.shown_second) {
            ssr += static_cast<uint32_t>(domain.shown_second - second) * steps;
            shown = domain.shown_second;
        } else {
            domain.shown_second = kNoShift;
        }
    }
    const DateTime dt = datetime_timestamp_to_datetime(static_cast<time_t>(shown));
    const int64_t day = floor_div(shown, 86'400);
    // Counts on from the weekday that was written, not from the date. The second % 7 handles days
    // before the anchor: with weekday 1 on the anchor day, two days earlier gives -2, then 5, then
    // weekday 6.
    const int64_t weekday = ((static_cast<int64_t>(domain.anchor_weekday) - 1 + day - domain.anchor_day) % 7 + 7) % 7 + 1;
    const uint32_t tr = (bcd(dt.time.hour) << 16) | (bcd(dt.time.minute) << 8) | bcd(dt.time.second);
    const uint32_t dr = (bcd(dt.date.year % 100) << 16) | (static_cast<uint32_t>(weekday) << 13)
        | (bcd(dt.date.month) << 8) | bcd(dt.date.dayofmonth);
    return {ssr, prediv_s(domain), tr, dr};
}

// The instant frozen by read_ssr, or the present if none is. Without the freeze, a second that
// ends between the reads would pair an old SSR with a new TR.
int64_t sampled_ns() {
    return state.frozen ? state.frozen_ns : crystal_ns();
}

void require_unlocked() {
    vexo_check(state.protection == Protection::Unlocked);
}

// Time and date registers take writes only in initialisation mode.
void stage_calendar(uint32_t State::*field, uint32_t value) {
    std::lock_guard guard(state.lock);
    require_unlocked();
    vexo_check(state.in_init);
    state.*field = value;
    state.calendar_written = true;
}

} // namespace

bool clock_source_is_lse() {
    std::lock_guard guard(state.lock);
    return (domain().bdcr & kBdcrRtcSelMask) == kBdcrRtcSelLse;
}

void reset_backup_domain() {
    std::lock_guard guard(state.lock);
    reset_domain(domain());
}

void start_lse() {
    std::lock_guard guard(state.lock);
    // Ready is set together with on, so a wait on lse_ready ends at its first look.
    domain().bdcr |= kBdcrLseOn | kBdcrLseReady;
}

bool lse_ready() {
    std::lock_guard guard(state.lock);
    return (domain().bdcr & kBdcrLseReady) != 0;
}

void select_lse() {
    std::lock_guard guard(state.lock);
    BackupDomain& d = domain();
    // The device takes the source only once after a backup-domain reset.
    vexo_check((d.bdcr & kBdcrRtcSelMask) == 0);
    d.bdcr |= kBdcrRtcSelLse;
}

uint32_t backup_read(uint32_t index) {
    vexo_check(index < kBackupRegisterCount);
    std::lock_guard guard(state.lock);
    return domain().backup[index];
}

void backup_write(uint32_t index, uint32_t value) {
    vexo_check(index < kBackupRegisterCount);
    std::lock_guard guard(state.lock);
    domain().backup[index] = value;
}

void write_protect_key(uint8_t key) {
    std::lock_guard guard(state.lock);
    // Only 0xCA followed directly by 0x53 unlocks. Any other key locks, and 0xCA itself takes an
    // unlocked state back to the first step.
    if (key == 0xCA) {
        state.protection = Protection::FirstKey;
    } else if (key == 0x53 && state.protection == Protection::FirstKey) {
        state.protection = Protection::Unlocked;
    } else {
        state.protection = Protection::Locked;
    }
}

void enter_init() {
    std::lock_guard guard(state.lock);
    require_unlocked();
    const Registers now = calendar_at(domain(), crystal_ns());
    state.in_init = true;
    state.calendar_written = false;
    // Staging starts from the running calendar, so writing only the time keeps the date and the
    // other way round.
    state.staged_tr = now.tr;
    state.staged_dr = now.dr;
    state.sync_pending = true;
    state.sync_cleared_ns = clock_ns(CLOCK_MONOTONIC);
}

bool init_confirmed() {
    std::lock_guard guard(state.lock);
    return state.in_init;
}

void write_prescalers(uint32_t prediv_a, uint32_t prediv_s) {
    std::lock_guard guard(state.lock);
    require_unlocked();
    vexo_check(state.in_init && prediv_a <= 0x7F && prediv_s <= 0x7FFF);
    domain().prer = (prediv_a << 16) | prediv_s;
}

void write_time(uint32_t tr) {
    stage_calendar(&State::staged_tr, tr);
}

void write_date(uint32_t dr) {
    stage_calendar(&State::staged_dr, dr);
}

void exit_init() {
    std::lock_guard guard(state.lock);
    require_unlocked();
    vexo_check(state.in_init);
    state.in_init = false;
    state.sync_pending = true;
    state.sync_cleared_ns = clock_ns(CLOCK_MONOTONIC);
    // The calendar stands still for the microseconds of an initialisation that only sets the
    // prescalers; the host lets it run on, so a start does not lose the fraction of a second.
    if (!state.calendar_written) {
        return;
    }
    DateTime dt{};
    // The fields are packed as calendar_at packs them: 0x24A315 is year 24, weekday 5, month 3,
    // day 15.
    dt.date.year = static_cast<uint16_t>(2000 + from_bcd((state.staged_dr >> 16) & 0xFF));
    dt.date.month = static_cast<uint8_t>(from_bcd((state.staged_dr >> 8) & 0x1F));
    dt.date.dayofmonth = static_cast<uint8_t>(from_bcd(state.staged_dr & 0x3F));
    dt.time.hour = static_cast<uint8_t>(from_bcd((state.staged_tr >> 16) & 0x3F));
    dt.time.minute = static_cast<uint8_t>(from_bcd((state.staged_tr >> 8) & 0x7F));
    dt.time.second = static_cast<uint8_t>(from_bcd(state.staged_tr & 0x7F));
    const int64_t second = datetime_datetime_to_timestamp(&dt);
    BackupDomain& d = domain();
    // Places the calendar at the start of the written second, so SSR begins again at prediv_s. A
    // second still held from an earlier shift is dropped, as it belongs to the old time.
    d.offset_ns = second * kNsPerSecond - crystal_ns();
    d.shown_second = kNoShift;
    d.anchor_day = floor_div(second, 86'400);
    d.anchor_weekday = (state.staged_dr >> 13) & 7;
}

void shift(uint32_t shiftr) {
    std::lock_guard guard(state.lock);
    require_unlocked();
    vexo_check(!state.in_init);
    BackupDomain& d = domain();
    const int64_t now = crystal_ns();
    const int64_t second = floor_div(now + d.offset_ns, kNsPerSecond);
    // If an earlier shift still holds a second, that one is what readers see, so the new shift
    // must build on it.
    const int64_t shown_before =
        d.shown_second != kNoShift && second < d.shown_second ? d.shown_second : second;
    const bool add_second = (shiftr & kShiftAdd1s) != 0;
    const int64_t subfs = shiftr & 0x7FFF;
    // With prediv_s 255, a subfs of 64 takes off 250 ms; with the added second the net step is
    // +750 ms.
    d.offset_ns += (add_second ? kNsPerSecond : 0) - subfs * kNsPerSecond / (prediv_s(d) + 1);
    d.shown_second = shown_before + (add_second ? 1 : 0);
    state.sync_pending = true;
    state.sync_cleared_ns = clock_ns(CLOCK_MONOTONIC);
}

bool synchronised() {
    if (sync_held.load()) {
        return false;
    }
    std::lock_guard guard(state.lock);
    // The flag is settled here on demand, not by a timer: it comes back once kSyncNs has passed
    // since the last clearing, and not during initialisation.
    if (state.sync_pending && !state.in_init && clock_ns(CLOCK_MONOTONIC) - state.sync_cleared_ns >= kSyncNs) {
        state.sync_pending = false;
    }
    return !state.sync_pending;
}

void clear_synchronised() {
    std::lock_guard guard(state.lock);
    state.sync_pending = true;
    state.sync_cleared_ns = clock_ns(CLOCK_MONOTONIC);
}

uint32_t read_ssr() {
    std::lock_guard guard(state.lock);
    // Each SSR read takes a new instant, even if an earlier one was not released by read_dr.
    state.frozen_ns = crystal_ns();
    state.frozen = true;
    return calendar_at(domain(), state.frozen_ns).ssr;
}

uint32_t read_prediv_s() {
    std::lock_guard guard(state.lock);
    return prediv_s(domain());
}

uint32_t read_tr() {
    std::lock_guard guard(state.lock);
    return calendar_at(domain(), sampled_ns()).tr;
}

uint32_t read_dr() {
    std::lock_guard guard(state.lock);
    const uint32_t dr = calendar_at(domain(), sampled_ns()).dr;
    state.frozen = false;
    return dr;
}

void hold_synchronisation(bool hold) {
    sync_held.store(hold);
}

} // namespace vexo_hal::rtc::peripheral
