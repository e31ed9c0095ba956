// Entry point: runtime and early hardware, the "Init" thread, and the boot-mode branch between a
// normal start and the update-stage loader.

#include "korvane_init.h"

#include <vexo.h>
#include <vexo_hal.h>
#include <vexo_hal_nvm.h>
#include <vexo_hal_power.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t kInitStackSize = 4096;
constexpr uint32_t kUpdateDelayMs = 200;

std::atomic<bool> g_power_cut{false};

// Ctrl+C and SIGTERM are the host's power switch. Blocked here, before the first thread exists,
// they stay blocked in every thread the firmware creates, so only this watcher receives them.
void watch_power_switch() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int received = 0;
        sigwait(&signals, &received);
        g_power_cut = true;
        kernel_stop();
    }).detach();
}

} // namespace

int main() {
    watch_power_switch();
    vexo_init();
    // Until the log port exists the log goes to the process's standard error.
    vexo_log_add_handler({vexo_log_stderr_handler, nullptr});
    vexo_hal_init_early();

    VexoThread* init = vexo_thread_alloc_ex("Init", kInitStackSize, init_task, nullptr);
    vexo_thread_set_priority(init, VexoThreadPriorityInit);

    if(vexo_hal_nvm_get_boot_mode() == VexoHalNvmBootModeUpdate) {
        // Normal first, so that a loader or stage that fails leads to a normal start.
        vexo_delay_ms(kUpdateDelayMs);
        vexo_hal_nvm_set_boot_mode(VexoHalNvmBootModeNormal);
        platform_boot_to_update();
        vexo_hal_power_reset();
    }

    vexo_thread_start(init);
    vexo_run();

    if(g_power_cut) {
        // The threads still run: leave without destructors, as a power cut leaves.
        std::fflush(nullptr);
        _exit(0);
    }
    vexo_crash("Kernel is Dead");
}
