#pragma once

// What the scan report reads from the DMA model, engine lock held (internal/clocked.h).

#include <cstdint>

namespace vexo_hal::gpdma {

// The block an enabled channel feeds to SPI2 at the scan timer's trigger, if one does.
bool scan_feed(const uint8_t** source, uint32_t* size);

} // namespace vexo_hal::gpdma
