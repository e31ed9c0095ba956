// The debug command "factory_reset": the same reset as the system settings', in an update
// session this command holds, after a y/n question.

#include "update_cli.h"

#include <updater.h>

#include <toolbox/update/factory_reset.h>

#include <core/record.h>

#include <cstdio>

namespace {

constexpr int kEtx = 0x03;

void print_help() {
    std::printf("Usage: factory_reset [options]\r\n");
    std::printf("Options:\r\n");
    std::printf("  -s, --shipping-mode    Enter shipping mode after performing reset\r\n");
    std::printf("  -h, --help             Show this help message\r\n");
}

// y or n from the connection; anything else is ignored. The end of the input (or Ctrl+C) ends
// the wait with no answer.
int read_answer() {
    for(;;) {
        const int c = std::getchar();
        if(c == EOF || c == kEtx || c == 'y' || c == 'Y' || c == 'n' || c == 'N') {
            return c;
        }
    }
}

} // namespace

extern "C" void cli_command_factory_reset(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    bool shipping_mode = false;
    VexoString* word = vexo_string_alloc();
    while(args_read_string_and_trim(args, word)) {
        if(vexo_string_equal_str(word, "-s") || vexo_string_equal_str(word, "--shipping-mode")) {
            shipping_mode = true;
        } else if(vexo_string_equal_str(word, "-h") || vexo_string_equal_str(word, "--help")) {
            print_help();
            vexo_string_free(word);
            return;
        } else {
            std::printf("Unknown argument: %s\r\n", vexo_string_get_cstr(word));
            print_help();
            vexo_string_free(word);
            return;
        }
    }
    vexo_string_free(word);

    auto* updater = static_cast<Updater*>(vexo_record_open(RECORD_UPDATER));
    const UpdaterStatus session = updater_session_start(updater);
    if(session != UpdaterStatusOk) {
        std::printf("Factory reset is not allowed: %s\r\n", updater_get_status_string(session));
        vexo_record_close(RECORD_UPDATER);
        return;
    }
    std::printf("Warning! This will wipe all the data from the device! Are you sure? y/n");
    std::fflush(stdout);
    const int answer = read_answer();
    if(answer == 'y' || answer == 'Y') {
        std::printf("\r\n");
        factory_reset_perform(updater, shipping_mode, nullptr);
    } else if(answer == 'n' || answer == 'N') {
        std::printf("\r\nCancelled");
    }
    std::fflush(stdout);
    updater_session_stop(updater);
    vexo_record_close(RECORD_UPDATER);
}
