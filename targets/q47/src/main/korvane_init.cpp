/*
 * Carries start-up from the late hardware bring-up to the idle work of "Init". The version and
 * boot mode are logged first, then the service table and the hook table are walked, each row
 * getting a thread of its own. Services are left running, while a hook's thread is freed by its
 * state callback. That callback runs in the scrub loop, which "Init" enters only after both tables
 * are done, so finished hook threads stay allocated until then.
 */
#include "korvane_init.h"

#include <vexo.h>
#include <vexo_hal.h>
#include <vexo_hal_nvm.h>

#include <core/check.h>
#include <core/log.h>
#include <core/thread.h>

namespace {

constexpr const char* kTag = "Korvane";
constexpr const char* kStartupTag = "SvcStartup";

// Fits a hook, which takes no arguments, to the thread entry signature; `context` is the hook's
// table row.
int32_t startup_hook_thread_callback(void* context) {
    static_cast<const KorvaneInternalOnStartHook*>(context)->callback();
    return 0;
}

// Runs in "Init"'s scrub loop, which moves a finished hook thread to Stopped.
void startup_hook_thread_state_callback(VexoThread* thread, VexoThreadState state, void* context) {
    vexo_check(thread != nullptr);
    // Only Stopped allows the free; in an earlier state the thread is still in use.
    if(state == VexoThreadStateStopped) {
        vexo_thread_free(thread);
    }
}

} // namespace

int32_t init_task(void* context) {
    vexo_hal_init();
    korvane_init();
    // Raised only after the launches, which therefore run at the priority "Init" was started with.
    vexo_thread_set_current_priority(VexoThreadPriorityHighest);
    vexo_background();
}

void korvane_init(void) {
    korvane_print_version("Firmware", version_get());
    VEXO_LOG_I(kTag, "Boot mode %d", static_cast<int>(vexo_hal_nvm_get_boot_mode()));
    korvane_init_services();
    VEXO_LOG_I(kTag, "Startup complete");
}

void korvane_print_version(const char* target, const Version* version) {
    if(version == nullptr) {
        VEXO_LOG_I(kTag, "No build info for %s", target);
        return;
    }
    VEXO_LOG_I(kTag,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
        target,
        version_get_version(version),
        version_get_builddate(version),
        version_get_githash(version),
        version_get_gitbranchnum(version),
        version_get_dirty_flag(version) ? " (dirty)" : "",
        version_get_gitbranch(version));
}

void korvane_init_services(void) {
    run_all_services();
    run_all_startup_hooks();
}

void run_all_services(void) {
    VEXO_LOG_I(kStartupTag, "Starting %d services", static_cast<int>(KORVANE_SERVICES_COUNT));
    for(size_t i = 0; i < KORVANE_SERVICES_COUNT; i++) {
        run_service(&KORVANE_SERVICES[i]);
    }
}

void run_all_startup_hooks(void) {
    VEXO_LOG_I(kStartupTag, "Running %d startup hooks", static_cast<int>(KORVANE_ON_SYSTEM_START_COUNT));
    for(size_t i = 0; i < KORVANE_ON_SYSTEM_START_COUNT; i++) {
        run_startup_hook(&KORVANE_ON_SYSTEM_START[i]);
    }
}

void run_service(const KorvaneInternalApplication* service) {
    VEXO_LOG_D(kStartupTag, "Starting service %s", service->name);
    VexoThread* thread = vexo_thread_alloc_service(service->name, service->stack_size, service->app, nullptr);
    // Set before the start, so the service has its id from its first instruction.
    vexo_thread_set_appid(thread, service->appid);
    vexo_thread_start(thread);
}

void run_startup_hook(const KorvaneInternalOnStartHook* hook) {
    // The cast only gets the row through the untyped context; the thread callback reads it as
    // const again.
    VexoThread* thread = vexo_thread_alloc_ex(
        "Hook thread", hook->stack_size, startup_hook_thread_callback, const_cast<KorvaneInternalOnStartHook*>(hook));
    // Installed before the start, so that even a hook that returns at once has its Stopped state
    // seen and its thread freed.
    vexo_thread_set_state_callback(thread, startup_hook_thread_state_callback);
    vexo_thread_start(thread);
}
