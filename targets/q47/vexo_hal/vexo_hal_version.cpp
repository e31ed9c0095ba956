/*
 * Reads the chip's unique id and four OTP blocks, and answers identity queries from them.
 * vexo_hal_version_init decides for each block whether it is provisioned and keeps that as a flag
 * in one static state; otp1() to otp4() turn the flag into a typed view of the block or null, and
 * the getters built on them choose their fallback on null. The texts, the MAC address and the
 * reversed id are derived at init and served from the state. Until init has run, the flags are
 * false and the texts empty.
 */
#include "vexo_hal_version.h"

#include "internal/flash.h"

#include <core/log.h>
#include <version.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kTag = "VexoHalVersion";
constexpr const char* kUnknown = "Unknown";
constexpr size_t kKeySize = 56;
constexpr size_t kSignatureSize = 56;
constexpr size_t kUidSize = 12;

VexoHalVersionState state;

// The bytes are viewed in place, not copied, so Block's layout must match the stored bytes
// exactly. Pointers handed out by getters, such as the public key, point into the block itself.
template <typename Block>
const Block* block(VexoHalFlashOtpBlock number, bool valid) {
    return valid ? reinterpret_cast<const Block*>(vexo_hal_flash_otp_get_block_data(number)) : nullptr;
}

const Otp1Data* otp1() {
    return block<Otp1Data>(VexoHalOtpBlockOtp1, state.otp1_valid);
}
const Otp2Data* otp2() {
    return block<Otp2Data>(VexoHalOtpBlockOtp2, state.otp2_valid);
}
const Otp3Data* otp3() {
    return block<Otp3Data>(VexoHalOtpBlockOtp3, state.otp3_valid);
}
const Otp4Data* otp4() {
    return block<Otp4Data>(VexoHalOtpBlockOtp4, state.otp4_valid);
}

// A block counts when its first size bytes are not all 0xFF, the erased state, and its header
// holds the magic and the block's own number. A header numbered 2 found in block 1 is therefore
// refused.
bool provisioned(VexoHalFlashOtpBlock number, size_t size) {
    const uint8_t* bytes = vexo_hal_flash_otp_get_block_data(number);
    if (std::all_of(bytes, bytes + size, [](uint8_t byte) { return byte == 0xFF; })) {
        return false;
    }
    VexoHalFlashOtpHeader header;
    // Copied out rather than cast, so reading the header's fields does not depend on how the bytes
    // are aligned.
    std::memcpy(&header, bytes, sizeof header);
    return header.magic == VEXO_HAL_FLASH_OTP_MAGIC && header.index == number;
}

// Builds the word lowest byte first, whatever the host's byte order: bytes 78 56 34 12 give
// 0x12345678. The index counts words, so 0 to 2 cover the 12-byte id.
uint32_t uid_word(size_t index) {
    const uint8_t* bytes = vexo_hal::flash::peripheral::uid() + 4 * index;
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

const char* valid_text(bool valid) {
    return valid ? "valid" : "empty";
}

} // namespace

extern "C" {

void vexo_hal_version_init(void) {
    const uint8_t* uid = vexo_hal::flash::peripheral::uid();
    // Only this copy is reversed: hw_uid[0] takes uid[11]. The MAC fallback below reads the id in
    // its original order through uid_word.
    for (size_t i = 0; i < kUidSize; ++i) {
        state.hw_uid[i] = uid[kUidSize - 1 - i];
    }
    // The flags must be set before otp1() is called below, as it returns null while its flag is
    // false.
    state.otp1_valid = provisioned(VexoHalOtpBlockOtp1, sizeof(Otp1Data));
    state.otp2_valid = provisioned(VexoHalOtpBlockOtp2, sizeof(Otp2Data));
    state.otp3_valid = provisioned(VexoHalOtpBlockOtp3, sizeof(Otp3Data));
    state.otp4_valid = provisioned(VexoHalOtpBlockOtp4, sizeof(Otp4Data));

    if (const Otp1Data* data = otp1()) {
        std::memcpy(state.model_code, data->hw_model, sizeof data->hw_model);
        // The copy fills the text with the whole field, so the terminator goes right behind it, in
        // the ninth byte for an 8-character code.
        state.model_code[sizeof data->hw_model] = '\0';
        // Each %hhu prints at most 255, so the longest text, "255.F255.B255.C255", has 18
        // characters and fits the 20-byte buffer with its terminator.
        std::snprintf(state.hw_version_code, sizeof state.hw_version_code, "%hhu.F%hhu.B%hhu.C%hhu", data->hw_version,
                      data->hw_target, data->hw_body, data->hw_connect);
        std::memcpy(state.usb_mac, data->u5_usb_mac, sizeof state.usb_mac);
    } else {
        std::snprintf(state.model_code, sizeof state.model_code, "%s", kUnknown);
        std::snprintf(state.hw_version_code, sizeof state.hw_version_code, "%s", kUnknown);
        const uint8_t prefix[] = VEXO_HAL_VERSION_MAC_PREFIX;
        std::memcpy(state.usb_mac, prefix, sizeof prefix);
        // These are id bytes 2, 0 and 6. With 0x11, 0x33 and 0x77 at offsets 0, 2 and 6, the
        // address ends in 33:11:77.
        state.usb_mac[3] = static_cast<uint8_t>(uid_word(0) >> 16);
        state.usb_mac[4] = static_cast<uint8_t>(uid_word(0));
        state.usb_mac[5] = static_cast<uint8_t>(uid_word(1) >> 16);
    }
    VEXO_LOG_I(kTag, "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s", valid_text(state.otp1_valid),
               valid_text(state.otp2_valid), valid_text(state.otp3_valid), valid_text(state.otp4_valid));
}

uint8_t vexo_hal_version_get_hw_version(void) {
    // A 0 can also be the stored value; vexo_hal_version_is_otp_valid tells the two cases apart.
    return otp1() ? otp1()->hw_version : 0;
}

uint8_t vexo_hal_version_get_hw_target(void) {
    return otp1() ? otp1()->hw_target : version_get_target(nullptr);
}

uint8_t vexo_hal_version_get_hw_target_otp(void) {
    return otp1() ? otp1()->hw_target : 0;
}

uint8_t vexo_hal_version_get_hw_body(void) {
    return otp1() ? otp1()->hw_body : 0;
}

uint8_t vexo_hal_version_get_hw_connect(void) {
    return otp1() ? otp1()->hw_connect : 0;
}

uint32_t vexo_hal_version_get_hw_timestamp(void) {
    return otp1() ? otp1()->hw_timestamp : 0;
}

const char* vexo_hal_version_get_hw_version_code(void) {
    return state.hw_version_code;
}

const char* vexo_hal_version_get_model_code(void) {
    return state.model_code;
}

const char* vexo_hal_version_get_name_ptr(void) {
    // The name shares the model code's buffer, so it too reads "Unknown" without OTP1.
    return state.model_code;
}

uint32_t vexo_hal_version_get_hw_timestamp_qc(void) {
    return otp2() ? otp2()->hw_timestamp_qc : 0;
}

VexoHalVersionColor vexo_hal_version_get_hw_color(void) {
    return otp2() ? static_cast<VexoHalVersionColor>(otp2()->hw_color) : VexoHalVersionColorUnknown;
}

uint8_t vexo_hal_version_get_hw_region(void) {
    return otp2() ? otp2()->hw_region : 0;
}

VexoHalVersionKeyCurve vexo_hal_version_get_sign_curve(void) {
    return otp3() ? static_cast<VexoHalVersionKeyCurve>(otp3()->hw_otp3_curve) : VexoHalVersionKeyCurveNone;
}

const uint8_t* vexo_hal_version_get_sign_pubkey(void) {
    return otp3() ? otp3()->hw_otp3_pkey : nullptr;
}

size_t vexo_hal_version_get_sign_pubkey_size(void) {
    // Stays 56 even when the key pointer is null, so callers must test the pointer, not the size.
    return kKeySize;
}

const uint8_t* vexo_hal_version_get_otp_mcu_uid(void) {
    return otp4() ? otp4()->hw_otp4_mcu_uid : nullptr;
}

const uint8_t* vexo_hal_version_get_otp1_signature(void) {
    return otp4() ? otp4()->hw_otp1_signature : nullptr;
}

const uint8_t* vexo_hal_version_get_otp2_signature(void) {
    return otp4() ? otp4()->hw_otp2_signature : nullptr;
}

size_t vexo_hal_version_get_signature_size(void) {
    return kSignatureSize;
}

const uint8_t* vexo_hal_version_get_usb_mac(void) {
    return state.usb_mac;
}

const uint8_t* vexo_hal_version_uid(void) {
    return state.hw_uid;
}

size_t vexo_hal_version_uid_size(void) {
    return kUidSize;
}

bool vexo_hal_version_is_otp_valid(VexoHalFlashOtpBlock block) {
    switch (block) {
    case VexoHalOtpBlockOtp1:
        return state.otp1_valid;
    case VexoHalOtpBlockOtp2:
        return state.otp2_valid;
    case VexoHalOtpBlockOtp3:
        return state.otp3_valid;
    case VexoHalOtpBlockOtp4:
        return state.otp4_valid;
    }
    // Reached by a value that matches no case. With no default label, the compiler can warn when a
    // new block number is left out of the switch.
    return false;
}

const char* vexo_hal_version_get_fcc_id(void) {
    return "2BKVN-Q47";
}

const char* vexo_hal_version_get_ic_id(void) {
    return "31275-Q47";
}

} // extern "C"
