// TIM5 and TIM8 as models in the time of the clocked peripherals (internal/clocked.h).

#include "vexo_hal_tim.h"

#include "internal/clocked.h"
#include "internal/interrupt.h"
#include "internal/scan_report.h"
#include "internal/tim.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_clock.h"

#include <core/check.h>

#include <algorithm>
#include <array>

namespace {

using vexo_hal::clocked::kMillisecond;
using vexo_hal::clocked::kNever;
using vexo_hal::clocked::Ns;

constexpr uint32_t kTim5Irq = 48;
constexpr uint32_t kChannels = 4;

// A flag rises only in fire, and only while irq is on. It then stays set until it is cleared or
// the timer is deinitialised, even if irq goes off meanwhile.
struct Channel {
    VexoHalTimOc oc{};
    bool output = false;
    bool complementary = false;
    bool irq = false;
    bool flag = false;
    Ns armed_at = 0;
};

struct Timer {
    VexoHalBus bus;
    bool clock = false;
    VexoHalTimBase base{};
    std::array<Channel, kChannels> channels{};
    bool trgo_update = false;
    bool triggered_by_tim5 = false;
    bool outputs = false;
    bool counting = false;
    // Updates and matches are computed from this start time rather than counted one by one, so the
    // time base must stay put while the counter runs.
    Ns started = 0;
    uint64_t updates_before = 0; // updates of the runs before the current one

    VexoHalInterruptISR isr = nullptr;
    void* isr_context = nullptr;
    // True from raising the line until the handler has returned; no further compare event is
    // scheduled in between.
    bool in_service = false;
    // Tells whether last_irq holds a real time, so the first interrupt after init is not held back
    // by the millisecond spacing.
    bool signalled = false;
    Ns last_irq = 0;
};

// The order must follow the VexoHalTim values, which index this array.
std::array<Timer, 2> timers = {Timer{VexoHalBusTIM5}, Timer{VexoHalBusTIM8}};

Timer& timer(VexoHalTim tim) {
    vexo_check(tim == VexoHalTim5 || tim == VexoHalTim8);
    return timers[tim];
}

Channel& channel(Timer& t, VexoHalTimChannel c) {
    vexo_check(static_cast<uint32_t>(c) < kChannels);
    return t.channels[c];
}

// One count lasts (prescaler + 1) kernel clocks; times in quarters of a nanosecond keep 160 MHz
// exact.
static_assert(1000000000ull * 4 % VEXO_HAL_CLOCK_SYSTEM_HZ == 0);

// At 160 MHz a kernel clock is 25 quarters (6.25 ns), so a prescaler of 15 gives 16 * 25 = 400
// quarters, or 100 ns a count. The 1ull widens the sum to 64 bits before multiplying.
uint64_t count_quarter_ns(const Timer& t) {
    return (t.base.prescaler + 1ull) * 4ull * 1000000000ull / VEXO_HAL_CLOCK_SYSTEM_HZ;
}

uint64_t period_quarter_ns(const Timer& t) {
    return count_quarter_ns(t) * (t.base.period + 1ull);
}

// Total updates over all runs up to `at`. Only whole periods count, so the first update comes one
// full period after the start, and a stopped timer keeps its total.
uint64_t updates_at(const Timer& t, Ns at) {
    if (!t.counting || at < t.started) {
        return t.updates_before;
    }
    return t.updates_before + (at - t.started) * 4 / period_quarter_ns(t);
}

// The first compare match of a channel at or after `from`.
Ns next_match(const Timer& t, const Channel& c, Ns from) {
    const uint64_t period = period_quarter_ns(t);
    const uint64_t offset = count_quarter_ns(t) * c.oc.compare;
    const uint64_t since = from > t.started ? (from - t.started) * 4 : 0;
    // Rounds up to the period whose match is not before `from`. With a period of 400 quarters, an
    // offset of 100 and `from` 30 ns after the start, since is 120 and n is 1, so the match falls
    // at 500 quarters, 125 ns after the start.
    const uint64_t n = since <= offset ? 0 : (since - offset + period - 1) / period;
    return t.started + (n * period + offset + 3) / 4;
}

// Tells the engine when TIM5 next needs fire: the earliest match among the channels with their
// interrupt on. Once one was signalled, matches less than a millisecond after it are skipped;
// after an interrupt at 5 ms the search resumes at 6 ms.
Ns next_event(void*) {
    const Timer& t = timers[VexoHalTim5];
    if (!t.counting || t.in_service) {
        return kNever;
    }
    Ns best = kNever;
    for (const Channel& c : t.channels) {
        if (c.irq) {
            Ns from = c.armed_at;
            if (t.signalled) {
                from = std::max(from, t.last_irq + kMillisecond);
            }
            best = std::min(best, next_match(t, c, from));
        }
    }
    return best;
}

void isr_trampoline(void*) {
    Timer& t = timers[VexoHalTim5];
    VexoHalInterruptISR isr = nullptr;
    void* context = nullptr;
    {
        // The handler is copied under the lock but called without it, because the handler may call
        // the timer functions here, which take the lock themselves.
        std::lock_guard guard(vexo_hal::clocked::lock());
        isr = t.isr;
        context = t.isr_context;
    }
    if (isr != nullptr) {
        isr(context);
    }
    vexo_hal::scan_report::handler_done();
    std::lock_guard guard(vexo_hal::clocked::lock());
    // next_event answers kNever while in_service is set, so the engine has to be poked once it
    // clears or the next match would not be scheduled.
    t.in_service = false;
    vexo_hal::clocked::poke();
}

void fire(Ns at, void*) {
    Timer& t = timers[VexoHalTim5];
    for (Channel& c : t.channels) {
        // Uses the same starting point as next_event, so the channels flagged are those whose
        // match made this event due. It must run before last_irq moves to `at`.
        if (c.irq && next_match(t, c, std::max(c.armed_at, t.signalled ? t.last_irq + kMillisecond : 0)) <= at) {
            c.flag = true;
        }
    }
    // Recorded even with the line disabled: the flags can still be polled, and the millisecond
    // spacing applies all the same.
    t.signalled = true;
    t.last_irq = at;
    if (vexo_hal::interrupt::line_enabled(kTim5Irq)) {
        t.in_service = true;
        vexo_hal::interrupt::raise_line(kTim5Irq, isr_trampoline, nullptr);
    }
}

// The first register change registers the model with the engine; the static initialiser makes that
// happen once even when threads race.
void attach() {
    static const bool attached = [] {
        vexo_hal::clocked::add({next_event, fire, nullptr, nullptr});
        vexo_hal::scan_report::attach();
        return true;
    }();
    (void)attached;
}

// Register changes: under the engine's lock, and the engine looks again afterwards.
template <typename Change>
void change(VexoHalTim tim, Change body) {
    attach();
    std::lock_guard guard(vexo_hal::clocked::lock());
    Timer& t = timer(tim);
    body(t);
    vexo_hal::clocked::poke();
}

} // namespace

namespace vexo_hal::tim {

// The total never restarts with the counter, so a reader can compare it with an earlier one across
// stops. Takes no lock itself.
uint64_t tim5_trigger_edges(Ns at) {
    const Timer& t = timers[VexoHalTim5];
    return t.trgo_update ? updates_at(t, at) : t.updates_before;
}

// The inverse of updates_at: with 10 updates before this run, edge 12 comes two periods after the
// start. Rounding up ensures that updates_at already includes the edge at the returned time. Edges
// of earlier runs give kNever.
Ns tim5_trigger_edge_time(uint64_t count) {
    const Timer& t = timers[VexoHalTim5];
    if (!t.counting || !t.trgo_update || count <= t.updates_before) {
        return kNever;
    }
    return t.started + ((count - t.updates_before) * period_quarter_ns(t) + 3) / 4;
}

// Each stage needs the one before it: no trigger without a running TIM5, and no grey clock without
// the trigger, however TIM8 is set up.
ScanOutputs scan_outputs() {
    const Timer& scan = timers[VexoHalTim5];
    const Timer& grey = timers[VexoHalTim8];
    ScanOutputs out{};
    out.timer = scan.clock && scan.counting;
    out.trigger = out.timer && scan.trgo_update;
    out.grey_clock = out.trigger && grey.clock && grey.triggered_by_tim5 && grey.base.one_pulse && grey.outputs &&
                     grey.channels[VexoHalTimChannel4].complementary;
    const Channel& latch = scan.channels[VexoHalTimChannel2];
    out.latch = out.timer && latch.output && latch.oc.mode == VexoHalTimOcModePwm1;
    return out;
}

} // namespace vexo_hal::tim

extern "C" {

void vexo_hal_tim_init(VexoHalTim tim, const VexoHalTimBase* base) {
    vexo_check(base != nullptr && base->prescaler <= 0xFFFF && base->period > 0);
    vexo_hal_bus_enable(timer(tim).bus);
    change(tim, [&](Timer& t) {
        t.clock = true;
        t.counting = false;
        t.base = *base;
    });
}

void vexo_hal_tim_deinit(VexoHalTim tim) {
    change(tim, [&](Timer& t) {
        // The total is taken before the reset clears the start time, then put back so that the
        // edge count does not fall. The handler is kept too, since only vexo_hal_tim_set_isr
        // removes it.
        t.updates_before = updates_at(t, vexo_hal::clocked::now());
        const uint64_t kept = t.updates_before;
        const VexoHalInterruptISR isr = t.isr;
        void* context = t.isr_context;
        t = Timer{t.bus};
        t.updates_before = kept;
        t.isr = isr;
        t.isr_context = context;
    });
    vexo_hal_bus_disable(timer(tim).bus);
}

void vexo_hal_tim_oc_config(VexoHalTim tim, VexoHalTimChannel c, const VexoHalTimOc* oc) {
    vexo_check(oc != nullptr);
    change(tim, [&](Timer& t) {
        vexo_check(t.clock);
        channel(t, c).oc = *oc;
    });
}

// Only switches on; an output goes off again through deinit.
void vexo_hal_tim_cc_enable(VexoHalTim tim, VexoHalTimChannel c, bool complementary) {
    change(tim, [&](Timer& t) { (complementary ? channel(t, c).complementary : channel(t, c).output) = true; });
}

void vexo_hal_tim_set_trgo_update(VexoHalTim tim, bool enabled) {
    change(tim, [&](Timer& t) { t.trgo_update = enabled; });
}

void vexo_hal_tim_set_trigger_from_tim5(VexoHalTim tim, bool enabled) {
    vexo_check(tim == VexoHalTim8);
    change(tim, [&](Timer& t) { t.triggered_by_tim5 = enabled; });
}

void vexo_hal_tim_enable_outputs(VexoHalTim tim, bool enabled) {
    change(tim, [&](Timer& t) { t.outputs = enabled; });
}

void vexo_hal_tim_counter_enable(VexoHalTim tim) {
    change(tim, [&](Timer& t) {
        vexo_check(t.clock);
        // Enabling a running counter keeps its start time, so the phase of updates and matches
        // does not shift.
        if (!t.counting) {
            t.counting = true;
            t.started = vexo_hal::clocked::now();
        }
    });
}

void vexo_hal_tim_counter_disable(VexoHalTim tim) {
    change(tim, [&](Timer& t) {
        // Must precede clearing `counting`, after which updates_at no longer sees the current run.
        // A partly elapsed period is dropped.
        t.updates_before = updates_at(t, vexo_hal::clocked::now());
        t.counting = false;
    });
}

bool vexo_hal_tim_counter_is_enabled(VexoHalTim tim) {
    std::lock_guard guard(vexo_hal::clocked::lock());
    return timer(tim).counting;
}

void vexo_hal_tim_enable_it_cc(VexoHalTim tim, VexoHalTimChannel c) {
    change(tim, [&](Timer& t) {
        Channel& ch = channel(t, c);
        // Enabling again keeps the first arming time, so repeated calls cannot push the pending
        // match away.
        if (!ch.irq) {
            ch.irq = true;
            ch.armed_at = vexo_hal::clocked::now();
        }
    });
}

void vexo_hal_tim_disable_it_cc(VexoHalTim tim, VexoHalTimChannel c) {
    change(tim, [&](Timer& t) { channel(t, c).irq = false; });
}

bool vexo_hal_tim_is_active_flag_cc(VexoHalTim tim, VexoHalTimChannel c) {
    std::lock_guard guard(vexo_hal::clocked::lock());
    return channel(timer(tim), c).flag;
}

void vexo_hal_tim_clear_flag_cc(VexoHalTim tim, VexoHalTimChannel c) {
    change(tim, [&](Timer& t) { channel(t, c).flag = false; });
}

void vexo_hal_tim_set_isr(VexoHalTim tim, VexoHalInterruptPriority priority, VexoHalInterruptISR isr, void* context) {
    // Only the scan timer's line is used; TIM8 runs without interrupts.
    vexo_check(tim == VexoHalTim5);
    change(tim, [&](Timer& t) {
        // A handler must be removed before another is installed. Removing when none is installed
        // is allowed.
        vexo_check(isr == nullptr || t.isr == nullptr);
        t.isr = isr;
        t.isr_context = context;
    });
    if (isr == nullptr) {
        vexo_hal_nvic_disable(kTim5Irq);
    } else {
        // The number falls as the priority rises, as the NVIC takes lower numbers as more urgent:
        // priority 4 becomes 6. The handler is already in place when the line opens.
        vexo_hal_nvic_enable(kTim5Irq, static_cast<uint32_t>(10 - priority), 0);
    }
}

} // extern "C"
