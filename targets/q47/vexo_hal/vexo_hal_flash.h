#pragma once

/*
 * Flash: the one-time-programmable (OTP) identity blocks and the one option byte this firmware
 * fixes at start-up.
 *
 * The OTP area is 512 bytes at 0x0BFA0000, erased 0xFF, programmable once in 16-byte
 * quad-words; it holds up to four identity blocks written at the factory (formats below). On
 * the host the area, the unique id and the option bytes are files in the board folder
 * (KORVANE_BOARD_DIR), so a programmed block stays programmed across resets.
 *
 * Nothing here erases flash, programs the firmware or verifies the blocks' signatures. The
 * functions run in the thread "Init" (vexo_hal_flash_init) or in the thread of the command that
 * programs a block; they block inside critical sections for as long as programming takes.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_FLASH_OTP_BASE 0x0BFA0000u
#define VEXO_HAL_FLASH_OTP_END 0x0BFA0200u
#define VEXO_HAL_FLASH_OTP_MAGIC 0x3713u

typedef enum {
    VexoHalOtpBlockOtp1 = 1,
    VexoHalOtpBlockOtp2 = 2,
    VexoHalOtpBlockOtp3 = 3,
    VexoHalOtpBlockOtp4 = 4,
} VexoHalFlashOtpBlock;

/* Block formats: packed, little-endian, offsets from the block's start. */
typedef struct __attribute__((packed)) {
    uint16_t magic;  /* VEXO_HAL_FLASH_OTP_MAGIC */
    uint8_t index;   /* the block's own number, 1..4 */
    uint8_t version; /* not examined */
} VexoHalFlashOtpHeader;

typedef struct __attribute__((packed)) {
    VexoHalFlashOtpHeader header;
    uint32_t hw_timestamp; /* production time stamp */
    uint8_t u5_usb_mac[6]; /* MAC address of the USB network interface */
    char hw_model[8];      /* model code, no terminator */
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
} Otp1Data;

typedef struct __attribute__((packed)) {
    VexoHalFlashOtpHeader header;
    uint32_t hw_timestamp_qc; /* quality-check time stamp */
    uint8_t hw_color;         /* VexoHalVersionColor */
    uint8_t hw_region;
} Otp2Data;

typedef struct __attribute__((packed)) {
    VexoHalFlashOtpHeader header;
    uint8_t hw_otp3_curve;     /* VexoHalVersionKeyCurve */
    uint8_t hw_otp3_pkey[56]; /* signing public key */
} Otp3Data;

typedef struct __attribute__((packed)) {
    VexoHalFlashOtpHeader header;
    uint8_t hw_otp4_mcu_uid[12];     /* copy of the unique id */
    uint8_t hw_otp1_signature[56];
    uint8_t hw_otp2_signature[56];
} Otp4Data;

/** In "Init": when the option bit that enables the pull-up on PA15 (the USB-C CC1 line) is set,
 * clears it and reloads the option bytes, which resets the microcontroller (so the first start
 * of a new chip restarts once). A controller that stays busy or reports an error stops the
 * system. */
void vexo_hal_flash_init(void);

/** The block's address; any value other than 1..4 stops the system. Any context. */
uint32_t vexo_hal_flash_otp_get_block_address(VexoHalFlashOtpBlock block);

/** The block's 128 bytes as a read of its address sees them (on the host the address is not
 * mapped, so reads go through here). Any value other than 1..4 stops the system. Any context;
 * the pointer stays valid for the firmware's life and shows later programming. */
const uint8_t* vexo_hal_flash_otp_get_block_data(VexoHalFlashOtpBlock block);

/** Programs `length` bytes of `data` at the block's address (vexo_hal_flash_program_otp_block).
 * False, with nothing written, when any word of the range is already programmed. Thread
 * context. */
bool vexo_hal_flash_otp_program(VexoHalFlashOtpBlock block, const uint8_t* data, uint16_t length);

/** Programs `length` bytes at `address` in 16-byte quad-words, the last one padded with 0xFF.
 * The address must lie in the OTP area on a 16-byte boundary, the end at or below
 * VEXO_HAL_FLASH_OTP_END and `data` must not be NULL (the system stops otherwise). False, with
 * nothing written, when any 32-bit word of the range is not erased; a controller that stays busy
 * for 1 s or reports an error stops the system. Thread context. */
bool vexo_hal_flash_program_otp_block(uint32_t address, const uint8_t* data, uint16_t length);

/*
 * The firmware's two banks: a new image is written into the bank that does not run, then the
 * banks are swapped in one step, so a power cut at any moment leaves a whole image, the old one
 * or the new one. On the host the flash is the executable file the board names (it programs it
 * and every reset runs it); the other bank is a file beside it, synced and renamed over it.
 */
typedef struct VexoHalFlashBank VexoHalFlashBank;

/** Empties the other bank for a new image; NULL when there is no flash to swap with or the bank
 * cannot be written. Thread context. */
VexoHalFlashBank* vexo_hal_flash_bank_open(void);
/** Appends `size` bytes of the new image; false when they could not be written. */
bool vexo_hal_flash_bank_write(VexoHalFlashBank* bank, const void* data, size_t size);
/** Makes the written image the one the next reset runs, and frees the bank. False, with the
 * running image still in place, when the bank cannot be made durable or swapped. */
bool vexo_hal_flash_bank_swap(VexoHalFlashBank* bank);
/** Forgets the written image, and frees the bank. */
void vexo_hal_flash_bank_discard(VexoHalFlashBank* bank);

#ifdef __cplusplus
}
#endif
