#pragma once

// Reads back a QR code drawn on the grey back display, with zbarimg (zbar-tools).

#include <cstdint>
#include <string>
#include <vector>

namespace qr_read {

// True when zbarimg can be run.
bool available();

// The text of the QR code in a `width` x `height` frame of 8-bit grey pixels; "" when none reads.
std::string grey_frame(const std::vector<uint8_t>& grey, uint32_t width, uint32_t height);

} // namespace qr_read
