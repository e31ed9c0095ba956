#pragma once

// The host's SRAM image, run by the jump.

namespace vexo_hal::sram {

// Executes the loaded image; without one, or when the host cannot execute it, the firmware
// resets into a normal start. Does not return.
[[noreturn]] void run();

} // namespace vexo_hal::sram
