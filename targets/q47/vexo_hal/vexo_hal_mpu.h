#pragma once

/*
 * Memory protection: the null-pointer trap, the stack guard and the backup-RAM attributes. On
 * the host the process's own memory map does the trapping (nothing is mapped at the lowest
 * addresses; every task's stack has a guard page below it), so the regions are kept as
 * bookkeeping with the device's argument rules. Any thread.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalMpuRegionNull = 0,
    VexoHalMpuRegionStack = 1,
    VexoHalMpuRegionBkpSram = 2,
} VexoHalMpuRegion;

/** Null region (0..0xFFFFF), backup RAM region; logs "Initialization successful" (tag "MPU"). */
void vexo_hal_mpu_init_early(void);
void vexo_hal_mpu_enable(void);
void vexo_hal_mpu_disable(void);
/** The 32-byte read-only guard at the stack limit (rounded up to 32 bytes). */
void vexo_hal_mpu_set_stack_protection(uint32_t* stack_pointer);
/** `address` 32-aligned and non-zero, `size` a non-zero multiple of 32, else the system stops. */
void vexo_hal_mpu_protect_read_only(VexoHalMpuRegion region, uint32_t address, uint32_t size);
void vexo_hal_mpu_protect_no_access(VexoHalMpuRegion region, uint32_t address, uint32_t size);
void vexo_hal_mpu_configure_bkpsram(VexoHalMpuRegion region, uint32_t address, uint32_t size);

#ifdef __cplusplus
}
#endif
