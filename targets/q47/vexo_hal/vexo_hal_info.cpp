/*
 * Reports firmware, hardware identity and one-time-programmable block data as a stream of key and
 * value pairs to a caller's callback. One context carries the key and value strings, the callback,
 * the separator and the end marker through three steps in a fixed order: firmware, identity, then
 * the blocks. Byte arrays pass through one shared scratch string as hex text. The last step raises
 * the end marker just before its final property, so it has to stay last.
 */
#include "vexo_hal_info.h"

#include "vexo_hal_version.h"

#include <core/check.h>
#include <core/string.h>
#include <toolbox/hex.h>
#include <toolbox/property.h>
#include <version.h>

namespace {

// Lower-case hex without separators into `scratch`; "null" for a block that is not there.
const char* hex(const uint8_t* bytes, size_t size, VexoString* scratch) {
    // Leaves the scratch string untouched; the literal lives for the whole program, so the caller
    // can treat both results alike.
    if (bytes == nullptr) {
        return "null";
    }
    // The returned pointer looks into the scratch string, so it holds only until the next
    // conversion or the free. Callers use it within a single output call, with one conversion per
    // call.
    hex_bytes_to_string(bytes, size, scratch);
    return vexo_string_get_cstr(scratch);
}

const char* boolean(bool value) {
    return value ? "true" : "false";
}

void firmware(PropertyValueContext& ctx) {
    const Version* version = version_get();
    // With '.' the hash and branch name get a fourth key part, so "commit" is purely a parent of
    // "hash" and "dirty". With another separator the value sits on u5, firmware, commit itself,
    // next to the longer key ending in "dirty".
    if (ctx.sep == '.') {
        property_value_out(&ctx, nullptr, 4, "u5", "firmware", "commit", "hash", version_get_githash(version));
        property_value_out(&ctx, nullptr, 4, "u5", "firmware", "branch", "name", version_get_gitbranch(version));
    } else {
        property_value_out(&ctx, nullptr, 3, "u5", "firmware", "commit", version_get_githash(version));
        property_value_out(&ctx, nullptr, 3, "u5", "firmware", "branch", version_get_gitbranch(version));
    }
    // The number after the format counts the key parts that follow, here 4 from "u5" to "dirty";
    // the value comes after them. Change the count together with the parts, as variadic arguments
    // are not checked. A null format goes with a single string value.
    property_value_out(&ctx, nullptr, 4, "u5", "firmware", "commit", "dirty",
                       boolean(version_get_dirty_flag(version)));
    property_value_out(&ctx, nullptr, 3, "u5", "firmware", "version", version_get_version(version));
    property_value_out(&ctx, nullptr, 3, "u5", "firmware", "builddate", version_get_builddate(version));
    property_value_out(&ctx, "%u", 3, "u5", "firmware", "target", version_get_target(version));
    uint16_t major = 0;
    uint16_t minor = 0;
    vexo_hal_info_get_api_version(&major, &minor);
    property_value_out(&ctx, "%u", 4, "u5", "firmware", "api", "major", major);
    property_value_out(&ctx, "%u", 4, "u5", "firmware", "api", "minor", minor);
    property_value_out(&ctx, nullptr, 4, "u5", "firmware", "origin", "fork", version_get_firmware_origin(version));
    property_value_out(&ctx, nullptr, 4, "u5", "firmware", "origin", "git", version_get_git_origin(version));
}

void identity(PropertyValueContext& ctx, VexoString* scratch) {
    const uint8_t* mac = vexo_hal_version_get_usb_mac();
    // Reads six bytes, so the address must be present; the "null" text exists only for values that
    // go through the hex helper.
    property_value_out(&ctx, "%02x:%02x:%02x:%02x:%02x:%02x", 3, "u5", "usb", "mac", mac[0], mac[1], mac[2], mac[3],
                       mac[4], mac[5]);
    property_value_out(&ctx, nullptr, 3, "u5", "hardware", "uid",
                       hex(vexo_hal_version_uid(), vexo_hal_version_uid_size(), scratch));
}

// Each block starts with its validity flag, and its fields follow whatever that flag says, so a
// consumer has to look at "valid" before relying on them.
void blocks(PropertyValueContext& ctx, VexoString* scratch) {
    property_value_out(&ctx, nullptr, 3, "u5", "otp1", "valid", boolean(vexo_hal_version_is_otp_valid(VexoHalOtpBlockOtp1)));
    property_value_out(&ctx, nullptr, 3, "u5", "otp1", "model", vexo_hal_version_get_model_code());
    property_value_out(&ctx, "%u", 3, "u5", "otp1", "version", vexo_hal_version_get_hw_version());
    property_value_out(&ctx, "%u", 3, "u5", "otp1", "target", vexo_hal_version_get_hw_target_otp());
    property_value_out(&ctx, "%u", 3, "u5", "otp1", "body", vexo_hal_version_get_hw_body());
    property_value_out(&ctx, "%u", 3, "u5", "otp1", "connect", vexo_hal_version_get_hw_connect());
    property_value_out(&ctx, nullptr, 4, "u5", "otp1", "version", "code", vexo_hal_version_get_hw_version_code());
    // The cast makes the argument match %lu whatever integer type the getter returns.
    property_value_out(&ctx, "%lu", 3, "u5", "otp1", "timestamp",
                       static_cast<unsigned long>(vexo_hal_version_get_hw_timestamp()));

    property_value_out(&ctx, nullptr, 3, "u5", "otp2", "valid", boolean(vexo_hal_version_is_otp_valid(VexoHalOtpBlockOtp2)));
    property_value_out(&ctx, "%u", 3, "u5", "otp2", "color", vexo_hal_version_get_hw_color());
    property_value_out(&ctx, "%u", 3, "u5", "otp2", "region", vexo_hal_version_get_hw_region());
    property_value_out(&ctx, "%lu", 3, "u5", "otp2", "timestamp",
                       static_cast<unsigned long>(vexo_hal_version_get_hw_timestamp_qc()));

    property_value_out(&ctx, nullptr, 3, "u5", "otp3", "valid", boolean(vexo_hal_version_is_otp_valid(VexoHalOtpBlockOtp3)));
    property_value_out(&ctx, "%u", 3, "u5", "otp3", "curve", vexo_hal_version_get_sign_curve());
    property_value_out(&ctx, nullptr, 3, "u5", "otp3", "pubkey",
                       hex(vexo_hal_version_get_sign_pubkey(), vexo_hal_version_get_sign_pubkey_size(), scratch));

    const size_t signature = vexo_hal_version_get_signature_size();
    property_value_out(&ctx, nullptr, 3, "u5", "otp4", "valid", boolean(vexo_hal_version_is_otp_valid(VexoHalOtpBlockOtp4)));
    // Uses the same length as the hardware uid printed earlier, so the two hex texts can be
    // compared directly.
    property_value_out(&ctx, nullptr, 4, "u5", "otp4", "mcu", "uid",
                       hex(vexo_hal_version_get_otp_mcu_uid(), vexo_hal_version_uid_size(), scratch));
    property_value_out(&ctx, nullptr, 4, "u5", "otp4", "otp1", "sig",
                       hex(vexo_hal_version_get_otp1_signature(), signature, scratch));
    // Has to precede the final output call, which receives the context by pointer. A property
    // added later belongs above this line, or the marker would be set too early.
    ctx.last = true;
    property_value_out(&ctx, nullptr, 4, "u5", "otp4", "otp2", "sig",
                       hex(vexo_hal_version_get_otp2_signature(), signature, scratch));
}

} // namespace

extern "C" {

// Runs the whole report before returning; the three strings are allocated here and freed at the
// end, so nothing built in them outlives the call. A null callback stops at the check, while the
// context pointer is passed on unexamined.
void vexo_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    vexo_check(out != nullptr);
    PropertyValueContext ctx{vexo_string_alloc(), vexo_string_alloc(), out, sep, false, context};
    VexoString* scratch = vexo_string_alloc();
    firmware(ctx);
    identity(ctx, scratch);
    blocks(ctx, scratch);
    vexo_string_free(scratch);
    vexo_string_free(ctx.value);
    vexo_string_free(ctx.key);
}

// Both pointers are required, even if the caller wants just one number.
void vexo_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    vexo_check(major != nullptr && minor != nullptr);
    *major = 0;
    *minor = 0;
}

} // extern "C"
