#include "update_cli.h"

#include <sl_updater.h>

#include <vexo_hal_nvm.h>

#include <cstdio>

namespace {

constexpr int kAttempts = 3;
constexpr uint8_t kApplicationInstallTimeoutS = 15;
constexpr uint8_t kRadioStackInstallTimeoutS = 30;
constexpr char kSpinner[] = {'|', '/', '-', '\\'};

struct Progress {
    SlUpdaterProgressPhase phase = SlUpdaterProgressPhaseNone;
    unsigned spinner = 0;
};

void print_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    auto* progress = static_cast<Progress*>(context);
    if (phase != progress->phase) {
        progress->phase = phase;
        std::printf("\r\n");
    }
    if (phase == SlUpdaterProgressPhaseUploading) {
        std::printf("\33[1A\33[0K\rUploading: %d%%...\r\n", percent);
    } else if (phase == SlUpdaterProgressPhaseAwaitingInstall) {
        std::printf("\033[1A\033[0K\rAwaiting installation... %c\r\n", kSpinner[progress->spinner++ % sizeof kSpinner]);
    }
    std::fflush(stdout);
}

void flash(VexoString* path, bool stack) {
    std::printf("Starting update...\r\n");
    SlUpdater* updater = sl_updater_alloc();
    Progress progress;
    sl_updater_set_progress_callback(updater, print_progress, &progress);
    const uint8_t timeout = stack ? kRadioStackInstallTimeoutS : kApplicationInstallTimeoutS;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        progress = {};
        const SlUpdaterStatus status =
            sl_updater_run(updater, vexo_string_get_cstr(path), stack, timeout, static_cast<uint8_t>(attempt - 1));
        if (status == SlUpdaterStatusOk) {
            std::printf("Update installed successfully.\r\n");
            break;
        }
        if (status == SlUpdaterStatusFileNotFound) {
            std::printf("Firmware file not found: %s.\r\n", vexo_string_get_cstr(path));
            break;
        }
        if (attempt < kAttempts) {
            std::printf("Update installation failed, retrying: %d/%d...\r\n", attempt, kAttempts);
        } else {
            std::printf("Update installation failed.\r\n");
        }
    }
    sl_updater_free(updater);
}

bool flash_application(VexoString* path, VexoString*) {
    flash(path, false);
    return true;
}

bool flash_radio_stack(VexoString* path, VexoString*) {
    flash(path, true);
    return true;
}

bool probe(VexoString*, VexoString*) {
    SlUpdater* updater = sl_updater_alloc();
    VexoString* version = vexo_string_alloc();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        std::printf("Probing...\r\n");
        if (sl_update_probe(updater, static_cast<uint8_t>(attempt - 1), version) == SlUpdaterStatusOk) {
            std::printf("Success\r\n%s", vexo_string_get_cstr(version));
            break;
        }
        if (attempt < kAttempts) {
            std::printf("Probing failed, retrying (%d/%d)\r\n", attempt, kAttempts);
        } else {
            std::printf("Probe failed\r\n");
        }
    }
    vexo_string_free(version);
    sl_updater_free(updater);
    return true;
}

bool offered(const UpdateCliCommand& command, bool debug) {
    return !command.needs_debug || debug;
}

void print_usage(bool debug) {
    std::printf("Usage:\r\n");
    std::printf("update <");
    const char* separator = "";
    for (const UpdateCliCommand& command : update_cli_commands) {
        if (offered(command, debug)) {
            std::printf("%s%s", separator, command.name);
            separator = "|";
        }
    }
    std::printf("> path\r\n");
}

} // namespace

const UpdateCliCommand update_cli_commands[UPDATE_CLI_COMMANDS_COUNT] = {
    {"917", false, true, flash_application},
    {"917_ta", false, true, flash_radio_stack},
    {"917_probe", true, false, probe},
};

void update_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    const bool debug = vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug);
    VexoString* name = vexo_string_alloc();
    VexoString* path = vexo_string_alloc();
    const UpdateCliCommand* chosen = nullptr;
    if (args_read_string_and_trim(args, name)) {
        for (const UpdateCliCommand& command : update_cli_commands) {
            if (vexo_string_equal_str(name, command.name) && offered(command, debug)) {
                chosen = &command;
            }
        }
    }
    if (chosen != nullptr && chosen->needs_path && !args_read_string_and_trim(args, path)) {
        chosen = nullptr;
    }
    if (chosen == nullptr || !chosen->handler(path, args)) {
        print_usage(debug);
    }
    vexo_string_free(path);
    vexo_string_free(name);
}
