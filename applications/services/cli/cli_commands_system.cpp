// Built-in commands about the system itself: sysctl, gpio, uptime, free, free_blocks, echo.

#include "cli_service.h"
#include "cli_service_private.h"

#include <storage.h>
#include <vexo_hal_gpio.h>
#include <vexo_hal_nvm.h>

#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <cstdio>
#include <iterator>

namespace {

// Small commands that report on the system or switch parts of it. The table pairs the names gpio
// accepts with hardware pins; both the lookup and the help text walk it, so a new row is enough to
// offer a pin. sysctl passes the rest of its argument to one handler per subcommand. The debug
// flag in non-volatile memory decides whether the backup storage subcommand is offered and
// accepted, and the registry's debug commands follow it too. The remaining commands print kernel
// and memory manager figures, or the argument itself.
struct NamedPin {
    const char* name;
    const GpioPin* pin;
};

const NamedPin kPins[] = {
    {"en_back_disp", &gpio_back_display_vcc_en},
    {"en_front_disp", &gpio_front_display_power_en},
    {"en_audio", &gpio_audio_en},
};

void sysctl_usage() {
    std::printf("Usage:\r\n");
    std::printf("sysctl <cmd>\r\n");
    std::printf("Cmd list:\r\n");
    std::printf("\tdebug - enables or disables debug mode\r\n");
    // The same condition that cli_command_sysctl tests, so the help names the subcommand only when
    // it would be run.
    if(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug)) {
        std::printf("\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
    }
}

void sysctl_debug(VexoString* args) {
    if(vexo_string_equal_str(args, "0")) {
        vexo_hal_nvm_reset_flag(VexoHalNvmFlagDebug);
        std::printf("Debug disabled.");
    } else if(vexo_string_equal_str(args, "1")) {
        vexo_hal_nvm_set_flag(VexoHalNvmFlagDebug);
        std::printf("Debug enabled.");
    } else {
        cli_print_usage("sysctl debug", "<1|0>", vexo_string_get_cstr(args));
    }
    // Has to follow the flag change, as it reads the flag to add or remove the debug commands.
    // After a wrong argument the flag is unchanged and the call applies the same state again.
    cli_command_update_debug_mode();
}

void sysctl_storage_bkp_unlock(VexoString* args) {
    // The argument says whether to unlock, the storage call asks whether to be read-only, so the
    // sense turns round: "0" gives lock = true, "1" gives false.
    const bool lock = vexo_string_equal_str(args, "0");
    if(!lock && !vexo_string_equal_str(args, "1")) {
        cli_print_usage("sysctl storage_bkp_unlock", "<1|0>", nullptr);
        return;
    }
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    storage_backup_set_readonly(storage, lock);
    vexo_record_close(RECORD_STORAGE);
    std::printf(lock ? "Backup storage locked." : "Backup storage unlocked.");
}

void gpio_usage() {
    std::printf("Usage:\r\n");
    std::printf("gpio <pin_name> <0|1>\t - Set gpio value\r\n");
    std::printf("Pins: ");
    for(size_t i = 0; i < std::size(kPins); i++) std::printf(i == 0 ? "%s" : ", %s", kPins[i].name);
}

} // namespace

extern "C" {

void cli_command_sysctl(PipeSide* pipe, VexoString* args, void* context) {
    VexoString* command = vexo_string_alloc();
    const bool given = args_read_string_and_trim(args, command);
    if(given && vexo_string_equal_str(command, "debug")) {
        sysctl_debug(args);
    } else if(given && vexo_string_equal_str(command, "storage_bkp_unlock") &&
              vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug)) {
        sysctl_storage_bkp_unlock(args);
    } else {
        sysctl_usage();
    }
    vexo_string_free(command);
}

void cli_command_gpio(PipeSide* pipe, VexoString* args, void* context) {
    VexoString* name = vexo_string_alloc();
    int value = -1;
    const NamedPin* found = nullptr;
    if(args_read_string_and_trim(args, name)) {
        for(const NamedPin& pin : kPins) {
            if(vexo_string_equal_str(name, pin.name)) found = &pin;
        }
    }
    // The number is read only for a known pin, and values other than 0 and 1 are refused:
    // "en_audio 2" writes no pin and prints the usage.
    if(found != nullptr && args_read_int_and_trim(args, &value) && (value == 0 || value == 1)) {
        vexo_hal_gpio_write(found->pin, value == 1);
        std::printf("Pin %s => %u", found->name, static_cast<unsigned>(value));
    } else {
        gpio_usage();
    }
    vexo_string_free(name);
}

void cli_command_uptime(PipeSide* pipe, VexoString* args, void* context) {
    const unsigned long seconds = vexo_get_tick() / vexo_kernel_get_tick_frequency();
    // Days are split off first and the other fields are remainders: 93784 s prints 01d 02h 03m
    // 04s.
    std::printf("Uptime: %02lud %02luh %02lum %02lus", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
                seconds % 60);
}

void cli_command_free(PipeSide* pipe, VexoString* args, void* context) {
    std::printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    std::printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    std::printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    std::printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    std::printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    std::printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, VexoString* args, void* context) {
    memmgr_heap_printf_free_blocks();
}

void cli_command_echo(PipeSide* pipe, VexoString* args, void* context) {
    std::printf("%s\r\n", vexo_string_get_cstr(args));
}

} // extern "C"
