// A firmware in miniature for the reboot test: the runtime, the hardware layer and the power
// service. The first start asks for a reboot of both processors; the reset is a real exec of this
// image, whose second start reports its boot mode and ends.
//
//   power_reboot_probe    (KORVANE_BOARD_DIR names a folder of the test's own)

#include "power.h"

#include "vexo_hal.h"
#include "vexo_hal_nvm.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string marker() {
    const char* dir = std::getenv("KORVANE_BOARD_DIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/reboot_probe_started";
}

void on_event(const void* message, void*) {
    if(static_cast<const PowerEvent*>(message)->type == PowerEventShutdown) {
        std::printf("shutdown event\n");
        std::fflush(stdout);
    }
}

int32_t init_body(void*) {
    vexo_hal_init();
    std::printf("boot mode %d\n", static_cast<int>(vexo_hal_nvm_get_boot_mode()));
    if(std::ifstream(marker()).good()) {
        std::printf("second start\n");
        std::fflush(stdout);
        _exit(0);
    }
    std::ofstream(marker()) << "1";
    VexoThread* service = vexo_thread_alloc_ex("PowerSrv", 4096, power_srv_app, nullptr);
    vexo_thread_start(service);
    auto* power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    vexo_pubsub_subscribe(power_get_pubsub(power), on_event, nullptr);
    std::printf("reboot\n");
    std::fflush(stdout);
    power_reboot(power, PowerRebootNormal);
    std::printf("reboot returned\n");
    _exit(1);
}

} // namespace

int main() {
    vexo_log_init();
    vexo_log_add_handler({vexo_log_stderr_handler, nullptr});
    vexo_hal_init_early();
    vexo_kernel_init();
    vexo_thread_scrub_init();
    vexo_record_init();
    VexoThread* init = vexo_thread_alloc_ex("Init", 8192, init_body, nullptr);
    vexo_thread_start(init);
    kernel_start();
    // The host kernel runs its tasks on threads of their own; this one only keeps the process.
    for(;;) {
        pause();
    }
}
