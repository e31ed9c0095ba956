// A firmware in miniature for the tests that need a process of their own: it brings the
// hardware layer up as `main` does, prints what the boot record says and runs one scenario,
// which may reset (exec) the process and so run again with the same arguments.
//
//   vexo_hal_probe show | set-flag-3 | debug-then-reset | update-then-reset | rtc-show |
//                  rtc-set-then-reset

#include "vexo_hal.h"
#include "vexo_hal_nvm.h"
#include "vexo_hal_power.h"
#include "vexo_hal_rtc.h"

#include <core/log.h>

#include <cstdio>
#include <cstring>
#include <ctime>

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

int64_t host_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The clock's reading beside the host's clock, both in milliseconds since 1970.
void show_rtc() {
    const int64_t host_before = host_ms();
    const DateTimeMs now = vexo_hal_rtc_get_datetime();
    const int64_t host_after = host_ms();
    std::printf("rtc %04u-%02u-%02u %02u:%02u:%02u.%03u dow %u rtc_ms %lld host_ms %lld %lld\n", now.dt.date.year,
                now.dt.date.month, now.dt.date.dayofmonth, now.dt.time.hour, now.dt.time.minute,
                now.dt.time.second, now.millis, now.dt.date.dayofweek,
                static_cast<long long>(datetime_datetime_to_timestamp_ms(&now)), static_cast<long long>(host_before), static_cast<long long>(host_after));
    std::fflush(stdout);
}

// The instant the clock is set to before a reset.
constexpr uint16_t kSetYear = 2031;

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
    } else if (std::strcmp(scenario, "rtc-show") == 0) {
        show_rtc();
    } else if (std::strcmp(scenario, "rtc-set-then-reset") == 0) {
        if (vexo_hal_rtc_get_datetime().dt.date.year != kSetYear) {
            const DateTimeMs instant = {{{kSetYear, 6, 15, UTZ_SUNDAY}, {8, 0, 0}}, 250};
            const int64_t before = host_ms();
            vexo_hal_rtc_set_datetime(&instant);
            std::printf("set host_ms %lld %lld\n", static_cast<long long>(before), static_cast<long long>(host_ms()));
            std::printf("reset\n");
            std::fflush(stdout);
            vexo_hal_power_reset();
        }
        show_rtc();
    }
    return 0;
}
