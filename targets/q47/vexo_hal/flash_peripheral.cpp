/*
 * Emulates a flash controller over three board-file mappings that hold one-time-programmable
 * bytes, a device id and an option word. The first call that needs the controller maps and fills
 * them; later calls share that one instance, and register state changes under its mutex. Changing
 * the option word takes a fixed order: both controller keys, both option keys, a staged write,
 * then the programming start. Refused operations change no stored bytes and report only through
 * error flags.
 */
#include "internal/flash.h"

#include "internal/board_file.h"
#include "vexo_hal_power.h"

#include <core/check.h>

#include <cstring>
#include <mutex>
#include <sys/random.h>

namespace vexo_hal::flash::peripheral {

namespace {

constexpr const char* kOtpFile = "otp.bin";
constexpr const char* kUidFile = "device_id.bin";
constexpr const char* kOptionFile = "option_bytes.bin";

enum class KeyState { Locked, FirstKey, Unlocked, Refused };

// An unlocked option_key implies an unlocked key: option keys are accepted only after the
// controller's, and lock() drops both together. The option functions rely on this and test
// option_key alone.
struct Controller {
    std::mutex lock;
    uint8_t* otp = nullptr;
    uint8_t* uid = nullptr;
    uint8_t* option_bytes = nullptr;
    KeyState key = KeyState::Locked;
    KeyState option_key = KeyState::Locked;
    uint32_t staged_optr = 0;
    // Flags accumulate by OR; a later successful operation leaves them set until clear_errors().
    uint32_t errors = 0;
};

uint32_t load_le32(const uint8_t* bytes) {
    // Each byte is widened before shifting, since a plain uint8_t would promote to signed int and
    // a high top byte would shift into its sign bit.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void store_le32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

Controller& controller() {
    static Controller c;
    static std::once_flag once;
    std::call_once(once, [] {
        c.otp = board_file::map(kOtpFile, kOtpSize, 0xFF).memory;
        const board_file::Mapping uid = board_file::map(kUidFile, kUidSize, 0);
        c.uid = uid.memory;
        if (!uid.intact) {
            // Each chip has its own id; a board folder draws one and keeps it.
            vexo_check(getrandom(c.uid, kUidSize, 0) == static_cast<ssize_t>(kUidSize));
        }
        const board_file::Mapping options = board_file::map(kOptionFile, 4, 0);
        c.option_bytes = options.memory;
        if (!options.intact) {
            // Without a board folder bit 28 starts clear, 0x0FEFF8AA instead of 0x1FEFF8AA,
            // because a change made by the firmware would not survive the reset that follows it.
            store_le32(c.option_bytes, options.persistent ? kOptrFactory : kOptrFactory & ~kOptrPa15PullUp);
        }
        // Starting from the stored word makes programming without a prior write_optr() rewrite the
        // same value.
        c.staged_optr = load_le32(c.option_bytes);
    });
    return c;
}

KeyState next_key_state(KeyState state, uint32_t key, uint32_t first, uint32_t second) {
    if (state == KeyState::Locked && key == first) {
        return KeyState::FirstKey;
    }
    if (state == KeyState::FirstKey && key == second) {
        return KeyState::Unlocked;
    }
    // A wrong key locks the register until the next reset, as on the device.
    return state == KeyState::Unlocked ? state : KeyState::Refused;
}

} // namespace

const uint8_t* otp() {
    return controller().otp;
}

const uint8_t* uid() {
    return controller().uid;
}

bool busy() {
    // Programming completes inside the call that requests it, so there is never anything to wait
    // for.
    return false;
}

uint32_t errors() {
    Controller& c = controller();
    std::lock_guard guard(c.lock);
    return c.errors;
}

void clear_errors() {
    Controller& c = controller();
    std::lock_guard guard(c.lock);
    c.errors = 0;
}

void write_key(uint32_t key) {
    Controller& c = controller();
    std::lock_guard guard(c.lock);
    c.key = next_key_state(c.key, key, kKey1, kKey2);
}

void write_option_key(uint32_t key) {
    Controller& c = controller();
    std::lock_guard guard(c.lock);
    // The option bytes unlock only once the controller itself is unlocked.
    c.option_key =
        c.key == KeyState::Unlocked ? next_key_state(c.option_key, key, kOptionKey1, kOptionKey2) : KeyState::Refused;
}

bool locked() {
    Controller& c = controller();
    std::lock_guard guard(c.lock);
    return c.key != KeyState::Unlocked;
}

bool options_locked() {
    Controller& c = controller();
    std::lock_guard guard(c.lock);
    return c.option_key != KeyState::Unlocked;
}

void lock() {
    Controller& c = controller();
    std::lock_guard guard(c.lock);
    c.key = KeyState::Locked;
    c.option_key = KeyState::Locked;
}

uint32_t read_optr() {
    Controller& c = controller();
    std::lock_guard guard(c.lock);
    return load_le32(c.option_bytes);
}

void write_optr(uint32_t value) {
    Controller& c = controller();
    std::lock_guard guard(c.lock);
    if (c.option_key != KeyState::Unlocked) {
        c.errors |= kErrorOptions;
        return;
    }
    // read_optr() keeps returning the old word until start_option_programming() stores this one.
    c.staged_optr = value;
}

void start_option_programming() {
    Controller& c = controller();
    std::lock_guard guard(c.lock);
    if (c.option_key != KeyState::Unlocked) {
        c.errors |= kErrorOptions;
        return;
    }
    store_le32(c.option_bytes, c.staged_optr);
}

void launch_option_load() {
    vexo_hal_power_reset();
}

void program_quad_word(uint32_t address, const uint8_t* data) {
    Controller& c = controller();
    std::lock_guard guard(c.lock);
    if (c.key != KeyState::Unlocked) {
        c.errors |= kErrorWriteProtection;
        return;
    }
    if (address % kQuadWord != 0 || address < kOtpBase || address + kQuadWord > kOtpBase + kOtpSize) {
        c.errors |= kErrorAlignment;
        return;
    }
    uint8_t* target = c.otp + (address - kOtpBase);
    // All 16 bytes are checked before any is copied, so a refusal leaves no partial write.
    // Programming all 0xFF succeeds and leaves the quad-word programmable.
    for (uint32_t i = 0; i < kQuadWord; ++i) {
        if (target[i] != 0xFF) {
            c.errors |= kErrorProgramming;
            return;
        }
    }
    std::memcpy(target, data, kQuadWord);
}

void invalidate_instruction_cache() {
}

} // namespace vexo_hal::flash::peripheral
