#pragma once

// The firmware's end of the board wire. Everything that leaves the microcontroller (pin levels
// now; serial lines, buses and audio as their drivers arrive) goes through here, and one reader
// thread, the board's side of the chip pins, hands what the board sends to the modules.

#include "board_wire.h"

#include <cstddef>
#include <cstdint>

namespace vexo_hal::wire {

// Called on the reader thread for every PinLevel from the board.
using PinHandler = void (*)(uint8_t port, uint8_t pin, uint8_t drive);
// Called on the reader thread for every envelope of the kind it was set for. The payload is only
// valid during the call.
using EnvelopeHandler = void (*)(const BoardWireEnvelope& envelope);

// Connects over the descriptor named by KORVANE_BOARD_WIRE_FD, if any: sends the hello and
// starts the reader. Without it the firmware runs without a board (nothing drives its pins, what
// it sends goes nowhere). Idempotent; thread context.
void init();
// As init, over a descriptor the caller provides (tests play the board on a socketpair).
void init_with_fd(int fd);
bool connected();
// Hellos the board answered since this image started.
uint32_t board_hellos();
void set_pin_handler(PinHandler handler);
// Each peripheral's driver takes the kinds the board answers it with (serial data and credit,
// bus replies, ...). One handler per kind; a later call replaces it, nullptr removes it.
// Envelopes of a kind without a handler are dropped.
void set_handler(uint8_t kind, EnvelopeHandler handler);
// Sends one whole envelope; nothing without a board. Any context; blocks only while the
// socket is full.
void send(const uint8_t* envelope, size_t size);
// Stops every sender for good, so no envelope is cut by the exec that resets the firmware.
void prepare_reset();

} // namespace vexo_hal::wire
