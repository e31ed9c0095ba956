#pragma once

/*
 * The boot record `NvmData`: 24 bytes at the start of the backup RAM that survive resets and
 * firmware updates while the device has power (boot mode, flags).
 *
 * On the host the backup RAM is the file "backup_ram.bin" (2048 bytes) in the board folder
 * (KORVANE_BOARD_DIR), mapped into the process, so a reset (an exec of the firmware image) and a
 * power cycle of the board both keep it; without a board folder it is plain memory that lasts as
 * long as the process. The accessors take no lock: the flags word is read and changed atomically
 * (one bit at a time, from any thread), the rest is plain memory.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_NVM_MAGIC 0xB00B0005u
#define VEXO_HAL_NVM_VERSION 1u
/** File of the backup RAM inside the board folder. */
#define VEXO_HAL_BACKUP_RAM_FILE "backup_ram.bin"
#define VEXO_HAL_BACKUP_RAM_SIZE 2048u

typedef enum {
    VexoHalNvmFlagDebug = 0,
    VexoHalNvmFlagDetailedFilename = 1,
    VexoHalNvmFlagStorageFormatInternal = 2,
    VexoHalNvmFlagRebootIntoShippingMode = 3,
    VexoHalNvmFlagCount = 4,
} VexoHalNvmFlag;

typedef enum {
    VexoHalNvmBootModeNormal = 0,
    VexoHalNvmBootModeUpdate = 1,
} VexoHalNvmBootMode;

typedef struct {
    uint32_t magic;
    uint32_t version;
} NvmDataHeader;

/** Little-endian, 24 bytes; the layout outlives firmware versions. */
typedef struct {
    NvmDataHeader header;
    uint32_t flags;     /* bit n = VexoHalNvmFlag n */
    uint8_t boot_mode;  /* VexoHalNvmBootMode */
    uint8_t padding[3]; /* written 0 */
    uint32_t fault_data; /* reserved; 0 after a reset, otherwise untouched */
    uint32_t switch_pos; /* reserved; 0 after a reset, otherwise untouched */
} NvmData;

/** Before the kernel: maps the backup RAM, rebuilds an invalid record, and applies the debug
 * flag (debug in low-power modes and the log level Debug, else both off and level Default). */
void vexo_hal_nvm_init_early(void);
/** In "Init": logs "Data was reset" (warning) when the record was rebuilt in this boot, then
 * "Init OK" (tag "VexoHalNvm"). */
void vexo_hal_nvm_init(void);
/** Clears the record, writes the header, flags 0 and boot mode Normal, and remembers that the
 * record was rebuilt in this boot. Any thread. */
void vexo_hal_nvm_reset(void);
/** True when magic and version are right. */
bool vexo_hal_nvm_is_valid(void);

/** A flag at or above VexoHalNvmFlagCount, or a write that does not read back, stops the system. */
bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag);
void vexo_hal_nvm_set_flag(VexoHalNvmFlag flag);
void vexo_hal_nvm_reset_flag(VexoHalNvmFlag flag);

VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void);
void vexo_hal_nvm_set_boot_mode(VexoHalNvmBootMode mode);

#ifdef __cplusplus
}
#endif
