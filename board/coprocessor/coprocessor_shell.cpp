/*
 * Runs a small line-based shell over one co-processor channel. A message from the firmware reaches
 * on_message, which starts or ends the shell or passes the text to type; type echoes and edits,
 * and run_line gives each finished line to the radio test, the crypto checks or the command table,
 * then prints the prompt. Control commands, the reset listener and the timer callbacks work on the
 * same CoprocessorShell without locks, so they must share its thread. coprocessor_shell_alloc
 * comes first, as the rest needs its pointer, and that pointer must stay valid while the
 * co-processor, the control or the model can still call back.
 */
#include "coprocessor_shell.h"

#include "coprocessor_crypto_checks.h"
#include "coprocessor_payloads.h"
#include "coprocessor_radio_test.h"

#include "board_log.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace {

// One entry of the top-level command table. `args` is the text after the first space and points
// into a string local to run_line, so a handler must copy what it wants to keep. A handler returns
// nothing: one that ends the shell shows it by clearing stats.running.
struct Command {
    const char* name;
    const char* help;
    void (*run)(CoprocessorShell* shell, std::string_view args);
};

// Declared ahead because the table needs the handlers and run_help in turn walks the table.
void run_help(CoprocessorShell* shell, std::string_view args);
void run_echo(CoprocessorShell* shell, std::string_view args);
void run_exit(CoprocessorShell* shell, std::string_view args);
void run_crypto_test(CoprocessorShell* shell, std::string_view args);
void run_ble_per_test(CoprocessorShell* shell, std::string_view args);
void run_wifi_rf_test(CoprocessorShell* shell, std::string_view args);

constexpr Command kCommands[] = {
    {"help", "lists the commands", run_help},
    {"echo", "echo TEXT: prints TEXT", run_echo},
    {"exit", "ends the shell", run_exit},
    {"crypto_test", "enters the crypto self-checks", run_crypto_test},
    {"ble_per_test", "enters the Bluetooth LE radio test", run_ble_per_test},
    {"wifi_rf_test", "enters the Wi-Fi radio test", run_wifi_rf_test},
};

constexpr const char* kCryptoPrompt = "\r\ncrypto_test>: ";

// A steady clock, so setting the system time neither delays nor hurries a report. The deadline and
// the later comparison both use it, as its values mean something only against each other.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CoprocessorShellStats fresh() {
    return CoprocessorShellStats{};
}

} // namespace

// in_crypto_test and an active radio test are the two inner modes. They exclude each other because
// both are entered from the command table, which run_line reaches only when neither is on.
struct CoprocessorShell {
    Coprocessor* coprocessor = nullptr;
    CoprocessorShellStats stats = fresh();
    std::string line;
    bool after_cr = false; // an LF right after CR ends no second line
    bool in_crypto_test = false;
    // Its report period and held-back start line outlast a shell's end and a co-processor reset,
    // as does failing_check, so a test can set them before the firmware starts.
    coprocessor::RadioTest radio;
    // The crypto check that answers FAILURE whatever it computes, or empty.
    std::string failing_check;
};

namespace {

// Takes both the link and the firmware's announcement of the channel. Callers use it where print
// alone would not tell them that nothing was sent.
bool listening(const CoprocessorShell* shell) {
    const CoprocessorStats stats = coprocessor_get_stats(shell->coprocessor);
    return stats.link == CoprocessorLinkUp && (stats.announced & (1u << coprocessor::kShellChannel)) != 0;
}

bool send_bytes(CoprocessorShell* shell, std::span<const uint8_t> message) {
    return coprocessor_send(shell->coprocessor, coprocessor::kShellChannel, message.data(), message.size());
}

// Cuts the text into messages the channel can carry: at 63 bytes each, 130 bytes leave as 63, 63
// and 4. Empty text sends nothing, since the loop never starts. When a send fails the rest of the
// text is dropped, and output_bytes has counted just the pieces accepted before it.
void print(CoprocessorShell* shell, std::string_view text) {
    for (size_t at = 0; at < text.size(); at += coprocessor::kShellTextMax) {
        const auto chunk = text.substr(at, coprocessor::kShellTextMax);
        const auto message =
            coprocessor::shell_data({reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()});
        if (!send_bytes(shell, message)) {
            return;
        }
        shell->stats.output_bytes += static_cast<uint32_t>(chunk.size());
    }
}

// Also used when no shell runs, where it changes nothing that matters. The counts are kept; a
// half-typed line and the inner mode are not, so the next Spawn starts at the top level.
void end_shell(CoprocessorShell* shell) {
    shell->stats.running = false;
    shell->line.clear();
    shell->after_cr = false;
    shell->in_crypto_test = false;
    shell->radio.leave();
}

std::string prompt(const CoprocessorShell* shell) {
    if(shell->in_crypto_test) return kCryptoPrompt;
    if(shell->radio.active()) return "\r\n" + std::string(coprocessor::RadioTest::word(shell->radio.kind())) + ">: ";
    return COPROCESSOR_SHELL_PROMPT;
}

void run_help(CoprocessorShell* shell, std::string_view) {
    std::string text = "\r\nCommands:";
    for (const Command& command : kCommands) {
        text += std::string("\r\n  ") + command.name + " - " + command.help;
    }
    print(shell, text);
}

void run_echo(CoprocessorShell* shell, std::string_view args) {
    print(shell, std::string("\r\n") + std::string(args));
}

void run_exit(CoprocessorShell* shell, std::string_view) {
    // The shell ends whether or not the Disconnect can be sent, and the cleared running flag keeps
    // run_line from printing another prompt.
    end_shell(shell);
    const uint8_t disconnect = coprocessor::kShellDisconnect;
    send_bytes(shell, {&disconnect, 1});
}

void run_crypto_test(CoprocessorShell* shell, std::string_view) {
    shell->in_crypto_test = true;
}

void run_ble_per_test(CoprocessorShell* shell, std::string_view) {
    // enter returns an empty text when the start line is held back, and print then sends nothing;
    // the test's prompt still follows from run_line.
    print(shell, shell->radio.enter(coprocessor::RadioTestKind::Ble));
}

void run_wifi_rf_test(CoprocessorShell* shell, std::string_view) {
    print(shell, shell->radio.enter(coprocessor::RadioTestKind::Wifi));
}

// Takes the first word of the line; anything after it is ignored. "exit" leaves the checks but not
// the shell, so the normal prompt comes next.
void run_crypto_line(CoprocessorShell* shell, std::string_view name) {
    if(name == "exit") {
        shell->in_crypto_test = false;
    } else if(coprocessor::crypto_check_known(name)) {
        // The name is compared first, so a check set to fail is not run at all.
        const bool passed = name != shell->failing_check && coprocessor::crypto_check_run(name);
        print(shell, passed ? "\r\nSUCCESS" : "\r\nFAILURE");
    } else {
        print(shell, "\r\nUnknown command: " + std::string(name));
    }
}

void run_line(CoprocessorShell* shell) {
    ++shell->stats.lines;
    // The text moves into a local that the views below point into, and the shell's buffer is
    // emptied before any command runs. The clear is needed because a moved-from string has no
    // guaranteed content.
    const std::string line = std::move(shell->line);
    shell->line.clear();
    const size_t start = line.find_first_not_of(' ');
    // The view is made before substr, as substr on the string itself would return a temporary and
    // leave `text` dangling. "  echo hi there" gives the name "echo" and the args "hi there"; a
    // line of spaces gives an empty name and just another prompt.
    const std::string_view text = start == std::string::npos ? std::string_view() : std::string_view(line).substr(start);
    const size_t space = text.find(' ');
    const std::string_view name = text.substr(0, space);
    // Without a space, npos + 1 would wrap to 0 and make the whole line its own argument, hence
    // the test.
    const std::string_view args = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // An inner mode takes the line before the command table does, so "help" or "echo" typed there
    // is not the shell's command. The radio test gets the whole text because it splits it itself.
    if(!name.empty() && shell->radio.active()) {
        print(shell, shell->radio.run_line(text));
    } else if(!name.empty() && shell->in_crypto_test) {
        run_crypto_line(shell, name);
    } else if (!name.empty()) {
        const auto* command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                           [&](const Command& c) { return name == c.name; });
        if (command == std::end(kCommands)) {
            print(shell, "\r\nUnknown command: " + std::string(name));
        } else {
            command->run(shell, args);
            // Nothing may follow the Disconnect that ended the shell, so no prompt is printed.
            if (!shell->stats.running) {
                return;
            }
        }
    }
    // Worked out after the line has run, so entering or leaving a mode shows at once in the
    // prompt.
    print(shell, prompt(shell));
}

// Feeds received bytes into the line being typed, which may be spread over several messages or
// share one with other lines. The echo is gathered and sent in one go rather than byte by byte.
void type(CoprocessorShell* shell, std::span<const uint8_t> text) {
    std::string echo;
    for (const uint8_t byte : text) {
        // after_cr lives in the shell, so CR at the end of one message and LF at the start of the
        // next still end one line. "\r\n\n" runs two lines: CR ends the first, its LF is skipped
        // and clears the flag, and the last LF ends an empty one.
        const bool lf_after_cr = byte == '\n' && shell->after_cr;
        shell->after_cr = byte == '\r';
        if (lf_after_cr) {
            continue;
        }
        if (byte == '\r' || byte == '\n') {
            // The echo goes out before the line runs, or the command's output would appear ahead
            // of the text that caused it.
            print(shell, echo);
            echo.clear();
            run_line(shell);
            // The rest of the message is dropped once the line has ended the shell, as there is
            // nobody left to type to.
            if (!shell->stats.running) {
                return;
            }
        } else if (byte == 0x7F || byte == '\b') {
            // Step back, overwrite with a space, step back again: that wipes one character on a
            // terminal. With an empty line nothing is echoed, so the prompt cannot be rubbed out.
            if (!shell->line.empty()) {
                shell->line.pop_back();
                echo += "\b \b";
            }
        } else if (shell->line.size() < COPROCESSOR_SHELL_LINE_MAX) {
            shell->line.push_back(static_cast<char>(byte));
            echo.push_back(static_cast<char>(byte));
        }
    }
    // Sends the echo of a line not yet ended; after a line end it is empty and sends nothing.
    print(shell, echo);
}

// Keeps a sliding window, oldest first. With 1 to 8 stored and 9 arriving, the memmove leaves 2 to
// 8 in front, the count drops to 7, and 9 goes in at index 7. The byte count given to memmove
// equals the element count only because the entries are uint8_t.
void remember_size(CoprocessorShellStats& stats, size_t size) {
    if (stats.last_sizes_count == COPROCESSOR_SHELL_SIZES_KEPT) {
        std::memmove(stats.last_sizes, stats.last_sizes + 1, COPROCESSOR_SHELL_SIZES_KEPT - 1);
        --stats.last_sizes_count;
    }
    stats.last_sizes[stats.last_sizes_count++] = static_cast<uint8_t>(size);
}

void on_message(void* context, uint8_t, const uint8_t* data, size_t size) {
    auto* shell = static_cast<CoprocessorShell*>(context);
    // A reference, not a copy: print and type change the same counts while this function runs.
    CoprocessorShellStats& stats = shell->stats;
    const auto message = coprocessor::decode_shell_message({data, size});
    if (!message) {
        ++stats.malformed;
        board_log("coprocessor: shell message of %zu bytes (status byte 0x%02X) ignored", size, size > 0 ? data[0] : 0u);
        return;
    }
    switch (message->type) {
    case coprocessor::ShellType::Spawn:
        // The running shell keeps its line and its mode, and no new prompt is printed.
        if (stats.running) {
            ++stats.second_spawns;
            board_log("coprocessor: a second Spawn while the shell runs ignored");
            return;
        }
        ++stats.spawns;
        stats.running = true;
        print(shell, COPROCESSOR_SHELL_PROMPT);
        break;
    case coprocessor::ShellType::Disconnect:
        // Counted even when no shell runs, so disconnects can exceed spawns.
        ++stats.disconnects;
        end_shell(shell);
        break;
    case coprocessor::ShellType::Data:
        // Leaves before the counts below, so data_messages, data_bytes and last_sizes cover only
        // what a running shell read.
        if (!stats.running) {
            ++stats.without_shell;
            return;
        }
        ++stats.data_messages;
        stats.data_bytes += static_cast<uint32_t>(message->text.size());
        remember_size(stats, message->text.size());
        type(shell, message->text);
        break;
    }
}

// The new counts already have running false; end_shell is still needed for the typed line and the
// inner mode, which lie outside stats.
void on_reset(void* context) {
    auto* shell = static_cast<CoprocessorShell*>(context);
    shell->stats = fresh();
    end_shell(shell);
}

// With no arguments it just reports. fail= is applied before fault= is looked at, so it stays set
// even if the fault is then refused.
bool command_shell(const cJSON* request, cJSON* reply, void* context) {
    auto* shell = static_cast<CoprocessorShell*>(context);
    if (const char* fail = board_control_get_string(request, "fail"); fail != nullptr) {
        if (std::strcmp(fail, "clear") == 0) {
            shell->failing_check.clear();
        } else if (coprocessor::crypto_check_known(fail)) {
            shell->failing_check = fail;
        } else {
            return board_control_fail(reply, "fail= must be aes, ecdsa, sha, hmac, csr, mbedtls_edsa or clear");
        }
    }
    if (const char* fault = board_control_get_string(request, "fault"); fault != nullptr) {
        bool sent = false;
        if (std::strcmp(fault, "spawn") == 0) {
            sent = coprocessor_shell_send_spawn(shell);
        } else if (std::strcmp(fault, "disconnect") == 0) {
            sent = coprocessor_shell_send_disconnect(shell);
        } else if (std::strcmp(fault, "garbage") == 0) {
            sent = coprocessor_shell_send_garbage(shell);
        } else if (std::strncmp(fault, "flood=", 6) == 0) {
            char* end = nullptr;
            const unsigned long long bytes = std::strtoull(fault + 6, &end, 10);
            // Refuses a number with no digits, text after it, zero, and too much. "flood=-1" wraps
            // to a huge unsigned value, and an overflowing number becomes the largest one, so both
            // fall to the upper limit.
            if (end == fault + 6 || *end != '\0' || bytes == 0 || bytes > COPROCESSOR_SHELL_FLOOD_MAX) {
                return board_control_fail(reply, "flood=N takes 1 to %u bytes", COPROCESSOR_SHELL_FLOOD_MAX);
            }
            sent = coprocessor_shell_flood(shell, static_cast<size_t>(bytes));
        } else {
            return board_control_fail(reply, "fault= must be spawn, disconnect, garbage or flood=N");
        }
        if (!sent) {
            return board_control_fail(reply, "the firmware has not opened the shell channel");
        }
    }
    // Copied after the fault has been carried out, so the reply already counts its effects, such
    // as a flood's output_bytes.
    const CoprocessorShellStats stats = shell->stats;
    cJSON_AddBoolToObject(reply, "running", stats.running);
    cJSON_AddNumberToObject(reply, "spawns", stats.spawns);
    cJSON_AddNumberToObject(reply, "disconnects", stats.disconnects);
    cJSON_AddNumberToObject(reply, "data_messages", stats.data_messages);
    cJSON_AddNumberToObject(reply, "data_bytes", stats.data_bytes);
    cJSON_AddNumberToObject(reply, "without_shell", stats.without_shell);
    cJSON_AddNumberToObject(reply, "second_spawns", stats.second_spawns);
    cJSON_AddNumberToObject(reply, "malformed", stats.malformed);
    cJSON_AddNumberToObject(reply, "output_bytes", stats.output_bytes);
    cJSON_AddNumberToObject(reply, "lines", stats.lines);
    cJSON* sizes = cJSON_AddArrayToObject(reply, "last_sizes");
    for (uint8_t i = 0; i < stats.last_sizes_count; ++i) {
        cJSON_AddItemToArray(sizes, cJSON_CreateNumber(stats.last_sizes[i]));
    }
    cJSON_AddStringToObject(reply, "failing_check", shell->failing_check.c_str());
    return true;
}

// Everything that can be refused is checked before a setting changes, so a failed request leaves
// the report period and the held-back start line as they were.
bool command_radio_test(const cJSON* request, cJSON* reply, void* context) {
    auto* shell = static_cast<CoprocessorShell*>(context);
    coprocessor::RadioTest& radio = shell->radio;
    long long report_ms = 0;
    const bool has_report = board_control_get_int(request, "report_ms", &report_ms);
    if (has_report && (report_ms < 0 || report_ms > 60000)) {
        return board_control_fail(reply, "report_ms= takes 0 to 60000");
    }
    const char* fault = board_control_get_string(request, "fault");
    if (fault != nullptr && std::strcmp(fault, "no_start_app") != 0 && std::strcmp(fault, "clear") != 0) {
        return board_control_fail(reply, "fault= must be no_start_app or clear");
    }
    const char* say = board_control_get_string(request, "say");
    if (say != nullptr) {
        // print does not report a failed send, so the channel is checked here. No shell or radio
        // test has to be running for the text to go out.
        if (!listening(shell)) {
            return board_control_fail(reply, "the firmware has not opened the shell channel");
        }
        print(shell, "\r\n" + std::string(say) + "\r\n");
    }
    if (has_report) {
        radio.set_report_ms(static_cast<uint32_t>(report_ms));
    }
    if (fault != nullptr) {
        radio.set_no_start_app(std::strcmp(fault, "no_start_app") == 0);
    }
    cJSON_AddStringToObject(reply, "test", coprocessor::RadioTest::word(radio.kind()));
    cJSON_AddBoolToObject(reply, "running", radio.running());
    // "rx" is also what a test not yet started shows, so read it together with "running".
    cJSON_AddStringToObject(reply, "mode", radio.transmitting() ? "tx" : "rx");
    cJSON_AddNumberToObject(reply, "report_ms", radio.report_ms());
    cJSON_AddBoolToObject(reply, "no_start_app", radio.no_start_app());
    cJSON* lines = cJSON_AddArrayToObject(reply, "lines");
    for (const std::string& line : radio.lines()) {
        cJSON_AddItemToArray(lines, cJSON_CreateString(line.c_str()));
    }
    return true;
}

// The shell handles no envelopes; it joins the model for its two timer callbacks.
void no_envelope(void*, BoardModel*, const BoardWireEnvelope*) {}

int radio_next_timeout_ms(void* context) {
    return static_cast<CoprocessorShell*>(context)->radio.next_timeout_ms(now_ms());
}

// A report goes out with no prompt after it and leaves a half-typed line as it is. The first poll
// after a start only sets the deadline and returns nothing to print.
void radio_poll(void* context, BoardModel*) {
    auto* shell = static_cast<CoprocessorShell*>(context);
    const std::string report = shell->radio.poll(now_ms());
    if (!report.empty()) {
        print(shell, report);
    }
}

} // namespace

extern "C" {

CoprocessorShell* coprocessor_shell_alloc(Coprocessor* coprocessor) {
    auto* shell = new CoprocessorShell();
    shell->coprocessor = coprocessor;
    // The receiver and the listener both keep this raw pointer as their context, and
    // coprocessor_shell_free withdraws neither. That is why the co-processor has to go first.
    coprocessor_set_receiver(coprocessor, coprocessor::kShellChannel, on_message, shell);
    const CoprocessorListener listener{shell, on_reset, nullptr};
    coprocessor_add_listener(coprocessor, &listener);
    return shell;
}

void coprocessor_shell_free(CoprocessorShell* shell) {
    delete shell;
}

bool coprocessor_shell_add_commands(CoprocessorShell* shell, BoardControl* control) {
    const BoardControlCommand commands[] = {
        {"coprocessor_shell", "[fault=spawn|disconnect|garbage|flood=N] [fail=CHECK|clear]",
         "the co-processor's shell: state and counts; fault= sends a Spawn, a Disconnect, malformed messages or N "
         "bytes; fail= makes one crypto check answer FAILURE",
         command_shell, shell},
        {"radio_test", "[report_ms=N] [say=TEXT] [fault=no_start_app|clear]",
         "the shell's radio test: the test, its mode and the lines it took; report_ms= reports counters every N ms "
         "while it runs, say= prints a line, no_start_app holds back the test's start line",
         command_radio_test, shell},
    };
    bool added = true;
    for (const BoardControlCommand& command : commands) {
        // The call stands left of &&, so the second command is still added when the first is
        // refused.
        added = board_control_add_command(control, &command) && added;
    }
    return added;
}

void coprocessor_shell_add_timer(CoprocessorShell* shell, BoardModel* model) {
    const BoardModelDevice timing{"coprocessor_shell", shell, no_envelope, nullptr, nullptr, nullptr,
                                  radio_next_timeout_ms, radio_poll};
    board_model_add_device(model, &timing, nullptr, 0);
}

void coprocessor_shell_set_failing_check(CoprocessorShell* shell, const char* check) {
    // A null pointer must not be assigned to a std::string, so it becomes "". The name is not
    // checked here; one that is no known check has no effect, as run_crypto_line compares known
    // names only.
    shell->failing_check = check != nullptr ? check : "";
}

CoprocessorShellStats coprocessor_shell_get_stats(const CoprocessorShell* shell) {
    return shell->stats;
}

// Sends the message without starting a shell on this side: neither running nor the spawn count
// changes.
bool coprocessor_shell_send_spawn(CoprocessorShell* shell) {
    const uint8_t spawn = coprocessor::kShellSpawn;
    return send_bytes(shell, {&spawn, 1});
}

bool coprocessor_shell_send_disconnect(CoprocessorShell* shell) {
    // Checked before end_shell, so a refused request leaves a running shell untouched.
    if (!listening(shell)) {
        return false;
    }
    end_shell(shell);
    const uint8_t disconnect = coprocessor::kShellDisconnect;
    return send_bytes(shell, {&disconnect, 1});
}

bool coprocessor_shell_send_garbage(CoprocessorShell* shell) {
    if (!listening(shell)) {
        return false;
    }
    // 0x80 | 10 announces ten bytes of text and five follow. The messages bypass print, so
    // output_bytes does not count them, and the first failed send stops the rest.
    const uint8_t longer_than_sent[] = {0x80 | 10, 'a', 'b', 'c', 'd', 'e'};
    const uint8_t type_3[] = {0xC0 | 1, 'a'};
    const uint8_t disconnect_with_payload[] = {coprocessor::kShellDisconnect | 1, 'a'};
    return send_bytes(shell, longer_than_sent) && send_bytes(shell, type_3) && send_bytes(shell, disconnect_with_payload);
}

// True means the flood was started: if the link gives way midway, print drops the rest, and
// output_bytes tells how much left.
bool coprocessor_shell_flood(CoprocessorShell* shell, size_t bytes) {
    if (!listening(shell) || bytes == 0 || bytes > COPROCESSOR_SHELL_FLOOD_MAX) {
        return false;
    }
    // Lines of a counting pattern, so a reader can tell what was lost.
    std::string text;
    text.reserve(bytes);
    for (size_t line = 0; text.size() < bytes; ++line) {
        text += "flood " + std::to_string(line) + " ................................\r\n";
    }
    // The loop adds whole lines until there is enough, and this cuts the surplus: with bytes = 10
    // the text is "flood 0 ..".
    text.resize(bytes);
    print(shell, text);
    return true;
}

} // extern "C"
