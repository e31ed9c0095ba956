#pragma once

// The octal-SPI as the DMA model's target, engine lock held (internal/clocked.h).

#include "internal/clocked.h"

#include <cstddef>
#include <cstdint>

namespace vexo_hal::ospi {

// Enabled with DMA requests: a channel that it paces moves.
bool dma_ready();
// How long one byte takes on the lines.
clocked::Ns ns_per_byte();
// Clocks a burst out (to the board); the clock stops after its last byte.
void send_burst(const uint8_t* data, size_t size);

} // namespace vexo_hal::ospi
