/*
 * Turns one console line into a sub-command and runs it to its end in the calling thread.
 * update_command looks the first word up in update_cli_commands, reads a path if the entry needs
 * one, and hands the rest of the line to the handler. The flashing and probing handlers allocate a
 * co-processor updater for the call, while the install handlers go through the shared updater
 * record and must hold its session before prepare runs. Failures during the work are printed where
 * they happen; a handler returns false just for incomplete arguments, which brings up the usage.
 */
#include "update_cli.h"

#include <sl_updater.h>
#include <updater.h>

#include <vexo_hal_nvm.h>

#include <core/record.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kAttempts = 3;
constexpr uint8_t kApplicationInstallTimeoutS = 15;
constexpr uint8_t kRadioStackInstallTimeoutS = 30;
constexpr char kSpinner[] = {'|', '/', '-', '\\'};

// Lives on flash's stack and reaches print_progress as the callback context, so it has to outlast
// the sl_updater_run calls.
struct Progress {
    SlUpdaterProgressPhase phase = SlUpdaterProgressPhaseNone;
    unsigned spinner = 0;
};

// Redraws one status line in place: the text ends in a line break, so the next call moves the
// cursor up one line, erases that line and writes it again.
void print_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    auto* progress = static_cast<Progress*>(context);
    if (phase != progress->phase) {
        progress->phase = phase;
        // A new phase first opens an empty line for the redraw to erase. Without it the first
        // percentage would wipe out "Starting update...".
        std::printf("\r\n");
    }
    if (phase == SlUpdaterProgressPhaseUploading) {
        std::printf("\33[1A\33[0K\rUploading: %d%%...\r\n", percent);
    } else if (phase == SlUpdaterProgressPhaseAwaitingInstall) {
        // The remainder picks the character: counts 0 to 3 walk through the four, and count 4 is
        // back at the first.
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
        // Back to no phase, so the next attempt opens its own line instead of erasing the retry
        // message above it.
        progress = {};
        // The updater counts attempts from 0, the messages from 1: the third try passes 2 here.
        const SlUpdaterStatus status =
            sl_updater_run(updater, vexo_string_get_cstr(path), stack, timeout, static_cast<uint8_t>(attempt - 1));
        if (status == SlUpdaterStatusOk) {
            std::printf("Update installed successfully.\r\n");
            break;
        }
        // A missing file ends the loop at once, since another attempt would look for the same
        // path.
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

// True even when the flash failed: flash has already printed the outcome, and false would add the
// usage to it.
bool flash_application(VexoString* path, VexoString*) {
    flash(path, false);
    return true;
}

bool flash_radio_stack(VexoString* path, VexoString*) {
    flash(path, true);
    return true;
}

// Neither argument is used, as the table asks for no path. The version text is printed just after
// a successful attempt; the string is allocated once and reused by the retries.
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

constexpr size_t kSha256Digits = 64;

enum class Source { Manifest, Tar, Web };

// 64 lower-case hexadecimal digits: the form the SHA-256 is compared in, as text.
bool is_sha256_text(const VexoString* text) {
    const char* digits = vexo_string_get_cstr(text);
    if(std::strlen(digits) != kSha256Digits) {
        return false;
    }
    for(const char* c = digits; *c != '\0'; ++c) {
        // isxdigit also accepts A to F, hence the second test: "ab" passes, "AB" does not. The
        // casts keep a negative char out of the ctype functions, where it would be undefined.
        if(!std::isxdigit(static_cast<unsigned char>(*c)) || std::isupper(static_cast<unsigned char>(*c))) {
            return false;
        }
    }
    return true;
}

// The steps up to the hand-over to the update stage; false, the reason printed, at the first that
// fails.
bool prepare(Updater* updater, Source source, const char* path, const char* sha256) {
    if(source == Source::Web) {
        const UpdaterStatus downloaded = updater_download(updater, path, nullptr, true);
        if(downloaded != UpdaterStatusOk) {
            std::printf("Download failed: %s\r\n", updater_get_status_string(downloaded));
            return false;
        }
        // The hash is compared before unpacking, so a mismatch stops the install with nothing
        // unpacked from the download.
        const UpdaterStatus verified = updater_verify_bundle_sha(updater, nullptr, sha256, true);
        if(verified != UpdaterStatusOk) {
            std::printf("%s\r\n", updater_get_status_string(verified));
            return false;
        }
    }
    // A manifest names a bundle that is already unpacked, so it skips this step. A typed path is
    // passed on for a tar alone; a web bundle comes from the download above.
    if(source != Source::Manifest) {
        const UpdaterStatus unpacked =
            updater_unpack(updater, source == Source::Tar ? path : nullptr, nullptr, nullptr, true);
        if(unpacked != UpdaterStatusOk) {
            std::printf("Update unpack TAR failed: %s\r\n", updater_get_status_string(unpacked));
            return false;
        }
    }
    const UpdaterStatus prepared =
        updater_installation_prepare(updater, source == Source::Manifest ? path : nullptr, true);
    if(prepared != UpdaterStatusOk) {
        std::printf("Update preparation failed: %s\r\n", updater_get_status_string(prepared));
        return false;
    }
    return true;
}

// Holds the updater session around the steps. A refused session has nothing to stop, a failed step
// stops it, and success goes on to apply with the session still held.
void install(Source source, VexoString* path, const char* sha256) {
    std::printf("Installing update bundle from: %s\r\n", vexo_string_get_cstr(path));
    auto* updater = static_cast<Updater*>(vexo_record_open(RECORD_UPDATER));
    const UpdaterStatus allowed = updater_session_start(updater);
    if(allowed != UpdaterStatusOk) {
        std::printf("Update not allowed: %s\r\n", updater_get_status_string(allowed));
    } else if(prepare(updater, source, vexo_string_get_cstr(path), sha256)) {
        std::printf("Update preparation successful, rebooting...\r\n");
        // Pushes the message out before the reset, which could otherwise lose it in the buffer.
        std::fflush(stdout);
        updater_installation_apply(updater, true);
    } else {
        updater_session_stop(updater);
    }
    std::fflush(stdout);
    vexo_record_close(RECORD_UPDATER);
}

bool install_manifest(VexoString* path, VexoString*) {
    install(Source::Manifest, path, nullptr);
    return true;
}

bool install_tar(VexoString* path, VexoString*) {
    install(Source::Tar, path, nullptr);
    return true;
}

// The path argument is the address here, and the hash is the next word on the line. Both are
// checked before install, so a missing or malformed hash starts no session and downloads nothing.
bool install_web(VexoString* url, VexoString* rest) {
    VexoString* sha256 = vexo_string_alloc();
    const bool complete = args_read_string_and_trim(rest, sha256) && is_sha256_text(sha256);
    if(complete) {
        install(Source::Web, url, vexo_string_get_cstr(sha256));
    }
    vexo_string_free(sha256);
    return complete;
}

bool offered(const UpdateCliCommand& command, bool debug) {
    return !command.needs_debug || debug;
}

void print_usage(bool debug) {
    std::printf("Usage:\r\n");
    std::printf("update <");
    // Empty before the first name and "|" after it, so a skipped debug entry leaves no stray bar.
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

// Rows appear in the usage in this order. The count is fixed in the header: a new row needs it
// raised, and a row too few would leave a null name for the loops to read.
const UpdateCliCommand update_cli_commands[UPDATE_CLI_COMMANDS_COUNT] = {
    {"917", false, true, flash_application},
    {"917_ta", false, true, flash_radio_stack},
    {"917_probe", true, false, probe},
    {"install", false, true, install_manifest},
    {"install_tar", false, true, install_tar},
    {"install_web", false, true, install_web},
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
            // A debug command without the flag is treated like an unknown name and ends in the
            // usage.
            if (vexo_string_equal_str(name, command.name) && offered(command, debug)) {
                chosen = &command;
            }
        }
    }
    if (chosen != nullptr && chosen->needs_path && !args_read_string_and_trim(args, path)) {
        chosen = nullptr;
    }
    // The null test comes first, so no handler runs without a match and, where needed, a path.
    if (chosen == nullptr || !chosen->handler(path, args)) {
        print_usage(debug);
    }
    vexo_string_free(path);
    vexo_string_free(name);
}
