// The shell's thread: its event loop over the pipe, key dispatch, running commands, the
// built-in commands and notifications from other threads.

#include "cli_private.h"
#include "cli_shell_private.h"

#include <core/api_lock.h>
#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>

#include <cli_docs_link.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kTag = "CliShell";
constexpr size_t kShellStackSize = 4096;
constexpr uint32_t kApiQueueLength = 4;
// The pause after which an ESC with nothing behind it counts as the Esc key and not as the start
// of a sequence.
constexpr uint32_t kParsingTimeoutMs = 10;
constexpr uint32_t kNotificationDone = 1;
// Where a user reads about the command line: a setting of the build.
constexpr const char* kDocsLink = KORVANE_CLI_DOCS_LINK;
// Bytes read and handled in one wake of the loop before output is flushed; input that keeps
// coming then waits its turn behind the loop's other events.
constexpr size_t kBytesPerWake = 4096;
constexpr const char* kLoaderRecord = "loader";

// Queued by value, but the text stays the caller's: it blocks in cli_shell_notification_print
// until the lock is set, which keeps both pointers valid.
struct NotificationRequest {
    VexoString* text;
    VexoApiLock lock;
};

// Lives on the stack of run_command, which joins the command's thread before it returns.
struct CommandRun {
    CliRegistryCommand command;
    PipeSide* pipe;
    VexoString* args;
};

// The end of a command's thread, told by its state callback (on "Init", once the thread is
// stopped), so the shell answers at once instead of at the next poll of a join. Shared by the
// callback and the shell; the last of the two frees it, so the callback never touches a freed
// flag.
struct CommandEnd {
    VexoEventFlag* flag;
    std::atomic<int> holders{2};
};
constexpr uint32_t kCommandEnded = 1;

void command_end_release(CommandEnd* end) {
    if(--end->holders == 0) {
        vexo_event_flag_free(end->flag);
        delete end;
    }
}

void command_state_changed(VexoThread*, VexoThreadState state, void* context) {
    if(state != VexoThreadStateStopped) return;
    auto* end = static_cast<CommandEnd*>(context);
    // Set before the release, which may free the flag.
    vexo_event_flag_set(end->flag, kCommandEnded);
    command_end_release(end);
}

void print_command_list(CliShell* shell) {
    std::printf("Available commands:\r\n\033[32m");
    // Counts across the registries, so rows of three run on from one to the next: 7 names give two
    // full rows and one name left over.
    size_t printed = 0;
    for(CliRegistry* registry : shell->registries) {
        // Held while printing, because the names point into the registry.
        cli_registry_lock(registry);
        const CliRegistryCommands* commands = cli_registry_get_commands(registry);
        for(size_t i = 0; i < cli_registry_commands_count(commands); i++) {
            std::printf("%-30s", cli_registry_commands_get_name(commands, i));
            if(++printed % 3 == 0) std::printf("\r\n");
        }
        cli_registry_unlock(registry);
    }
    std::printf("\033[0m\r\nFind out more: %s", kDocsLink);
}

void help_command(PipeSide*, VexoString*, void* context) {
    print_command_list(static_cast<CliShell*>(context));
}

void exit_command(PipeSide*, VexoString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // Makes data_arrived stop reading after this command, so bytes behind the line stay in the
    // pipe, and keeps it from starting the timer again.
    shell->line.about_to_exit = true;
    vexo_event_loop_stop(shell->event_loop);
}

// Text comes first, since its result carries the key Unrecognized and would be dropped by the next
// test. A key is offered to the completions, and only if they do not take it does it reach the
// line. A NUL byte has the value of Unrecognized and is ignored.
void dispatch(CliShell* shell, const CliAnsiParserResult& result) {
    if(result.text_size > 0) {
        cli_shell_completions_close_if_open(&shell->completions);
        cli_shell_line_insert(&shell->line, result.text, result.text_size);
        return;
    }
    if(result.result.key == CliKeyUnrecognized) return;
    if(cli_shell_completions_handle(&shell->completions, result.result)) return;
    cli_shell_line_handle(&shell->line, result.result);
}

void parsing_timeout(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // Bytes already waiting arrived within the pause; only this thread was late to read them.
    if(pipe_bytes_available(shell->pipe) > 0) return;
    // After a lone ESC this yields the Esc key. After "ESC [" the parser is only reset, so nothing
    // is dispatched.
    const CliAnsiParserResult result = cli_ansi_parser_feed_timeout(&shell->ansi_parser);
    if(result.is_done) {
        dispatch(shell, result);
        std::fflush(stdout);
    }
}

// One byte at a time, so that a command started on the way finds the bytes after its line still
// in the pipe, as its own input.
void data_arrived(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    for(size_t handled = 0; handled < kBytesPerWake && !shell->line.about_to_exit; handled++) {
        // Asked anew for each byte, because a command run by dispatch may have read the rest of
        // the pipe itself.
        if(pipe_bytes_available(pipe) == 0) break;
        char byte = 0;
        vexo_check(pipe_receive(pipe, &byte, 1) == 1);
        const CliAnsiParserResult result = cli_ansi_parser_feed(&shell->ansi_parser, byte);
        if(result.is_done) dispatch(shell, result);
    }
    std::fflush(stdout);
    // Started whatever state the parser is in; in the Initial state the timeout finds nothing to
    // finish and has no effect.
    if(!shell->line.about_to_exit) vexo_event_loop_timer_start(shell->ansi_parsing_timer, kParsingTimeoutMs);
}

// The pipe broke, or the other side sends nothing more: once everything received has been
// handled (and the commands it started have run), the shell ends.
void input_over(PipeSide* pipe, void* context) {
    if(pipe_bytes_available(pipe) == 0) vexo_event_loop_stop(static_cast<CliShell*>(context)->event_loop);
}

// Needed again after each command that ran in its own thread, since run_command detaches the pipe.
// The three callbacks share the shell as their context.
void attach_pipe(CliShell* shell) {
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, data_arrived, VexoEventLoopEvent(0));
    pipe_set_broken_callback(shell->pipe, input_over, VexoEventLoopEvent(0));
    pipe_set_input_ended_callback(shell->pipe, input_over, VexoEventLoopEvent(0));
}

void notification_arrived(VexoEventLoopObject* object, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    NotificationRequest request;
    if(vexo_message_queue_get(shell->api_queue, &request, 0) != VexoStatusOk) return;

    const char* prompt = shell->prompt != nullptr ? shell->prompt : "notification";
    // Column 1 puts the notification over the prompt and the line being typed; both are drawn
    // again below it, and the cursor goes back to its place in the line.
    std::printf("\033[1G");
    const std::string text = vexo_string_get_cstr(request.text);
    size_t start = 0;
    for(;;) {
        // Each line gets its own prefix. For "a\r\nbc" the first end is 1, giving "a" and a new
        // start of 3; then no break is found and "bc" is the last part. A break at the very end
        // adds a line with the prefix alone.
        const size_t end = text.find("\r\n", start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::printf("\033[96m[%s]\033[0m %s\033[0m\033[0K\r\n", prompt, part.c_str());
        if(end == std::string::npos) break;
        start = end + 2;
    }
    std::printf("\033[1G%s%s\033[0K\033[%zuG", cli_shell_prompt_text(shell).c_str(),
                cli_shell_line_shown(&shell->line).c_str(),
                cli_shell_line_column(&shell->line, shell->line.line_position));
    if(shell->completions.is_displaying) cli_shell_completions_draw(&shell->completions);
    std::fflush(stdout);
    // Must stay last: once it is set, the waiting caller goes on to free the lock and may free the
    // text.
    vexo_event_flag_set(request.lock, kNotificationDone);
}

int32_t command_thread(void* context) {
    auto* run = static_cast<CommandRun*>(context);
    if(!(run->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    std::fflush(stdout);
    return 0;
}

// The shell's thread stays in here until the command ends, so its event loop stands still
// meanwhile. Notifications wait in the queue, which holds 4; further callers retry until there is
// room.
void run_command(CliShell* shell, const std::string& name, const CliRegistryCommand& command, VexoString* args) {
    if(command.flags & CliCommandFlagUseShellThread) {
        command.execute_callback(shell->pipe, args, command.context);
        return;
    }
    // Puts the shell's own output ahead of what the command prints from its thread.
    std::fflush(stdout);
    // The command owns the pipe while it runs: the shell reads nothing, so Ctrl+C reaches it.
    pipe_detach_from_event_loop(shell->pipe);
    CommandRun run = {command, shell->pipe, args};
    VexoThread* thread = vexo_thread_alloc_ex(name.c_str(), command.stack_depth, command_thread, &run);
    auto* end = new CommandEnd{vexo_event_flag_alloc()};
    // Callback and context are set before the start, or a command that ends at once could stop
    // unnoticed and leave the wait below hanging.
    vexo_thread_set_state_callback(thread, command_state_changed);
    vexo_thread_set_state_context(thread, end);
    vexo_thread_start(thread);
    vexo_event_flag_wait(end->flag, kCommandEnded, VexoFlagWaitAny, VexoWaitForever);
    command_end_release(end);
    // The flag only tells that the thread has stopped; the join comes before it is freed and
    // before `run` goes out of scope.
    vexo_thread_join(thread);
    vexo_thread_free(thread);
    attach_pipe(shell);
}

// Requests that came after the loop stopped are answered unprinted, and later ones are not
// queued at all, so no caller waits for ever on a shell that is gone.
void refuse_notifications(CliShell* shell) {
    // Callers queue a request under this same mutex and only while `ended` is false. Once it is
    // released here no request can be added, so the loop below empties the queue for good.
    // Draining first would leave a gap for a late one.
    vexo_check(vexo_mutex_acquire(shell->notification_mutex, VexoWaitForever) == VexoStatusOk);
    shell->ended = true;
    vexo_check(vexo_mutex_release(shell->notification_mutex) == VexoStatusOk);
    NotificationRequest request;
    while(vexo_message_queue_get(shell->api_queue, &request, 0) == VexoStatusOk) {
        vexo_event_flag_set(request.lock, kNotificationDone);
    }
}

int32_t shell_thread(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // With a pipe already broken no loop is set up, but the pipe is still freed if the shell owns
    // it, and waiting notifications are still answered.
    if(pipe_state(shell->pipe) == PipeStateBroken) {
        if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
        refuse_notifications(shell);
        return 0;
    }

    CliRegistry* builtins = cli_registry_alloc();
    // These commands change the line and the event loop without a lock, so they must run on the
    // shell's own thread.
    const auto flags = static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    cli_registry_add_command(builtins, "help", flags, help_command, shell);
    cli_registry_add_command(builtins, "?", flags, help_command, shell);
    cli_registry_add_command(builtins, "exit", flags, exit_command, shell);
    // Second in the search order, so a command of the same name in the caller's registry, such as
    // its own "help", takes precedence.
    shell->registries[1] = builtins;

    shell->line = CliShellLine();
    shell->line.shell = shell;
    shell->completions = CliShellCompletions();
    shell->completions.shell = shell;
    shell->completions.line = &shell->line;
    cli_ansi_parser_init(&shell->ansi_parser);
    shell->event_loop = vexo_event_loop_alloc();
    shell->ansi_parsing_timer =
        vexo_event_loop_timer_alloc(shell->event_loop, parsing_timeout, VexoEventLoopTimerTypeOnce, shell);
    vexo_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, VexoEventLoopEventIn,
                                            notification_arrived, shell);
    // Comes before the greeting and the prompt, which are printed through stdout.
    pipe_install_as_stdio(shell->pipe);
    attach_pipe(shell);

    VEXO_LOG_D(kTag, "Started");
    shell->motd(shell->callback_context);
    cli_shell_print_prompt(shell);
    std::fflush(stdout);
    // Blocks until the loop is stopped, for example by exit_command or input_over.
    vexo_event_loop_run(shell->event_loop);
    VEXO_LOG_D(kTag, "Stopped");
    // Flushed while stdout still leads to the pipe, which is detached and perhaps freed below.
    std::fflush(stdout);

    // Pipe, queue and timer all leave the event loop before it is freed.
    pipe_detach_from_event_loop(shell->pipe);
    vexo_event_loop_unsubscribe(shell->event_loop, reinterpret_cast<VexoEventLoopObject*>(shell->api_queue));
    vexo_event_loop_timer_free(shell->ansi_parsing_timer);
    vexo_event_loop_free(shell->event_loop);
    shell->event_loop = nullptr;
    // The thread's stdio is unhooked before the pipe can be freed, so nothing printed later
    // reaches a pipe that is gone.
    vexo_thread_set_stdout_callback(nullptr, nullptr);
    vexo_thread_set_stdin_callback(nullptr, nullptr);
    if(shell->free_pipe_on_exit) {
        pipe_free(shell->pipe);
        shell->pipe = nullptr;
    }
    shell->registries[1] = nullptr;
    cli_registry_free(builtins);
    refuse_notifications(shell);
    return 0;
}

} // namespace

// A prompt "dev" gives "dev>: ", and no prompt gives ">: ".
std::string cli_shell_prompt_text(const CliShell* shell) {
    return std::string(shell->prompt != nullptr ? shell->prompt : "") + ">: ";
}

void cli_shell_print_prompt(CliShell* shell) {
    std::printf("\r\n%s", cli_shell_prompt_text(shell).c_str());
}

void cli_shell_execute_command(CliShell* shell, const std::string& command_line) {
    // "echo a b" has its space at 4: the name is "echo" and the arguments start at index 5, "a b".
    // Without a space the whole line is the name and the arguments are empty.
    const size_t space = command_line.find(' ');
    const std::string name = command_line.substr(0, space);
    VexoString* args = vexo_string_alloc_set_str(space == std::string::npos ? "" : command_line.c_str() + space + 1);
    VexoString* key = vexo_string_alloc_set_str(name.c_str());

    vexo_record_open(kLoaderRecord);
    CliRegistry* owner = nullptr;
    CliRegistryCommand command = {};
    for(CliRegistry* registry : shell->registries) {
        // The first registry that knows the name wins. From here each path must release the
        // command to its owner.
        if(cli_registry_command_acquire(registry, key, &command)) {
            owner = registry;
            break;
        }
    }

    if(owner == nullptr) {
        std::printf("\033[31mcould not find command `%s`, try `help`\033[0m", name.c_str());
    } else if(command.run_semaphore != nullptr && vexo_semaphore_acquire(command.run_semaphore, 0) != VexoStatusOk) {
        std::printf("\033[31mcommand `%s` can only be run once, try closing other instances of the CLI shell\033[0m",
                    name.c_str());
        // The refused instance was already counted as a user by the acquire, so that count has to
        // be taken back.
        cli_registry_command_release(owner, &command);
    } else {
        run_command(shell, name, command, args);
        // Given back before the command is released, because that release may free the semaphore.
        if(command.run_semaphore != nullptr) vexo_semaphore_release(command.run_semaphore);
        cli_registry_command_release(owner, &command);
    }
    vexo_record_close(kLoaderRecord);
    vexo_string_free(key);
    vexo_string_free(args);
}

extern "C" {

// The registry is borrowed and must outlive the shell's thread. The pipe also stays the caller's,
// unless cli_shell_free_pipe_on_exit hands it over. The thread is only created here;
// cli_shell_start runs it.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    vexo_check(motd != nullptr);
    vexo_check(pipe != nullptr);
    vexo_check(registry != nullptr);
    vexo_check(ext_config == nullptr);
    auto* shell = new CliShell();
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries = {registry, nullptr};
    shell->api_queue = vexo_message_queue_alloc(kApiQueueLength, sizeof(NotificationRequest));
    shell->notification_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    shell->thread = vexo_thread_alloc_ex("CliShell", kShellStackSize, shell_thread, shell);
    return shell;
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    vexo_check(shell != nullptr);
    // The shell's thread reads the prompt without a lock, so it may change only while that thread
    // is stopped. The pointer is kept, not the text, so the string must stay valid as long as the
    // shell uses it.
    vexo_check(vexo_thread_get_state(shell->thread) == VexoThreadStateStopped);
    shell->prompt = prompt;
}

const char* cli_shell_get_prompt(CliShell* shell) {
    vexo_check(shell != nullptr);
    return shell->prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    vexo_check(shell != nullptr);
    vexo_check(vexo_thread_get_state(shell->thread) == VexoThreadStateStopped);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    vexo_check(shell != nullptr);
    vexo_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    vexo_check(shell != nullptr);
    vexo_thread_join(shell->thread);
}

// Call after cli_shell_join, and with no cli_shell_notification_print still under way: both the
// thread and such a caller use the queue and the mutex freed here.
void cli_shell_free(CliShell* shell) {
    vexo_check(shell != nullptr);
    vexo_thread_free(shell->thread);
    vexo_message_queue_free(shell->api_queue);
    vexo_mutex_free(shell->notification_mutex);
    delete shell;
}

// Returns once the text is printed or the shell has ended; before the shell is started it waits
// for that too. Never call it from the shell's thread or from a command this shell is running: the
// shell could not serve the request until that command returned, and both would wait for ever.
void cli_shell_notification_print(CliShell* shell, VexoString* text) {
    vexo_check(shell != nullptr);
    vexo_check(text != nullptr);
    NotificationRequest request = {text, vexo_event_flag_alloc()};
    // Never waits for room while holding the mutex: the shell takes it on its way out, after its
    // loop stopped taking requests.
    bool queued = false;
    for(;;) {
        vexo_check(vexo_mutex_acquire(shell->notification_mutex, VexoWaitForever) == VexoStatusOk);
        const bool ended = shell->ended;
        // Tries without waiting. A full queue leaves `queued` false, and the loop tries again
        // after 1 ms with the mutex released in between.
        queued = !ended && vexo_message_queue_put(shell->api_queue, &request, 0) == VexoStatusOk;
        vexo_check(vexo_mutex_release(shell->notification_mutex) == VexoStatusOk);
        if(ended || queued) break;
        vexo_delay_ms(1);
    }
    // A request that was not queued is unknown to the shell, so nobody would set its flag.
    if(queued) vexo_event_flag_wait(request.lock, kNotificationDone, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(request.lock);
}

} // extern "C"
