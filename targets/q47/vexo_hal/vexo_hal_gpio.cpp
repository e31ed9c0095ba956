/*
 * Models GPIO pins and the sixteen external interrupt lines on the host. Configuration, firmware
 * writes and drive reports from the board each change a pin's state under state_mutex and then
 * call settle, which tells the board what changed, resolves the new level and latches an edge in
 * the line's pending flags. When settle asks for an interrupt, its caller raises it after
 * releasing the mutex, and exti_handler then runs the line's callback and clears the flags.
 * Pending flags and the interrupt mask are atomic because the handler and the enable call use them
 * without the mutex. attach_to_wire has to run before drive reports can arrive here.
 */
#include "vexo_hal_gpio.h"

#include "internal/critical.h"
#include "internal/gpio.h"
#include "internal/interrupt.h"
#include "internal/wire.h"

#include <core/check.h>
#include <kernel/kernel.h>

#include <array>
#include <atomic>
#include <mutex>
#include <time.h>

namespace {

// One pin as both sides see it: the firmware's settings, the drive the board last reported, and
// the level resolved from them.
struct PinState {
    uint8_t mode = GpioModeAnalog;
    uint8_t pull = GpioPullNo;
    uint8_t speed = GpioSpeedLow;
    uint8_t alt_fn = GpioAltFnUnused;
    bool output = false;
    uint8_t board_drive = BoardWireDriveRelease;
    // The sent fields hold what the board was last told; settle compares against them and sends a
    // message only on a difference.
    uint8_t sent_drive = BoardWireDriveRelease;
    uint8_t sent_pull = BoardWirePullNone;
    // The board hears of a pin in analog mode only once it has been configured so.
    uint8_t sent_flags = 0;
    bool level = false;
};

} // namespace

// A port's registers as the host keeps them.
struct GpioPort {
    // Must equal the port's position in kPorts: callers pass this index on, and settle uses it to
    // find the port again.
    uint8_t index;
    std::array<PinState, 16> pins;
};

GpioPort vexo_hal_gpio_port_a{0, {}}, vexo_hal_gpio_port_b{1, {}}, vexo_hal_gpio_port_c{2, {}},
    vexo_hal_gpio_port_d{3, {}}, vexo_hal_gpio_port_e{4, {}}, vexo_hal_gpio_port_f{5, {}},
    vexo_hal_gpio_port_g{6, {}}, vexo_hal_gpio_port_h{7, {}}, vexo_hal_gpio_port_i{8, {}},
    vexo_hal_gpio_port_j{9, {}};

namespace vexo_hal::gpio {

namespace {

// Same order as the index values above, A = 0 to J = 9.
constexpr std::array<GpioPort*, kPortCount> kPorts = {GPIOA, GPIOB, GPIOC, GPIOD, GPIOE,
                                                      GPIOF, GPIOG, GPIOH, GPIOI, GPIOJ};

struct GpioInterrupt {
    GpioExtiCallback callback;
    void* context;
};

// The external-line controller.
struct Exti {
    // Starts as port 0 for every line; without armed triggers, that default routing latches
    // nothing.
    std::array<uint8_t, kLineCount> routed_port{}; // port index per line
    // The triggers are plain integers, so they are read and changed only under state_mutex.
    uint16_t rising_trigger = 0;
    uint16_t falling_trigger = 0;
    uint16_t event_mask = 0;
    std::atomic<uint16_t> interrupt_mask{0};
    std::atomic<uint16_t> rising_pending{0};
    std::atomic<uint16_t> falling_pending{0};
    std::array<GpioInterrupt, kLineCount> gpio_interrupt{};
};

// Pin states and the line routing; taken inside critical sections by the configuration calls
// and alone by the wire's reader thread, never the other way round.
std::mutex state_mutex;
Exti exti;
std::atomic<LevelObserver> level_observer{nullptr};

// Turns a one-bit pin word into its bit number and stops on anything else.
uint8_t checked_pin(const GpioPin* gpio) {
    vexo_check(gpio != nullptr);
    bool known_port = false;
    for (GpioPort* port : kPorts) {
        known_port = known_port || port == gpio->port;
    }
    vexo_check(known_port);
    // A single bit shares nothing with the value one below it: 0x0020 & 0x001F is 0 and passes as
    // pin 5, while 0x0030 & 0x002F leaves 0x0020 and fails.
    vexo_check(gpio->pin != 0 && (gpio->pin & (gpio->pin - 1)) == 0);
    return static_cast<uint8_t>(__builtin_ctz(gpio->pin));
}

// Wraps after 2^32 microseconds, about 71.6 minutes, so two stamps compare only by unsigned
// difference.
uint32_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000000u + ts.tv_nsec / 1000);
}

uint8_t own_drive(const PinState& pin) {
    switch (pin.mode) {
    case GpioModeOutputPushPull:
        return pin.output ? BoardWireDriveHigh : BoardWireDriveLow;
    case GpioModeOutputOpenDrain:
        // An open-drain output can only pull low; writing high lets go, and the pull or the board
        // then decides the level.
        return pin.output ? BoardWireDriveRelease : BoardWireDriveLow;
    default:
        // Inputs, analog pins and pins lent to a peripheral: the peripheral's model on the wire
        // speaks for the latter.
        return BoardWireDriveRelease;
    }
}

bool is_interrupt_mode(uint8_t mode) {
    // Relies on the enum order: the interrupt and event modes are the unbroken range 6 to 11.
    return mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall;
}

// Serves the rising flag before the falling one. An interrupt whose flags were cleared in the
// meantime calls nothing.
void exti_handler(void* line_pointer) {
    // The context pointer carries the line number itself, not an address.
    const auto line = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(line_pointer));
    const uint16_t bit = static_cast<uint16_t>(1u << line);
    const GpioInterrupt& entry = exti.gpio_interrupt[line];
    if (exti.rising_pending.load() & bit) {
        // A line can be unmasked before a callback is registered; its flag is then cleared without
        // a call.
        if (entry.callback != nullptr) {
            entry.callback(entry.context);
        }
        exti.rising_pending.fetch_and(static_cast<uint16_t>(~bit));
    }
    if (exti.falling_pending.load() & bit) {
        if (entry.callback != nullptr) {
            entry.callback(entry.context);
        }
        exti.falling_pending.fetch_and(static_cast<uint16_t>(~bit));
    }
}

// Call without state_mutex held: the mutex is not recursive, and a callback may read or write
// pins, which takes it.
void raise_exti(uint8_t line) {
    interrupt::raise_line(interrupt::kIrqExti0 + line, exti_handler, reinterpret_cast<void*>(uintptr_t{line}));
}

// Recomputes a pin's level after either side changed what it does, tells the board what the
// firmware now does, and records an edge. Returns true when the line's interrupt is to be raised
// (the caller does that after letting go of the state lock). Holds state_mutex.
bool settle(uint8_t port, uint8_t number) {
    PinState& pin = kPorts[port]->pins[number];
    const uint8_t drive = own_drive(pin);
    // An analog pin's input is off: the board need not tell it what it drives there.
    const uint8_t flags = pin.mode == GpioModeAnalog ? BOARD_WIRE_PIN_INPUT_OFF : 0;
    if (drive != pin.sent_drive || pin.pull != pin.sent_pull || flags != pin.sent_flags) {
        pin.sent_drive = drive;
        pin.sent_pull = pin.pull;
        pin.sent_flags = flags;
        const BoardWirePinLevel level{number, drive, pin.pull, now_us(), flags};
        uint8_t out[BOARD_WIRE_HEADER_SIZE + 8];
        // Sent while the mutex is held, so messages leave in the order in which the states
        // changed.
        wire::send(out, board_wire_encode_pin_level(out, sizeof out, port, &level));
    }
    const bool before = pin.level;
    pin.level = board_wire_pin_resolve(drive, pin.pull, pin.board_drive, before);
    if (pin.level == before || exti.routed_port[number] != port) {
        return false;
    }
    const uint16_t bit = static_cast<uint16_t>(1u << number);
    const uint16_t trigger = pin.level ? exti.rising_trigger : exti.falling_trigger;
    if ((trigger & bit) == 0) {
        return false;
    }
    (pin.level ? exti.rising_pending : exti.falling_pending).fetch_or(bit);
    // The flag is latched even while the line is masked, so that a later enable can still deliver
    // the edge.
    return (exti.interrupt_mask.load() & bit) != 0;
}

// Settles twice, first with the new pull under the old mode and triggers, then with the new mode
// and triggers. An edge from either pass raises the interrupt.
void configure(uint8_t port, uint8_t number, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    const uint16_t bit = static_cast<uint16_t>(1u << number);
    bool raise = false;
    {
        Critical critical;
        std::lock_guard lock(state_mutex);
        PinState& pin = kPorts[port]->pins[number];
        pin.speed = speed;
        pin.pull = pull;
        // The pull takes effect before the line's triggers change, as the steps run on the
        // device: a level the new pull causes is an edge only for triggers already armed.
        raise = settle(port, number);
        if (is_interrupt_mode(mode)) {
            exti.routed_port[number] = port;
            const bool rising = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall
                || mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
            const bool falling = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall
                || mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
            exti.rising_trigger = static_cast<uint16_t>(rising ? exti.rising_trigger | bit : exti.rising_trigger & ~bit);
            exti.falling_trigger =
                static_cast<uint16_t>(falling ? exti.falling_trigger | bit : exti.falling_trigger & ~bit);
            if (mode >= GpioModeEventRise) {
                exti.event_mask |= bit;
            }
        } else if (exti.routed_port[number] == port && (exti.interrupt_mask.load() & bit)) {
            // A pin of another port with the same number never gets here, so it can't disturb the
            // line's owner. The routing stays, but with the triggers cleared the settle below
            // latches no edge.
            exti.interrupt_mask.fetch_and(static_cast<uint16_t>(~bit));
            exti.rising_pending.fetch_and(static_cast<uint16_t>(~bit));
            exti.falling_pending.fetch_and(static_cast<uint16_t>(~bit));
            exti.rising_trigger &= static_cast<uint16_t>(~bit);
            exti.falling_trigger &= static_cast<uint16_t>(~bit);
        }
        if (mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain) {
            pin.alt_fn = alt_fn;
        }
        pin.mode = mode;
        // settle must stay on the left: with raise first, a true value would short-circuit and
        // skip the second pass.
        raise = settle(port, number) || raise;
    }
    if (raise) {
        raise_exti(number);
    }
}

} // namespace

// Entry point for the wire's reports. Numbers out of range are dropped rather than checked, so a
// bad message doesn't stop the system.
void on_board_drive(uint8_t port, uint8_t pin, uint8_t drive) {
    if (port >= kPortCount || pin >= kLineCount) {
        return;
    }
    bool raise = false;
    bool before = false;
    bool after = false;
    {
        std::lock_guard lock(state_mutex);
        PinState& state = kPorts[port]->pins[pin];
        before = state.level;
        state.board_drive = drive;
        raise = settle(port, pin);
        after = state.level;
    }
    if (raise) {
        raise_exti(pin);
    }
    // Called after the lock is released, so an observer may read pins. It hears only of level
    // changes caused by the board, not of those from writes or configuration.
    if (LevelObserver observer = level_observer.load(); observer != nullptr && before != after) {
        observer(port, pin, after);
    }
}

void set_level_observer(LevelObserver observer) {
    level_observer.store(observer);
}

void attach_to_wire() {
    wire::set_pin_handler(on_board_drive);
}

Pending exti_pending(uint8_t line) {
    const uint16_t bit = static_cast<uint16_t>(1u << line);
    return {(exti.rising_pending.load() & bit) != 0, (exti.falling_pending.load() & bit) != 0};
}

} // namespace vexo_hal::gpio

using namespace vexo_hal::gpio;

extern "C" {

void vexo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    const uint8_t number = checked_pin(gpio);
    // The cast turns a negative value into a huge one, so the upper bound alone rejects both ends.
    vexo_check(static_cast<unsigned>(mode) <= GpioModeEventRiseFall);
    vexo_check(static_cast<unsigned>(pull) <= GpioPullDown && static_cast<unsigned>(speed) <= GpioSpeedVeryHigh);
    vexo_check(static_cast<unsigned>(alt_fn) <= GpioAltFnUnused);
    configure(gpio->port->index, number, mode, pull, speed, alt_fn);
}

void vexo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    vexo_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    vexo_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void vexo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    vexo_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void vexo_hal_gpio_write(const GpioPin* gpio, bool state) {
    const uint8_t number = checked_pin(gpio);
    const uint8_t port = gpio->port->index;
    bool raise = false;
    {
        std::lock_guard lock(state_mutex);
        // The bit is kept in any mode, so a level written before the pin becomes an output is the
        // first one it drives.
        gpio->port->pins[number].output = state;
        raise = settle(port, number);
    }
    if (raise) {
        raise_exti(number);
    }
}

bool vexo_hal_gpio_read(const GpioPin* gpio) {
    const uint8_t number = checked_pin(gpio);
    std::lock_guard lock(state_mutex);
    // Returns the resolved level, which can differ from the bit last written, for instance on a
    // released open-drain pin that the board holds low.
    return gpio->port->pins[number].level;
}

uint8_t vexo_hal_gpio_get_pin_num(const GpioPin* gpio) {
    return checked_pin(gpio);
}

void vexo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback callback, void* context) {
    const uint8_t line = checked_pin(gpio);
    vexo_check(callback != nullptr);
    vexo_hal::Critical critical;
    // One callback per line, whichever port is routed to it.
    vexo_check(exti.gpio_interrupt[line].callback == nullptr);
    // Stored before the mask opens, so an interrupt let through by this unmasking finds its
    // callback.
    exti.gpio_interrupt[line] = {callback, context};
    exti.interrupt_mask.fetch_or(static_cast<uint16_t>(1u << line));
}

void vexo_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    const uint8_t line = checked_pin(gpio);
    const uint16_t bit = static_cast<uint16_t>(1u << line);
    // Unmasking comes before the look at the flags, while settle latches before it reads the mask.
    // An edge arriving in between is thus seen by at least one side; if both raise, the second run
    // finds no flag left.
    exti.interrupt_mask.fetch_or(bit);
    // An edge that came while the line was masked is still pending and fires now.
    if ((exti.rising_pending.load() | exti.falling_pending.load()) & bit) {
        raise_exti(line);
    }
}

void vexo_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    const uint8_t line = checked_pin(gpio);
    const uint16_t clear = static_cast<uint16_t>(~(1u << line));
    vexo_hal::Critical critical;
    // Masking first keeps a new edge from raising the interrupt while the flags are being cleared.
    // Edges that come later are latched again and wait for the next enable.
    exti.interrupt_mask.fetch_and(clear);
    exti.rising_pending.fetch_and(clear);
    exti.falling_pending.fetch_and(clear);
}

} // extern "C"
