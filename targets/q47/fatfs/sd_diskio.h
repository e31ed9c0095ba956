#pragma once

/*
 * Disk glue: presents the SD/eMMC host to the file-system layer as one physical drive with two
 * volumes, through the usual five disk operations.
 *
 * Volume "0:" is partition 1 of the card (the backup partition), volume "1:" partition 2 (the
 * external partition); both sit on physical drive 0. The driver adds no caching and no retries:
 * a failed block transfer is a disk error, and after it the drive reports itself not
 * initialised (and ioctl not ready) until the card has been initialised again, which
 * disk_initialize does for a card that is not alive (blocking for its power-up).
 *
 * Everything here runs on the storage service's thread (or in the update-stage loader before the
 * kernel starts); nothing locks.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t DSTATUS;
/** Bit of DSTATUS: the drive is not initialised. */
#define STA_NOINIT 0x01u
/** Bit of DSTATUS: no medium in the drive. */
#define STA_NODISK 0x02u

typedef enum {
    RES_OK = 0,
    RES_ERROR = 1,
    RES_WRPRT = 2,
    RES_NOTRDY = 3,
    RES_PARERR = 4,
} DRESULT;

/* ioctl requests. */
#define CTRL_SYNC 0u
#define GET_SECTOR_COUNT 1u
#define GET_SECTOR_SIZE 2u
#define GET_BLOCK_SIZE 3u

/** Time limit of one block transfer the glue asks of the host. */
#define SD_DISKIO_TIMEOUT_MS 10000u

/** The operations of one physical drive; `lun` is the logical unit the volume was linked with. */
typedef struct {
    DSTATUS (*disk_initialize)(uint8_t lun);
    DSTATUS (*disk_status)(uint8_t lun);
    DRESULT (*disk_read)(uint8_t lun, uint8_t* buff, uint32_t sector, uint32_t count);
    DRESULT (*disk_write)(uint8_t lun, const uint8_t* buff, uint32_t sector, uint32_t count);
    /** GET_SECTOR_COUNT writes a uint32_t, GET_SECTOR_SIZE and GET_BLOCK_SIZE a uint16_t and a
     * uint32_t; CTRL_SYNC takes nothing. */
    DRESULT (*disk_ioctl)(uint8_t lun, uint8_t cmd, void* buff);
} DiskioDriver;

/** The card's driver. */
extern const DiskioDriver sd_fatfs_driver;

/** A volume's place on the card: physical drive and partition (1-based). */
typedef struct {
    uint8_t pd;
    uint8_t pt;
} DiskioPartition;

/** Volume-to-partition table: index = logical drive ("0:", "1:"). */
#define SD_DISKIO_VOLUMES 2u
extern const DiskioPartition VolToPart[SD_DISKIO_VOLUMES];

/** Links the card's driver for volume `logical_unit_number` and writes its volume path ("0:" or
 * "1:") into `path` (at least 3 bytes). False for a unit outside the table. */
bool fatfs_init(char* path, uint8_t logical_unit_number);

/* The operations on a linked volume (the unit given to fatfs_init); a unit that was never linked
 * answers STA_NOINIT or RES_PARERR. */
DSTATUS disk_initialize(uint8_t logical_unit_number);
DSTATUS disk_status(uint8_t logical_unit_number);
DRESULT disk_read(uint8_t logical_unit_number, uint8_t* buff, uint32_t sector, uint32_t count);
DRESULT disk_write(uint8_t logical_unit_number, const uint8_t* buff, uint32_t sector, uint32_t count);
DRESULT disk_ioctl(uint8_t logical_unit_number, uint8_t cmd, void* buff);

#ifdef __cplusplus
}
#endif
