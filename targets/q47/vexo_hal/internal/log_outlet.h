#pragma once

// The log's way onto the log port. A line the port cannot take at once (no credit yet: a new
// image greets the board before the board answers the port's setting with credit; or a slow
// terminal) waits in a hold of a few KiB instead of being lost, and the serial control's thread
// moves it on as credit arrives. Nothing here ever waits for the line. What does not fit, or
// waits too long, is dropped a whole line at a time and announced in front of the next line
// that goes out, so no line is cut in two and no loss goes unseen.

#include "vexo_hal_serial.h"

#include <cstddef>
#include <cstdint>

namespace vexo_hal::log_outlet {

constexpr size_t kHold = 8192;
// A line is let in only with this much room left, so that its message and line end, which
// come as calls of their own after the header, fit too: a line longer than this may still be
// cut when the hold is nearly full (the cut is ended with a line end before the next note).
constexpr size_t kLineReserve = 2048;
// Held bytes that make no progress for this long are given up.
constexpr uint32_t kStallMs = 5000;
constexpr uint32_t kPumpMs = 5;

// Asks the pumping thread for a call of pump() soon; never waits.
using Wake = void (*)(void* context);

// Starts and stops feeding `handle` (initialised by the caller); `wake` is called whenever bytes
// start to wait. Detaching drops what is held.
void attach(VexoHalSerialHandle* handle, Wake wake, void* wake_context);
void detach();

// The log handler: `context` is the attached handle. Any context; never waits.
void write(const uint8_t* data, size_t size, void* context);

// Moves held bytes onto the port. Returns how long the caller may wait before the next call:
// kPumpMs while bytes are held, VexoWaitForever when none are.
uint32_t pump();

// Waits up to `timeout_ms` for what is held and in the port's FIFO to leave: a reset would
// lose it. Thread context.
void flush(uint32_t timeout_ms);

// Bytes dropped since the image started.
uint32_t dropped_bytes();

} // namespace vexo_hal::log_outlet
