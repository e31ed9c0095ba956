#pragma once

// The flash controller as the host keeps it: the one-time-programmable area, the unique device
// id and the option bytes, each a file in the board folder (KORVANE_BOARD_DIR) that outlives
// resets, with the controller's locks, keys and error flags.
//
//   "otp.bin"           the 512 bytes of the OTP area; a new or short file reads erased (0xFF)
//   "device_id.bin"     the 12 bytes at the unique id's address, drawn at random when missing
//   "option_bytes.bin"  the user option word, little-endian; the factory value when missing
//
// Without a board folder they are memory for the process's lifetime, and the option bytes start
// as this firmware leaves them (a chip whose first boot is long past), so a start never loops.
// Every function is safe from any thread; the driver adds the critical sections.

#include <cstdint>

namespace vexo_hal::flash::peripheral {

constexpr uint32_t kOtpBase = 0x0BFA0000;
constexpr uint32_t kOtpSize = 512;
constexpr uint32_t kUidAddress = 0x0BFA0700;
constexpr uint32_t kUidSize = 12;
constexpr uint32_t kQuadWord = 16;

constexpr uint32_t kKey1 = 0x45670123;
constexpr uint32_t kKey2 = 0xCDEF89AB;
constexpr uint32_t kOptionKey1 = 0x08192A3B;
constexpr uint32_t kOptionKey2 = 0x4C5D6E7F;

// The option bit that enables the pull-up on PA15 (the USB-C CC1 line), set at the factory.
constexpr uint32_t kOptrPa15PullUp = 1u << 28;
constexpr uint32_t kOptrFactory = 0x1FEFF8AA | kOptrPa15PullUp;

// Error flags of the status register.
constexpr uint32_t kErrorProgramming = 1u << 3;
constexpr uint32_t kErrorWriteProtection = 1u << 4;
constexpr uint32_t kErrorAlignment = 1u << 5;
constexpr uint32_t kErrorOptions = 1u << 13;

// Memory at the OTP area's and the unique id's addresses (read-only views).
const uint8_t* otp();
const uint8_t* uid();

bool busy();
uint32_t errors();
void clear_errors();

// Key registers: the right two keys in order unlock, anything else keeps the lock until reset.
void write_key(uint32_t key);
void write_option_key(uint32_t key);
bool locked();
bool options_locked();
// Locks the controller and the option bytes again.
void lock();

uint32_t read_optr();
// Stages a new option word; it takes effect with start_option_programming.
void write_optr(uint32_t value);
void start_option_programming();
// The option-byte reload resets the microcontroller. Does not return.
[[noreturn]] void launch_option_load();

// Programs 16 bytes at `address` (OTP area only on this board). A quad-word that is not erased
// sets the programming error and stays as it was; a locked controller sets the write
// protection error.
void program_quad_word(uint32_t address, const uint8_t* data);
void invalidate_instruction_cache();

} // namespace vexo_hal::flash::peripheral
