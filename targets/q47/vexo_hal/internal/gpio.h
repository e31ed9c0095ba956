#pragma once

// GPIO internals shared with the board wire, start-up and tests.

#include "vexo_hal_gpio.h"

#include <cstdint>

namespace vexo_hal::gpio {

constexpr uint32_t kPortCount = 10;
constexpr uint32_t kLineCount = 16;

// What the board drives on a pin changed (the wire's reader thread).
void on_board_drive(uint8_t port, uint8_t pin, uint8_t drive);
// Connects the GPIO module to the board wire (registers on_board_drive).
void attach_to_wire();
// Told, on the wire's reader thread, whenever a level the board drives changed what a pin reads
// (peripherals that watch a pin, such as a port's CTS). One observer; nullptr removes it.
using LevelObserver = void (*)(uint8_t port, uint8_t pin, bool level);
void set_level_observer(LevelObserver observer);

// A line's pending edge flags, as its interrupt handler would find them.
struct Pending {
    bool rising;
    bool falling;
};
Pending exti_pending(uint8_t line);

} // namespace vexo_hal::gpio
