// Built-in commands that follow the system until Ctrl+C: log and top.

#include "cli_service_private.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/thread_list.h>

#include <cstdio>

namespace {

// Two commands that run on while the client watches. The log command hooks a handler into the
// system log, and from then on the logging threads write to the pipe while the command's own
// thread only polls for the end. The top command does its work itself: it takes a thread snapshot,
// draws it over the previous one and sleeps. The log level is shared by the whole system, so log
// puts the earlier level back if it changed it.
constexpr uint32_t kLogPollMs = 100;
constexpr int kTopDefaultIntervalMs = 1000;

constexpr const char* kLogHelp[] = {
    "<log> — start logging using the current level from the system settings",
    "<log error> — only critical errors and other important messages",
    "<log warn> — non-critical errors and warnings including <log error>",
    "<log info> — non-critical information including <log warn>",
    "<log default> — the default system log level (equivalent to <log info>)",
    "<log debug> — debug information including <log info> (may impact system performance)",
    "<log trace> — system traces including <log debug> (may impact system performance)",
};

// Runs on the logging thread with the log lock held: it must not wait for the client, or a slow
// connection would hold up every thread that logs. What does not fit into the pipe is dropped.
void log_to_pipe(const uint8_t* data, size_t size, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    if(pipe_state(pipe) == PipeStateBroken) return;
    const size_t room = pipe_spaces_available(pipe);
    // Asking for no more than the free room keeps the call from waiting. A message may be cut:
    // with 40 bytes to send and room for 10, the first 10 go out.
    if(room > 0) pipe_send(pipe, data, size < room ? size : room);
}

const char* level_name(VexoLogLevel level) {
    const char* name = "unknown";
    vexo_log_level_to_string(level, &name);
    return name;
}

void print_top_screen(VexoThreadList* list, bool home) {
    vexo_thread_enumerate(list);
    // Moves the cursor to the top left without clearing, so the new table overwrites the old one
    // without flicker. Each line erases its own remainder, and the erase after the table removes
    // rows of threads that have gone.
    if(home) std::printf("\033[1;1H");
    const unsigned long seconds = vexo_get_tick() / vexo_kernel_get_tick_frequency();
    std::printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n", vexo_thread_list_size(list),
                static_cast<double>(vexo_thread_list_get_isr_time(list)), seconds / 3600, seconds / 60 % 60,
                seconds % 60);
    std::printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n", memmgr_get_total_heap(),
                memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
    std::printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State", "Prio",
                "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for(size_t i = 0; i < vexo_thread_list_size(list); i++) {
        const VexoThreadListItem* item = vexo_thread_list_get_at(list, i);
        std::printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n", item->app_id, item->name,
                    item->state, static_cast<int>(item->priority), static_cast<unsigned long>(item->stack_address),
                    static_cast<unsigned long>(item->stack_size), static_cast<unsigned long>(item->stack_min_free),
                    item->heap, static_cast<double>(item->cpu));
    }
    std::printf("\033[0J");
    std::fflush(stdout);
}

} // namespace

extern "C" {

void cli_command_log(PipeSide* pipe, VexoString* args, void* context) {
    const VexoLogLevel previous = vexo_log_get_level();
    bool changed = false;
    if(!vexo_string_empty(args)) {
        VexoLogLevel level = VexoLogLevelDefault;
        // A word that names no level gets the list, which is how <log ?> works. The return comes
        // before the level or the handler is touched, so there is nothing to undo.
        if(!vexo_log_level_from_string(vexo_string_get_cstr(args), &level)) {
            for(const char* line : kLogHelp) std::printf("%s\r\n", line);
            return;
        }
        vexo_log_set_level(level);
        changed = true;
    }

    std::printf("Current log level: %s\r\n", level_name(vexo_log_get_level()));
    std::printf("Use <log ?> to list available log levels\r\n");
    std::printf("Press CTRL+C to stop...\r\n");
    std::fflush(stdout);
    const VexoLogHandler handler = {log_to_pipe, pipe};
    // From here on other threads write to the pipe, so the lines above are flushed first. The
    // handler keeps the pipe pointer and must be removed before the command returns.
    vexo_log_add_handler(handler);
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vexo_delay_ms(kLogPollMs);
    vexo_log_remove_handler(handler);
    if(changed) vexo_log_set_level(previous);
}

void cli_command_top(PipeSide* pipe, VexoString* args, void* context) {
    int interval = kTopDefaultIntervalMs;
    if(!vexo_string_empty(args) && (!args_read_int_and_trim(args, &interval) || !vexo_string_empty(args))) {
        cli_print_usage("top", "[<interval_ms>]", vexo_string_get_cstr(args));
        return;
    }
    VexoThreadList* list = vexo_thread_list_alloc();
    for(;;) {
        print_top_screen(list, interval != 0);
        // 0 prints one table below the current output, without moving the cursor; a negative value
        // also prints once, but from the top left.
        if(interval <= 0) break;
        // Sleeps in short steps so that Ctrl+C and a closed connection end it at once.
        bool stop = false;
        // Steps of 10 ms round the interval up: 25 takes three steps, about 30 ms.
        for(int waited = 0; waited < interval && !stop; waited += 10) {
            stop = cli_is_pipe_broken_or_is_etx_next_char(pipe);
            if(!stop) vexo_delay_ms(10);
        }
        // stop is tested first so that the pipe is not asked again once the end was seen; the
        // second check covers a Ctrl+C that came during the last step.
        if(stop || cli_is_pipe_broken_or_is_etx_next_char(pipe)) break;
    }
    vexo_thread_list_free(list);
}

} // extern "C"
