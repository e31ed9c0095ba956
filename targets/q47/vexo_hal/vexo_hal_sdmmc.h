#pragma once

/*
 * The SD/eMMC host: finds and initialises the card behind SDMMC1 (an eMMC first, else an SD
 * card), and reads and writes 512-byte blocks by DMA with time limits.
 *
 * On the host the card is the board's card model: commands, responses and block data travel on
 * the board wire, the data path's end raises the SDMMC1 interrupt, and the interrupt handler
 * signals the waiting caller. Without a board no card answers and initialisation fails.
 *
 * It does not retry, does not cache, and knows nothing of partitions or file systems (the disk
 * glue and the storage service do). One transfer at a time: after start-up the storage service's
 * thread is the only caller. Device failures are logged (tag "VexoHalSDMMC") and returned as
 * false; a failed transfer marks the card not alive until the next successful
 * vexo_hal_sdmmc_init_card.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_SD_BLOCK_SIZE 512u

typedef enum {
    VexoHalSdVersion1 = 0,
    VexoHalSdVersion2 = 1,
} VexoHalSdVersion;

typedef enum {
    /** Standard-capacity SD (byte addresses). */
    VexoHalSdTypeSC = 0,
    /** High- or extended-capacity SD (block addresses). */
    VexoHalSdTypeHCXC = 1,
    /** eMMC up to 2 GB (byte addresses). */
    VexoHalSdTypeMMCLowCapacity = 2,
    /** eMMC above 2 GB (sector addresses). */
    VexoHalSdTypeMMCHighCapacity = 3,
} VexoHalSdType;

typedef enum {
    VexoHalSdSpeedNormal = 0,
    VexoHalSdSpeedHigh = 1,
    VexoHalSdSpeedUltraHigh = 2,
} VexoHalSdSpeed;

/** Error bits of a failed data transfer (the card-status errors of the SD standard). */
typedef enum {
    VexoHalSdErrorNone = 0,
    VexoHalSdErrorDataCrcFail = 2,
    VexoHalSdErrorDataTimeout = 8,
    VexoHalSdErrorTxUnderrun = 16,
    VexoHalSdErrorRxOverrun = 32,
    VexoHalSdErrorAddrMisaligned = 64,
    VexoHalSdErrorBlockLenErr = 128,
    VexoHalSdErrorEraseSeqErr = 256,
    VexoHalSdErrorBadEraseParam = 512,
    VexoHalSdErrorWriteProtViolation = 1024,
    VexoHalSdErrorCommandTimeout = 4096,
    VexoHalSdErrorCommandCrcFail = 8192,
    VexoHalSdErrorGeneral = 65536,
} VexoHalSdError;

typedef struct {
    uint32_t logical_block_count;
    /** Always 512. */
    uint32_t logical_block_size;
    VexoHalSdVersion version;
    VexoHalSdType type;
    VexoHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} VexoHalSdInfo;

/** Late init: the completion signal (an event flag when `have_rtos`, else a polled word); the
 * card is not alive. Logs "Init OK". Thread context, once. */
void vexo_hal_sdmmc_init(bool have_rtos);

/** Finds and initialises the card: eMMC first, then SD. True when a card is ready for transfers
 * (alive). Blocks for the card's power-up (135 ms) and its command exchanges. Thread context. */
bool vexo_hal_sdmmc_init_card(void);

/** Reads `count` blocks from block `address` into `buffer` (any alignment; unaligned buffers go
 * block by block through a bounce buffer). False when the range passes the card's end ("Address
 * out of range", the card is not touched), when a command fails, or when a transfer does not end
 * within `timeout_ms` or ends with an error. A count of 0 succeeds at once. Thread context. */
bool vexo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
/** As vexo_hal_sdmmc_read_blocks, writing. */
bool vexo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);

/** Copies the card information of the last initialisation; true. NULL stops the system. */
bool vexo_hal_sdmmc_get_card_info(VexoHalSdInfo* info);

/** True when the card was initialised and no transfer has failed since. Any context. */
bool vexo_hal_sd_alive(void);

/** True when a transfer (a write when `write`) would succeed now: the card is alive and its model
 * on the board reports it present with no write fault due. A caller that moves blocks only to
 * exercise the card may then leave them out. False whenever that is not known (no board). Same
 * thread as the transfers. */
bool vexo_hal_sd_transfer_assured(bool write);

#ifdef __cplusplus
}
#endif
