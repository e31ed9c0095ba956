// A firmware in miniature for the tests that need a process of their own: it brings the
// hardware layer up as `main` does, prints what the boot record says and runs one scenario,
// which may reset (exec) the process and so run again with the same arguments.
//
//   vexo_hal_probe show | set-flag-3 | debug-then-reset | update-then-reset

#include "vexo_hal.h"
#include "vexo_hal_nvm.h"
#include "vexo_hal_power.h"

#include <core/log.h>

#include <cstdio>
#include <cstring>

namespace {

void show() {
    std::printf("valid %d flags 0x%08x mode %d level %d\n", vexo_hal_nvm_is_valid() ? 1 : 0,
                static_cast<unsigned>(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug) ? 1 : 0)
                    | (vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDetailedFilename) ? 2u : 0u)
                    | (vexo_hal_nvm_is_flag_set(VexoHalNvmFlagStorageFormatInternal) ? 4u : 0u)
                    | (vexo_hal_nvm_is_flag_set(VexoHalNvmFlagRebootIntoShippingMode) ? 8u : 0u),
                static_cast<int>(vexo_hal_nvm_get_boot_mode()), static_cast<int>(vexo_log_get_level()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    vexo_log_init();
    vexo_log_add_handler({vexo_log_stderr_handler, nullptr});
    vexo_hal_init_early();
    vexo_hal_init();
    show();
    const char* scenario = argc > 1 ? argv[1] : "show";
    if (std::strcmp(scenario, "set-flag-3") == 0) {
        vexo_hal_nvm_set_flag(VexoHalNvmFlagRebootIntoShippingMode);
        show();
        vexo_hal_nvm_reset_flag(VexoHalNvmFlagRebootIntoShippingMode);
        show();
    } else if (std::strcmp(scenario, "debug-then-reset") == 0 && !vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug)) {
        vexo_hal_nvm_set_flag(VexoHalNvmFlagDebug);
        std::printf("reset\n");
        std::fflush(stdout);
        vexo_hal_power_reset();
    } else if (std::strcmp(scenario, "update-then-reset") == 0) {
        if (vexo_hal_nvm_get_boot_mode() == VexoHalNvmBootModeNormal) {
            vexo_hal_nvm_set_boot_mode(VexoHalNvmBootModeUpdate);
            std::printf("reset\n");
            std::fflush(stdout);
            vexo_hal_power_reset();
        }
        // What `main` does in update mode before the loader runs, so a failing stage never loops.
        vexo_hal_nvm_set_boot_mode(VexoHalNvmBootModeNormal);
        show();
    }
    return 0;
}
