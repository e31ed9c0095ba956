/*
 * Clears one option bit at start-up and programs the one-time identity blocks through the flash
 * peripheral layer. Both paths wait for an idle controller, unlock it with two keys in order,
 * write, and check the error flags, all inside a critical section. Block numbers are turned into
 * device addresses, and reads turn those into offsets in the host's copy.
 */
#include "vexo_hal_flash.h"

#include "internal/critical.h"
#include "internal/flash.h"
#include "vexo_hal_cortex.h"

#include <core/check.h>

#include <algorithm>
#include <cstring>

// The sizes hold only while the structs stay packed: Otp2Data would grow from 10 to 12 bytes with
// natural alignment.
static_assert(sizeof(VexoHalFlashOtpHeader) == 4 && sizeof(Otp1Data) == 26 && sizeof(Otp2Data) == 10);
static_assert(sizeof(Otp3Data) == 61 && sizeof(Otp4Data) == 128);

namespace peripheral = vexo_hal::flash::peripheral;

namespace {

constexpr uint32_t kLimitUs = 1'000'000;
constexpr uint32_t kErrors = peripheral::kErrorProgramming | peripheral::kErrorWriteProtection
    | peripheral::kErrorAlignment | peripheral::kErrorOptions;

void wait_idle() {
    const VexoHalCortexTimer limit = vexo_hal_cortex_timer_get(kLimitUs);
    while (peripheral::busy()) {
        vexo_check(!vexo_hal_cortex_timer_is_expired(limit));
    }
}

void check_errors() {
    vexo_check((peripheral::errors() & kErrors) == 0);
}

bool erased(const uint8_t* bytes, size_t size) {
    // The device compares whole words; the range is always a multiple of four bytes long.
    return std::all_of(bytes, bytes + size, [](uint8_t byte) { return byte == 0xFF; });
}

} // namespace

extern "C" {

void vexo_hal_flash_init(void) {
    // Once the bit is clear the function returns here, which keeps the reload at the end from
    // restarting the system on every start.
    if ((peripheral::read_optr() & peripheral::kOptrPa15PullUp) == 0) {
        return;
    }
    vexo_hal::Critical critical;
    wait_idle();
    peripheral::write_key(peripheral::kKey1);
    peripheral::write_key(peripheral::kKey2);
    peripheral::write_option_key(peripheral::kOptionKey1);
    peripheral::write_option_key(peripheral::kOptionKey2);
    vexo_check(!peripheral::locked() && !peripheral::options_locked());
    // Read, mask and write back, so the other option bits keep their values.
    peripheral::write_optr(peripheral::read_optr() & ~peripheral::kOptrPa15PullUp);
    peripheral::start_option_programming();
    wait_idle();
    check_errors();
    // Comes last because it resets the microcontroller; the new options must be programmed and
    // free of errors by then.
    peripheral::launch_option_load();
}

uint32_t vexo_hal_flash_otp_get_block_address(VexoHalFlashOtpBlock block) {
    vexo_check(block >= VexoHalOtpBlockOtp1 && block <= VexoHalOtpBlockOtp4);
    // Blocks are 128 bytes apart and numbered from 1, so block 3 starts at 0x0BFA0100.
    return VEXO_HAL_FLASH_OTP_BASE + 0x80u * (static_cast<uint32_t>(block) - 1);
}

const uint8_t* vexo_hal_flash_otp_get_block_data(VexoHalFlashOtpBlock block) {
    return peripheral::otp() + (vexo_hal_flash_otp_get_block_address(block) - VEXO_HAL_FLASH_OTP_BASE);
}

bool vexo_hal_flash_otp_program(VexoHalFlashOtpBlock block, const uint8_t* data, uint16_t length) {
    return vexo_hal_flash_program_otp_block(vexo_hal_flash_otp_get_block_address(block), data, length);
}

bool vexo_hal_flash_program_otp_block(uint32_t address, const uint8_t* data, uint16_t length) {
    vexo_check(address >= VEXO_HAL_FLASH_OTP_BASE && address < VEXO_HAL_FLASH_OTP_END);
    vexo_check(address + length <= VEXO_HAL_FLASH_OTP_END);
    vexo_check(address % peripheral::kQuadWord == 0 && data != nullptr);
    // Rounds up to whole quad-words, so 26 bytes become 32. The padding is checked for erasure
    // too, since it is programmed along with the data.
    const uint32_t padded = (length + peripheral::kQuadWord - 1) / peripheral::kQuadWord * peripheral::kQuadWord;
    vexo_hal::Critical critical;
    // Checked before unlocking and within the same critical section as the writes, so a refusal
    // leaves the controller untouched.
    if (!erased(peripheral::otp() + (address - VEXO_HAL_FLASH_OTP_BASE), padded)) {
        return false;
    }
    wait_idle();
    peripheral::write_key(peripheral::kKey1);
    peripheral::write_key(peripheral::kKey2);
    for (uint32_t offset = 0; offset < length; offset += peripheral::kQuadWord) {
        uint8_t quad_word[peripheral::kQuadWord];
        std::memset(quad_word, 0xFF, sizeof quad_word);
        // For 26 bytes the second pass copies 10 and leaves six bytes at 0xFF.
        std::memcpy(quad_word, data + offset, std::min<uint32_t>(peripheral::kQuadWord, length - offset));
        wait_idle();
        peripheral::program_quad_word(address + offset, quad_word);
        check_errors();
    }
    peripheral::lock();
    // Drops cached contents from before the programming, so later reads see the new data.
    peripheral::invalidate_instruction_cache();
    return true;
}

} // extern "C"
