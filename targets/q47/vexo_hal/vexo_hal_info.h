#pragma once

/*
 * Device information: the firmware's version record, the identity and the OTP blocks as a list
 * of key/value pairs, for the command line's device-info command and the Bluetooth LE
 * device-information service. It only describes; how the pairs are shown is the caller's.
 *
 * Thread context, once vexo_hal_version_init has run. The texts handed to the callback live
 * only until it returns; the scratch strings of a listing are freed before it returns.
 */

#include <toolbox/property.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Calls `out` once per pair, in a fixed order, with each key's parts joined by `sep` ("_" in
 * both users: u5_firmware_commit ... u5_otp4_otp2_sig). With "." the first two keys carry an
 * extra part (u5.firmware.commit.hash, u5.firmware.branch.name). Numbers are decimal, booleans
 * "true"/"false", byte arrays lower-case hex without separators, or "null" when their block is
 * not provisioned. `out` must not be NULL. */
void vexo_hal_info_get(PropertyValueCallback out, char sep, void* context);

/** The version of this listing: 0 and 0. */
void vexo_hal_info_get_api_version(uint16_t* major, uint16_t* minor);

#ifdef __cplusplus
}
#endif
