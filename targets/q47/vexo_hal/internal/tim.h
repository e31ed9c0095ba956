#pragma once

// What other models of the front display read from the timers, engine lock held
// (internal/clocked.h).

#include "internal/clocked.h"

#include <cstdint>

namespace vexo_hal::tim {

// Rising edges of TIM5's trigger output since the process started (its updates while counting
// with the update as trigger output), counted up to `at`.
uint64_t tim5_trigger_edges(clocked::Ns at);
// When edge number `count` comes, kNever while the counter stands.
clocked::Ns tim5_trigger_edge_time(uint64_t count);

struct ScanOutputs {
    bool timer;      // TIM5 counts
    bool trigger;    // and its update leaves as trigger output
    bool grey_clock; // TIM8 answers each update with its burst on channel 4's complementary output
    bool latch;      // TIM5's channel 2 makes its PWM pulse
};
ScanOutputs scan_outputs();

} // namespace vexo_hal::tim
