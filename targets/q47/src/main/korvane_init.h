#pragma once

/*
 * The firmware's start-up after the kernel runs: the body of "Init" and the launch of the
 * services and start-up hooks of the generated tables (applications.h).
 *
 * Everything here runs in "Init" (priority Init during start-up), except korvane_print_version,
 * which any thread may call. Launching never waits for a service or hook; a failure to create a
 * thread stops the system.
 */

#include <applications.h>
#include <version.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Body of "Init": the late hardware bring-up, korvane_init, then at the highest priority the
 * scrub loop for ever. Never returns. */
int32_t init_task(void* context);

/** The banner, "Boot mode %d", the services and hooks, "Startup complete". */
void korvane_init(void);

/** Logs the banner of `version` for `target` (tag "Korvane", level Info), or "No build info for
 * %s" when `version` is NULL. */
void korvane_print_version(const char* target, const Version* version);

/** Every service in table order, then every start-up hook in table order. */
void korvane_init_services(void);
void run_all_services(void);
void run_all_startup_hooks(void);

/** Starts the service of one row in a service thread named after it, with its stack size and
 * application id. */
void run_service(const KorvaneInternalApplication* service);

/** Runs one hook in a "Hook thread" that is freed when the hook has returned. `hook` must stay
 * valid until then (table rows do). */
void run_startup_hook(const KorvaneInternalOnStartHook* hook);

#ifdef __cplusplus
}
#endif
