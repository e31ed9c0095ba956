#pragma once

// SPI2 as the scan DMA's target, engine lock held (internal/clocked.h).

namespace vexo_hal::spi2 {

// Enabled, started, with transmit DMA requests: what the DMA feeds it leaves on its lines.
bool feed_ready();

} // namespace vexo_hal::spi2
