#pragma once

/*
 * Identity of this device: the factory's OTP identity blocks as they are (nothing here verifies
 * their signatures), the unique id of the microcontroller, and what the rest of the system asks
 * of them (model code, hardware version code, USB MAC address). Every getter falls back to a
 * fixed value when its block is not provisioned.
 *
 * vexo_hal_version_init fills the state once, before the kernel; afterwards every getter is a
 * read of constant data, safe from any thread or interrupt. Returned pointers stay valid for the
 * life of the firmware.
 */

#include "vexo_hal_flash.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The first three bytes of the USB MAC address of a device without OTP1: locally administered,
 * unicast. */
#define VEXO_HAL_VERSION_MAC_PREFIX {0x02, 0x4B, 0x56}

typedef enum {
    VexoHalVersionColorUnknown = 0,
    VexoHalVersionColorWhite = 1,
} VexoHalVersionColor;

typedef enum {
    VexoHalVersionKeyCurveNone = 0,
    VexoHalVersionKeyCurveSecp224r1 = 1,
} VexoHalVersionKeyCurve;

typedef struct {
    bool otp1_valid;
    bool otp2_valid;
    bool otp3_valid;
    bool otp4_valid;
    char model_code[9];
    char hw_version_code[20];
    uint8_t usb_mac[6];
    uint8_t hw_uid[12]; /* the unique id, byte 0 from the id's highest address */
} VexoHalVersionState;

/** Before the kernel (vexo_hal_init_early): reads the unique id and the four blocks, derives the
 * texts and the MAC address and logs "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s" (tag
 * "VexoHalVersion"). Calling it again re-reads the blocks. */
void vexo_hal_version_init(void);

uint8_t vexo_hal_version_get_hw_version(void);
/** OTP1's target, else the firmware's own target number. */
uint8_t vexo_hal_version_get_hw_target(void);
/** OTP1's target, else 0. */
uint8_t vexo_hal_version_get_hw_target_otp(void);
uint8_t vexo_hal_version_get_hw_body(void);
uint8_t vexo_hal_version_get_hw_connect(void);
uint32_t vexo_hal_version_get_hw_timestamp(void);
/** "3.F47.B2.C1" from version, target, body and connect; "Unknown" without OTP1. */
const char* vexo_hal_version_get_hw_version_code(void);
/** The 8-character model code; "Unknown" without OTP1. */
const char* vexo_hal_version_get_model_code(void);
const char* vexo_hal_version_get_name_ptr(void);

uint32_t vexo_hal_version_get_hw_timestamp_qc(void);
VexoHalVersionColor vexo_hal_version_get_hw_color(void);
uint8_t vexo_hal_version_get_hw_region(void);

VexoHalVersionKeyCurve vexo_hal_version_get_sign_curve(void);
/** The 56-byte public key of OTP3, NULL without it. */
const uint8_t* vexo_hal_version_get_sign_pubkey(void);
size_t vexo_hal_version_get_sign_pubkey_size(void);

/** OTP4's 12-byte copy of the unique id and its 56-byte signatures, NULL without OTP4. */
const uint8_t* vexo_hal_version_get_otp_mcu_uid(void);
const uint8_t* vexo_hal_version_get_otp1_signature(void);
const uint8_t* vexo_hal_version_get_otp2_signature(void);
size_t vexo_hal_version_get_signature_size(void);

/** The 6-byte USB MAC address: OTP1's, else VEXO_HAL_VERSION_MAC_PREFIX and three bytes of the
 * unique id. */
const uint8_t* vexo_hal_version_get_usb_mac(void);
/** The 12-byte unique id. */
const uint8_t* vexo_hal_version_uid(void);
size_t vexo_hal_version_uid_size(void);

/** The block's valid flag; false for a value other than 1..4. */
bool vexo_hal_version_is_otp_valid(VexoHalFlashOtpBlock block);

/** The product's regulatory certification identifiers. */
const char* vexo_hal_version_get_fcc_id(void);
const char* vexo_hal_version_get_ic_id(void);

#ifdef __cplusplus
}
#endif
