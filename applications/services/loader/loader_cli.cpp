// The "loader" command: open an application by name, kill the running one.

#include "loader.h"
#include "loader_private.h"

#include <desktop.h>

#include <cli.h>

#include <core/record.h>

#include <cstdio>

namespace {

// Takes the first word of the command line as a subcommand and hands the rest to its handler,
// printing the usage text for a missing or unknown word. Opening goes through the desktop, while
// killing asks the loader directly.
void print_usage() {
    std::printf("Usage:\r\n");
    std::printf("loader <cmd> <args>\r\n");
    std::printf("Cmd list:\r\n");
    std::printf("\topen <Application Name:string>\t - Open application by name\r\n");
    std::printf("\tkill\t - Kill the current application\r\n");
}

// Through the desktop, so that the running application is replaced with the switch sequence.
void open_application(VexoString* args) {
    VexoString* name = vexo_string_alloc();
    // Removes the name from args, so that only the application's own arguments remain there.
    // Quotes allow a name with spaces.
    if(!args_read_probably_quoted_string_and_trim(args, name)) {
        std::printf("No application provided\r\n");
    } else if(loader_find_application(vexo_string_get_cstr(name)) == nullptr) {
        // The desktop would only show its message screen, out of sight of whoever typed the name.
        std::printf("Application \"%s\" not found\r\n", vexo_string_get_cstr(name));
    } else {
        // Null stands for no arguments. Otherwise this points into args, which must stay unchanged
        // until the desktop call returns.
        const char* app_args = vexo_string_empty(args) ? nullptr : vexo_string_get_cstr(args);
        auto* desktop = static_cast<Desktop*>(vexo_record_open(RECORD_DESKTOP));
        if(!desktop_replace_current_app(desktop, vexo_string_get_cstr(name), app_args)) {
            std::printf("Failed to launch %s", vexo_string_get_cstr(name));
        }
        vexo_record_close(RECORD_DESKTOP);
    }
    vexo_string_free(name);
}

void kill_application(Loader* loader) {
    // LoaderStatusOk means that the application took the exit signal; it may still be shutting
    // down when the message is printed.
    switch(loader_stop(loader)) {
    case LoaderStatusOk:
        std::printf("App stopped successfully\r\n");
        break;
    case LoaderStatusErrorAppNotRunning:
        std::printf("No app running\r\n");
        break;
    case LoaderStatusErrorNoSignalHandler:
        std::printf("Failed to stop: update app to support signals\r\n");
        break;
    default:
        std::printf("Failed to stop: unexpected loader status");
        break;
    }
}

} // namespace

extern "C" void loader_cli(PipeSide* pipe, VexoString* args, void* context) {
    auto* loader = static_cast<Loader*>(vexo_record_open("loader"));
    VexoString* command = vexo_string_alloc();
    // Also cuts the subcommand off args: for "open demo x", the handler is left with "demo x".
    if(!args_read_string_and_trim(args, command)) {
        print_usage();
    } else if(vexo_string_equal_str(command, "open")) {
        open_application(args);
    } else if(vexo_string_equal_str(command, "kill")) {
        kill_application(loader);
    } else {
        print_usage();
    }
    vexo_string_free(command);
    // Closed on every path, after the last use of the loader handle.
    vexo_record_close("loader");
}
