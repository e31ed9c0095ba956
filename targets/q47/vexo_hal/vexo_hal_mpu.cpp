/*
 * Keeps a table of three protection regions and one enable flag, both changed inside critical
 * sections. Start-up records the null and backup-RAM regions and then sets the flag; the protect
 * and configure calls go through the same checked routine, while the stack guard writes its entry
 * directly.
 */
#include "vexo_hal_mpu.h"

#include "internal/critical.h"

#include <core/check.h>
#include <core/log.h>

#include <array>

namespace {

enum class Access { ReadOnly, NoAccess, BackupRam };

struct Region {
    bool set;
    uint32_t address;
    uint32_t size;
    Access access;
};

constexpr uint32_t kNullRegionSize = 0x100000;
constexpr uint32_t kBackupRamAddress = 0x40036400;
constexpr uint32_t kBackupRamSize = 2048;

std::array<Region, 3> regions{};
bool enabled = false;

// The checks run before the critical section. Address 0 is accepted for the null region only, and
// the flag is down while the entry is rewritten, then returns to its earlier value, so programming
// a region never enables protection by itself.
void program(VexoHalMpuRegion region, uint32_t address, uint32_t size, Access access) {
    vexo_check(static_cast<unsigned>(region) < regions.size());
    vexo_check(address != 0 || region == VexoHalMpuRegionNull);
    vexo_check(address % 32 == 0 && size != 0 && size % 32 == 0);
    vexo_hal::Critical critical;
    const bool was_enabled = enabled;
    enabled = false;
    regions[region] = {true, address, size, access};
    enabled = was_enabled;
}

} // namespace

extern "C" {

void vexo_hal_mpu_init_early(void) {
    program(VexoHalMpuRegionNull, 0, kNullRegionSize, Access::ReadOnly);
    program(VexoHalMpuRegionBkpSram, kBackupRamAddress, kBackupRamSize, Access::BackupRam);
    vexo_hal_mpu_enable();
    VEXO_LOG_I("MPU", "Initialization successful");
}

void vexo_hal_mpu_enable(void) {
    vexo_hal::Critical critical;
    enabled = true;
}

void vexo_hal_mpu_disable(void) {
    vexo_hal::Critical critical;
    enabled = false;
}

// Rounding up keeps the guard at or above the given limit: 0x20001004 becomes 0x20001020, while an
// aligned address stays unchanged.
void vexo_hal_mpu_set_stack_protection(uint32_t* stack_pointer) {
    // The host's guard pages below every task stack do this job for real.
    const uintptr_t limit = (reinterpret_cast<uintptr_t>(stack_pointer) + 31u) & ~static_cast<uintptr_t>(31u);
    vexo_hal::Critical critical;
    regions[VexoHalMpuRegionStack] = {true, static_cast<uint32_t>(limit), 32, Access::ReadOnly};
}

void vexo_hal_mpu_protect_read_only(VexoHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, Access::ReadOnly);
}

void vexo_hal_mpu_protect_no_access(VexoHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, Access::NoAccess);
}

void vexo_hal_mpu_configure_bkpsram(VexoHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, Access::BackupRam);
}

} // extern "C"
