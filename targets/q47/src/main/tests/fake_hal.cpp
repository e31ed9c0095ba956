// A hardware layer for the start-up probe: the boot record comes from the environment and goes
// back into it, so that it survives the reset's exec as backup RAM survives a reset
// (KORVANE_FAKE_BOOT_MODE 0 or 1, KORVANE_FAKE_DEBUG 1 for the debug flag); the loader reports
// when it was entered; the reset announces itself and starts the image again; the heap's region
// is a static array of the device's size.

#include <vexo_hal.h>
#include <vexo_hal_memory.h>
#include <vexo_hal_nvm.h>
#include <vexo_hal_power.h>

#include <core/check.h>
#include <core/log.h>
#include <kernel/kernel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char* kBootModeVariable = "KORVANE_FAKE_BOOT_MODE";
constexpr const char* kDebugVariable = "KORVANE_FAKE_DEBUG";

uint64_t g_early_init_us = 0;

alignas(16) uint8_t g_heap_region[VEXO_HAL_MEMORY_HEAP_SIZE];
const VexoHalMemoryRegion g_memory_region = {g_heap_region, sizeof g_heap_region};

bool variable_is(const char* name, const char* value) {
    const char* text = std::getenv(name);
    return text != nullptr && std::strcmp(text, value) == 0;
}

} // namespace

extern "C" {

void vexo_hal_init_early(void) {
    g_early_init_us = kernel_get_time_us();
    vexo_log_set_level(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug) ? VexoLogLevelDebug : VexoLogLevelDefault);
}

void vexo_hal_init(void) {
}

const VexoHalMemoryRegion* vexo_hal_memory_get_region(uint32_t index) {
    vexo_check(index == 0);
    return &g_memory_region;
}

bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag) {
    vexo_check(flag < VexoHalNvmFlagCount);
    return flag == VexoHalNvmFlagDebug && variable_is(kDebugVariable, "1");
}

VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void) {
    return variable_is(kBootModeVariable, "1") ? VexoHalNvmBootModeUpdate : VexoHalNvmBootModeNormal;
}

void vexo_hal_nvm_set_boot_mode(VexoHalNvmBootMode mode) {
    setenv(kBootModeVariable, mode == VexoHalNvmBootModeUpdate ? "1" : "0", 1);
}

void platform_boot_to_update(void) {
    std::fprintf(stderr, "fake-hal: loader entered %llu ms after early init, boot mode %d, kernel %s\n",
        static_cast<unsigned long long>((kernel_get_time_us() - g_early_init_us) / 1000),
        static_cast<int>(vexo_hal_nvm_get_boot_mode()),
        kernel_scheduler_state() == KernelSchedulerNotStarted ? "not started" : "started");
}

void vexo_hal_power_reset(void) {
    std::fprintf(stderr, "fake-hal: reset\n");
    char name[] = "startup_probe";
    char* argv[] = {name, nullptr};
    execv("/proc/self/exe", argv);
    vexo_crash("Reset failed");
}

} // extern "C"
