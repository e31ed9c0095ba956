#include "vexo_hal_nvm.h"

#include "internal/backup_ram.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_debug.h"

#include <core/check.h>
#include <core/log.h>

#include <atomic>
#include <cstddef>
#include <cstring>

static_assert(sizeof(NvmData) == 24, "the boot record's layout is fixed");
static_assert(offsetof(NvmData, flags) == 8 && offsetof(NvmData, boot_mode) == 12);
static_assert(offsetof(NvmData, fault_data) == 16 && offsetof(NvmData, switch_pos) == 20);

namespace {

constexpr const char* kTag = "VexoHalNvm";

std::atomic<bool> nvm_was_reset{false};

NvmData* record() {
    return reinterpret_cast<NvmData*>(vexo_hal::backup_ram::get());
}

void check_flag(VexoHalNvmFlag flag) {
    vexo_check(static_cast<unsigned>(flag) < VexoHalNvmFlagCount);
}

// The flags are read and changed from any thread (the debug flag by the settings while the
// updater asks for it): one word, changed bit by bit without losing another thread's bit.
std::atomic_ref<uint32_t> flags_word() {
    return std::atomic_ref<uint32_t>(record()->flags);
}

} // namespace

extern "C" {

void vexo_hal_nvm_init_early(void) {
    vexo_hal_bus_enable(VexoHalBusPWR);
    // A backup-RAM file of the wrong size is foreign even when its first bytes happen to look
    // like a record.
    if (!vexo_hal::backup_ram::intact() || !vexo_hal_nvm_is_valid()) {
        vexo_hal_nvm_reset();
    }
    if (vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug)) {
        vexo_hal_debug_enable();
        vexo_log_set_level(VexoLogLevelDebug);
    } else {
        vexo_hal_debug_disable();
        vexo_log_set_level(VexoLogLevelDefault);
    }
}

void vexo_hal_nvm_init(void) {
    if (nvm_was_reset.load()) {
        VEXO_LOG_W(kTag, "Data was reset");
    }
    VEXO_LOG_I(kTag, "Init OK");
}

void vexo_hal_nvm_reset(void) {
    NvmData* nvm = record();
    std::memset(nvm, 0, sizeof *nvm);
    nvm->header.magic = VEXO_HAL_NVM_MAGIC;
    nvm->header.version = VEXO_HAL_NVM_VERSION;
    nvm->flags = 0;
    nvm->boot_mode = VexoHalNvmBootModeNormal;
    nvm_was_reset.store(true);
}

bool vexo_hal_nvm_is_valid(void) {
    const NvmData* nvm = record();
    return nvm->header.magic == VEXO_HAL_NVM_MAGIC && nvm->header.version == VEXO_HAL_NVM_VERSION;
}

bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag) {
    check_flag(flag);
    return (flags_word().load() & (1u << flag)) != 0;
}

void vexo_hal_nvm_set_flag(VexoHalNvmFlag flag) {
    check_flag(flag);
    flags_word().fetch_or(1u << flag);
    vexo_check(vexo_hal_nvm_is_flag_set(flag));
}

void vexo_hal_nvm_reset_flag(VexoHalNvmFlag flag) {
    check_flag(flag);
    flags_word().fetch_and(~(1u << flag));
    vexo_check(!vexo_hal_nvm_is_flag_set(flag));
}

VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void) {
    return static_cast<VexoHalNvmBootMode>(record()->boot_mode);
}

void vexo_hal_nvm_set_boot_mode(VexoHalNvmBootMode mode) {
    record()->boot_mode = static_cast<uint8_t>(mode);
}

} // extern "C"
