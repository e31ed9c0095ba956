// The registry "cli": what is registered at start, the debug commands and the greeting.

#include "cli_service.h"
#include "cli_service_private.h"

#include <applications.h>
#include <update_cli.h>
#include <version.h>
#include <vexo_hal_nvm.h>

#include <core/record.h>

#include <cstdio>

namespace {

// Builds the command registry and keeps it in step with the debug flag. At start the fixed table
// and the application rows go into a new registry, which is then published as a record. The debug
// commands are added or removed through that record, at start and again when sysctl is used on the
// flag. The greeting stands apart and only prints: coloured art, a welcome text and the firmware
// version.
constexpr const char* kRecord = "cli";
constexpr size_t kBuiltInStackSize = 4096;

const auto kParallelSafe = CliCommandFlagParallelSafe;
// One co-processor shell: a second connection's "sl_cli" is refused by the shell.
const auto kParallelSafeExclusive = CliCommandFlag(CliCommandFlagParallelSafe | CliCommandFlagExclusive);

struct BuiltIn {
    const char* name;
    CliCommandExecuteCallback callback;
    CliCommandFlag flags;
};

// Registered at start, in this order.
const BuiltIn kBuiltIns[] = {
    {"device_info", cli_command_device_info, kParallelSafe},
    {"sysctl", cli_command_sysctl, kParallelSafe},
    {"display", cli_command_display, kParallelSafe},
    {"light_sensor", cli_command_light_sensor, kParallelSafe},
    {"audio", cli_command_audio, kParallelSafe},
    {"sl_cli", cli_command_sl_cli, kParallelSafeExclusive},
    {"date", cli_command_date, kParallelSafe},
    {"timezone", cli_command_timezone, kParallelSafe},
};

// In the registry only while the debug flag is set. Deletion goes by name, so a name here must not
// match one from the other tables, or turning debug off would remove that command.
const BuiltIn kDebugCommands[] = {
    {"gpio", cli_command_gpio, kParallelSafe},
    {"factory_reset", cli_command_factory_reset, kParallelSafe},
    {"otp", cli_command_otp, kParallelSafe},
};

constexpr const char* kOrange = "\033[38;2;255;130;0m";
constexpr const char* kRed = "\033[91m";
constexpr const char* kGreen = "\033[92m";
constexpr const char* kWhite = "\033[97m";
constexpr const char* kYellow = "\033[93m";

// The product name in block letters inside a frame; each row is frame, letters, frame.
constexpr const char* kArt[][3] = {
    {"  _______________________________________\r\n", "", ""},
    {" /                                       \\\r\n", "", ""},
    {" |  ", "##  ## ##  ## ##  ##  ####  ", "         |\r\n"},
    {" |  ", "## ##  ##  ## ##  ## ##  ## ", "         |\r\n"},
    {" |  ", "####   ##  ## ##  ## ##  ## ", "         |\r\n"},
    {" |  ", "## ##  ##  ##  ####  ##  ## ", "         |\r\n"},
    {" |  ", "##  ##  ####    ##    ####  ", "> CLI    |\r\n"},
    {" \\_______________________________________/\r\n", "", ""},
};

} // namespace

extern "C" {

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    for(const BuiltIn& command : kBuiltIns) {
        cli_registry_add_command_ex(registry, command.name, command.flags, command.callback, nullptr, kBuiltInStackSize);
    }
    for(size_t i = 0; i < KORVANE_CLI_COMMANDS_COUNT; i++) {
        const KorvaneInternalCommandApplication& row = KORVANE_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr, row.stack_size);
    }
    // Published after the tables are in, so whoever opens the record finds them complete. The next
    // call opens the same record and therefore has to come after this line.
    vexo_record_create(kRecord, registry);
    cli_command_update_debug_mode();
}

void cli_command_update_debug_mode(void) {
    auto* registry = static_cast<CliRegistry*>(vexo_record_open(kRecord));
    const bool debug = vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug);
    for(const BuiltIn& command : kDebugCommands) {
        // Also runs when the state is already as wanted: "sysctl debug 1" twice adds the same
        // names twice, and a start with the flag clear deletes names that were not added. The
        // registry has to accept both.
        if(debug) {
            cli_registry_add_command_ex(registry, command.name, command.flags, command.callback, nullptr, kBuiltInStackSize);
        } else {
            cli_registry_delete_command(registry, command.name);
        }
    }
    vexo_record_close(kRecord);
}

void cli_main_motd(void* context) {
    std::printf("%s", kOrange);
    for(const auto& row : kArt) {
        // A row without letters is printed as it is, still in orange. Colour codes take no width
        // on the screen, so the right edge stays aligned in the other rows.
        if(row[1][0] == '\0') {
            std::printf("%s", row[0]);
        } else if(row[2][0] == '>') {
            // The label is printed by the format, in green, so + 5 skips the five characters ">
            // CLI" of the third piece and leaves the blanks and the frame edge. A new label means
            // changing the table, the format and the offset together.
            std::printf("%s%s%s%s> CLI%s%s", row[0], kRed, row[1], kGreen, kOrange, row[2] + 5);
        } else {
            std::printf("%s%s%s%s%s", row[0], kRed, row[1], kOrange, row[2]);
        }
    }
    std::printf("\r\n%sWelcome to KUVO Bar %sU5%s Command Line Interface!\r\n", kWhite, kYellow, kWhite);
    std::printf("Read the manual: [insert docs link here]\r\n");
    std::printf("Run `help` or `?` to list available commands\r\n");
    // Resets the colours, so the version line and what the shell prints later appear in the
    // terminal's own.
    std::printf("\r\n\033[0m");
    const Version* version = version_get();
    if(version != nullptr) {
        std::printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
                    version_get_version(version), version_get_githash(version),
                    version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
}

} // extern "C"
