#pragma once

// The random number generator as the host keeps it: words from the host's getrandom, with the
// device's status flags. A seed error (injected by tests) holds back the data-ready flag until
// its interrupt flag is cleared. Any thread; the driver serialises users with its mutex.

#include <cstdint>

namespace vexo_hal::rng {

void enable();
void disable();
bool data_ready();
// Reading while the generator is off stops the system.
uint32_t read_data();
bool clock_error();
void clear_clock_error();
bool seed_error();
void clear_seed_error();

// Test hooks: the next status read reports a seed error; the data words read so far.
void inject_seed_error();
uint32_t words_read();

} // namespace vexo_hal::rng
