#pragma once

/*
 * The tables of what this firmware build contains: services, start-up hooks, the four
 * application tables and the command-line commands, each with a `_COUNT` constant.
 *
 * One source unit defines them; the build writes it from the `korvane_tables.json` manifests of
 * the modules it contains (cmake/KorvaneApplications.cmake), so a module that is not built has
 * no row. Rows are constant and nothing changes them at run time. Start-up launches the services
 * and hooks in table order; the loader, the settings menu, the debug application list and the
 * command-line registry read the others.
 *
 * Read-only data: any thread, any context.
 */

#include <cli.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Entry of a service (started with a NULL context) or an application (the loader's argument).
 * A service's entry never returns. */
typedef int32_t (*KorvaneInternalApplicationEntry)(void* context);

typedef enum {
    KorvaneInternalApplicationFlagDefault = 0,
    KorvaneInternalApplicationFlagInsomniaSafe = 1,
} KorvaneInternalApplicationFlag;

/** A row of the service and application tables. */
typedef struct {
    KorvaneInternalApplicationEntry app;
    /** Thread name of a service; display name of an application. */
    const char* name;
    /** Application id of the thread; the key by which the loader finds an application. */
    const char* appid;
    /** Stack bytes of the thread. */
    size_t stack_size;
    uint8_t flags; /* KorvaneInternalApplicationFlag */
} KorvaneInternalApplication;

/** A row of the start-up hook table: `callback` runs once in a thread of its own with
 * `stack_size` bytes of stack, which is freed when it returns. */
typedef struct {
    void (*callback)(void);
    size_t stack_size;
} KorvaneInternalOnStartHook;

/** A row of the command table, registered by the command-line service. */
typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;
    size_t stack_size;
    CliCommandFlag flags;
} KorvaneInternalCommandApplication;

/** Launched at start-up, in this order, each in a thread of its own. */
extern const KorvaneInternalApplication KORVANE_SERVICES[];
extern const size_t KORVANE_SERVICES_COUNT;

/** Run at start-up after the services, in this order, each in a "Hook thread". */
extern const KorvaneInternalOnStartHook KORVANE_ON_SYSTEM_START[];
extern const size_t KORVANE_ON_SYSTEM_START_COUNT;

/** The application tables, searched by the loader in the order settings, system, debug, main. */
extern const KorvaneInternalApplication KORVANE_APPS[];
extern const size_t KORVANE_APPS_COUNT;
extern const KorvaneInternalApplication KORVANE_SYSTEM_APPS[];
extern const size_t KORVANE_SYSTEM_APPS_COUNT;
extern const KorvaneInternalApplication KORVANE_SETTINGS_APPS[];
extern const size_t KORVANE_SETTINGS_APPS_COUNT;
extern const KorvaneInternalApplication KORVANE_DEBUG_APPS[];
extern const size_t KORVANE_DEBUG_APPS_COUNT;

/** Registered by the command-line service, in this order. */
extern const KorvaneInternalCommandApplication KORVANE_CLI_COMMANDS[];
extern const size_t KORVANE_CLI_COMMANDS_COUNT;

/** The application the loader starts by itself at its start; "" for none. */
extern const char KORVANE_AUTORUN_APP_NAME[];

#ifdef __cplusplus
}
#endif
