// The built-in command sl_cli: this connection's pipe attached to the co-processor's own shell.

#include "cli_service_private.h"

#include <cli_intercom.h>

#include <core/kernel.h>
#include <core/record.h>

#include <cstdio>

namespace {

// The client publishes its record once the link is up; a command typed before that waits this
// long, then gives up.
constexpr uint32_t kRecordWaitMs = 5000;
constexpr uint32_t kRecordPollMs = 50;

bool wait_for_record() {
    for(uint32_t waited = 0; !vexo_record_exists(RECORD_CLI_INTERCOM); waited += kRecordPollMs) {
        if(waited >= kRecordWaitMs) return false;
        vexo_delay_ms(kRecordPollMs);
    }
    return true;
}

} // namespace

extern "C" void cli_command_sl_cli(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    if(!wait_for_record()) {
        std::printf("The co-processor shell is not available\r\n");
        return;
    }
    auto* shell = static_cast<CliIntercom*>(vexo_record_open(RECORD_CLI_INTERCOM));
    // The pipe passes to the co-processor's shell: what this thread printed must be out first.
    std::fflush(stdout);
    switch(cli_intercom_spawn(shell, pipe, false)) {
    case CliIntercomSpawnStatusOk:
        cli_intercom_join(shell);
        break;
    case CliIntercomSpawnStatusChannelTaken:
        std::printf("The co-processor shell is in use\r\n");
        break;
    case CliIntercomSpawnStatusTimeout:
        std::printf("The co-processor shell does not answer\r\n");
        break;
    }
    vexo_record_close(RECORD_CLI_INTERCOM);
}
