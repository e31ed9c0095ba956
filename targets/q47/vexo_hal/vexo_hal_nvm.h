#pragma once

/*
 * The boot record `NvmData` (boot mode, flags), kept across resets in backup RAM. (Start-up's
 * stand-in: the record lives in the process and is rebuilt at every start.)
 *
 * Plain memory accesses without locks; flags change from one thread at a time in practice.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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

/** True when the flag is set; crash for a flag at or above VexoHalNvmFlagCount. */
bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag);

VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void);
void vexo_hal_nvm_set_boot_mode(VexoHalNvmBootMode mode);

#ifdef __cplusplus
}
#endif
