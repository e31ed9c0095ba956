// The "matter" command: a shell of its own on the caller's pipe, with the switch, commissioning,
// fabrics, factory reset and certification commands, that prints what the service reports while
// it runs.

#include "matter_private.h"

#include <cli.h>
#include <cli_shell.h>

#include <core/check.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/string.h>
#include <core/thread.h>

#include <array>
#include <cstdio>

namespace {

// Runs an interactive shell for the Matter service and prints the service's changes between
// commands. Commands call the service's blocking requests from the shell's thread. Changes take
// another path: subscribers on the service's thread put small notices in a queue, and a separate
// printer thread turns them into text for the shell. All parts share one Session on the stack of
// matter_cli(), which therefore ends the subscriptions, then the printer, and only then frees what
// they used.
constexpr const char* kPrompt = "matter";
// With eight notices waiting, a ninth is dropped and logged by post_notice().
constexpr uint32_t kNoticeQueueLength = 8;
constexpr size_t kNotifierStackSize = 2048;
// Shared by the factory reset and the certification command.
constexpr const char* kDone = "Done. Please do a manual hardware reset of both chips.";

// Stop comes from matter_cli() itself and ends the printer; the other kinds come from the
// service's subscribers.
enum class NoticeKind : uint8_t { Switch, Commissioning, FabricCount, Stop };

// Copied by value through the queue, so it holds no pointers. The kind decides how value is read:
// a switch state, a commissioning status or a fabric count; Stop ignores it.
struct Notice {
    NoticeKind kind;
    uint32_t value;
};

// One run of the command.
struct Session {
    Matter* matter = nullptr;
    CliShell* shell = nullptr;
    VexoMessageQueue* notices = nullptr;
    // The switch state last shown; only the switch-state subscriber uses it.
    MatterSwitchState shown = MatterSwitchStateUnknown;
};

struct Named {
    const char* name;
    int value;
};

// Unknown is a state the service would accept, but it has no name here, so the command cannot ask
// for it.
constexpr std::array<Named, 2> kSwitchStates = {{{"on", MatterSwitchStateOn}, {"off", MatterSwitchStateOff}}};
constexpr std::array<Named, 4> kStartupModes = {{{"off", MatterSwitchStartupModeOff},
                                                 {"on", MatterSwitchStartupModeOn},
                                                 {"toggle", MatterSwitchStartupModeToggle},
                                                 {"last", MatterSwitchStartupModeLast}}};

struct CertificationName {
    const char* name;
    const char* purpose;
};
// The command's names, by type; the selection file keeps its own (matter_cert_type_file_name).
constexpr std::array<CertificationName, MatterCertificationTypeMax> kCertifications = {{
    {"production", "for end users"},
    {"development", "for in-house development and testing"},
    {"certification", "for performing certification testing"},
}};

// Appends to the text without clearing it, so a caller that reuses a string has to reset it first.
// Any state other than Off and On shows as a yellow UNKNOWN, and the closing sequence restores the
// terminal's normal colour.
void append_switch_text(VexoString* text, MatterSwitchState state) {
    const char* colour = "\033[33m";
    const char* label = "UNKNOWN";
    if (state == MatterSwitchStateOff) {
        colour = "\033[31m";
        label = "OFF";
    } else if (state == MatterSwitchStateOn) {
        colour = "\033[32m";
        label = "ON";
    }
    vexo_string_cat_printf(text, "Switch: %s%s%s", colour, label, "\033[0m");
}

const char* commissioning_text(uint32_t status) {
    switch (status) {
    case MatterCommissioningStatusStarted:
        return "started";
    case MatterCommissioningStatusComplete:
        return "complete";
    case MatterCommissioningStatusFailed:
        return "failed";
    default:
        return "never started";
    }
}

// The one word of `args`, matched against `names` in any case; false for anything else.
template <size_t N>
bool read_named(VexoString* args, const std::array<Named, N>& names, int* value) {
    VexoString* word = vexo_string_alloc();
    bool found = false;
    // Reading the word takes it out of args, so anything still left means extra input: "ON" is
    // found as on, while "on now" leaves "now" behind and fails. In that case value stays
    // untouched.
    if (args_read_string_and_trim(args, word) && vexo_string_empty(args)) {
        for (const Named& named : names) {
            if (vexo_string_cmpi_str(word, named.name) == 0) {
                *value = named.value;
                found = true;
            }
        }
    }
    vexo_string_free(word);
    return found;
}

// ---- Notifications ------------------------------------------------------------------------

// On the service's thread: hand over and never wait, the shell may be busy with a command that
// waits for this very thread.
void post_notice(Session* session, NoticeKind kind, uint32_t value) {
    const Notice notice{kind, value};
    if (vexo_message_queue_put(session->notices, &notice, 0) != VexoStatusOk) {
        VEXO_LOG_W(MATTER_TAG, "Dropping a notification of the command line");
    }
}

void on_switch_state(const void* item, void* context) {
    auto* session = static_cast<Session*>(context);
    const MatterSwitchState state = *static_cast<const MatterSwitchState*>(item);
    // The subscription filled shown with the state at that moment, so a call carrying the same
    // state posts nothing. With Off shown, reports of On, On and Off post two notices.
    if (state != session->shown) {
        session->shown = state;
        post_notice(session, NoticeKind::Switch, state);
    }
}

// Copies the number out of the event, so that the printer does not depend on the event after this
// callback returns.
void on_event(const void* message, void* context) {
    const auto* event = static_cast<const MatterEvent*>(message);
    if (event->type == MatterEventTypeCommissioning) {
        post_notice(static_cast<Session*>(context), NoticeKind::Commissioning, event->commissioning.status);
    } else if (event->type == MatterEventTypeFabricCountChanged) {
        post_notice(static_cast<Session*>(context), NoticeKind::FabricCount, event->fabric_count);
    }
}

// The printer thread. It takes notices in the order they were posted and is the only reader of the
// queue, formatting each into one reused string until Stop arrives.
int32_t notifier(void* context) {
    auto* session = static_cast<Session*>(context);
    VexoString* text = vexo_string_alloc();
    for (;;) {
        Notice notice{};
        vexo_check(vexo_message_queue_get(session->notices, &notice, VexoWaitForever) == VexoStatusOk);
        // Needed in every round because append_switch_text() adds to what is there; without it a
        // switch line would follow the previous notice's text.
        vexo_string_reset(text);
        if (notice.kind == NoticeKind::Stop) {
            break;
        }
        if (notice.kind == NoticeKind::Switch) {
            append_switch_text(text, static_cast<MatterSwitchState>(notice.value));
        } else if (notice.kind == NoticeKind::Commissioning) {
            vexo_string_printf(text, "Commissioning status: %s", commissioning_text(notice.value));
        } else {
            vexo_string_printf(text, "Fabrics count: %zu", static_cast<size_t>(notice.value));
        }
        cli_shell_notification_print(session->shell, text);
    }
    vexo_string_free(text);
    return 0;
}

// ---- Commands -----------------------------------------------------------------------------

void greeting(void* context) {
    auto* session = static_cast<Session*>(context);
    MatterSwitchState state = MatterSwitchStateUnknown;
    // Reads the mirrored state directly, which takes no turn at the service, so the greeting
    // appears even while a request is pending.
    vexo_state_get(matter_get_switch_state(session->matter), &state);
    VexoString* text = vexo_string_alloc();
    append_switch_text(text, state);
    std::printf("\r\n");
    std::printf("\033[30m\033[107m   ↓  Matter  \033[0m\r\n");
    std::printf("\033[30m\033[107m  ↗ ↖ CLI     \033[0m\r\n");
    std::printf("\r\n");
    std::printf("  %s\r\n", vexo_string_get_cstr(text));
    vexo_string_free(text);
}

// Prints nothing on success: Ok means that the state was already mirrored or the link took the
// frame. A real change shows up later as a notification, once the co-processor has reported it.
void command_switch(PipeSide*, VexoString* args, void* context) {
    int state = 0;
    if (!read_named(args, kSwitchStates, &state)) {
        std::printf("Usage: switch <state>\r\n  state: on|off");
        return;
    }
    if (matter_set_switch_state(static_cast<Session*>(context)->matter, static_cast<MatterSwitchState>(state))
        != MatterStatusOk) {
        std::printf("\033[31mfailed to set the switch\r\n\033[0m");
    }
}

void command_startup(PipeSide*, VexoString* args, void* context) {
    int mode = 0;
    if (!read_named(args, kStartupModes, &mode)) {
        std::printf("Usage: startup <mode>\r\n  mode: off|on|toggle|last");
        return;
    }
    // The cast is sound because read_named() yields only values from kStartupModes.
    if (matter_set_switch_startup_mode(static_cast<Session*>(context)->matter,
                                       static_cast<MatterSwitchStartupMode>(mode))
        != MatterStatusOk) {
        std::printf("\033[31mfailed to set the startup mode\r\n\033[0m");
    }
}

void command_reset(PipeSide*, VexoString*, void* context) {
    // Ok says that the link took the frame, not that the co-processor has finished its reset.
    if (matter_factory_reset(static_cast<Session*>(context)->matter) == MatterStatusOk) {
        std::printf("%s", kDone);
    } else {
        std::printf("\033[31mfailed to reset Matter\r\n\033[0m");
    }
}

void command_comm(PipeSide*, VexoString*, void* context) {
    MatterCommissioningInfo info{};
    // Blocks the shell's thread first for the turn and then for the pairing codes, up to 5000 ms
    // each, besides the time to send the frame. Notices gather in the queue meanwhile.
    if (matter_enable_commissioning(static_cast<Session*>(context)->matter, &info) != MatterStatusOk) {
        std::printf("\033[31mfailed to enable commissioning\r\n\033[0m");
        return;
    }
    std::printf("Manual pairing code : %s\r\n", info.manual_code);
    std::printf("QR code payload     : %s\r\n", info.qr_code);
    std::printf("Ready to pair for   : %lu seconds\r\n", static_cast<unsigned long>(info.window_duration_s));
}

void command_fabrics(PipeSide*, VexoString*, void* context) {
    MatterCommissionedFabrics fabrics{};
    if (matter_get_commissioned_fabrics(static_cast<Session*>(context)->matter, &fabrics) != MatterStatusOk) {
        std::printf("\033[31mfailed to get fabrics\r\n\033[0m");
    } else if (fabrics.count == 0) {
        std::printf("device is not commissioned to any fabric");
    } else {
        // The count has a fixed 32-bit type, so it is cast to match the %lu format.
        std::printf("device is commissioned to %lu fabrics\r\n", static_cast<unsigned long>(fabrics.count));
    }
}

// Max lies outside the table and reads as "(not set)".
const char* certification_name(MatterCertificationType type) {
    return static_cast<unsigned>(type) < kCertifications.size() ? kCertifications[type].name : "(not set)";
}

// A single known name stores a new selection; no word, an unknown one or extra words fall through
// to the listing. For example, "cd development" matches entry 1,
// MatterCertificationTypeDevelopment, which the selection file records as "dev".
void command_cd(PipeSide*, VexoString* args, void* context) {
    auto* session = static_cast<Session*>(context);
    VexoString* word = vexo_string_alloc();
    const bool has_word = args_read_string_and_trim(args, word) && vexo_string_empty(args);
    for (size_t type = 0; has_word && type < kCertifications.size(); ++type) {
        if (vexo_string_equal_str(word, kCertifications[type].name)) {
            // Freed here because this path returns from inside the loop; the listing path frees
            // the word after it.
            vexo_string_free(word);
            if (matter_set_certification_config(session->matter, static_cast<MatterCertificationType>(type))
                == MatterStatusOk) {
                std::printf("%s", kDone);
            } else {
                std::printf("Failed to set configuration");
            }
            return;
        }
    }
    vexo_string_free(word);
    MatterCertificationConfig config{};
    // This is the configuration read at start, so a name stored a moment ago does not show until
    // the next start. The two lines can differ: without a valid selection but with a production
    // declaration on the card, they read "(not set)" and "production".
    matter_get_certification_config(session->matter, &config);
    std::printf("configured CD : %s\r\n", certification_name(config.wanted));
    std::printf("effective  CD : %s\r\n", certification_name(config.actual));
    std::printf("\r\nuse `cd <certificate_name>` to configure new CD");
    std::printf("\r\navailable CDs:\r\n");
    for (const CertificationName& certification : kCertifications) {
        std::printf("\t%s:\t%s\r\n", certification.name, certification.purpose);
    }
}

CliRegistry* registry_of(Session* session) {
    CliRegistry* registry = cli_registry_alloc();
    // Quick requests of at most a few seconds each: they run in the shell's thread, which prints
    // the notifications in between.
    const auto flags = static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    // Each command gets the session as its context, so the session has to outlive the registry and
    // the shell that uses it.
    cli_registry_add_command(registry, "switch", flags, command_switch, session);
    cli_registry_add_command(registry, "startup", flags, command_startup, session);
    cli_registry_add_command(registry, "reset", flags, command_reset, session);
    cli_registry_add_command(registry, "comm", flags, command_comm, session);
    cli_registry_add_command(registry, "fabrics", flags, command_fabrics, session);
    cli_registry_add_command(registry, "cd", flags, command_cd, session);
    return registry;
}

} // namespace

extern "C" void matter_cli(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    Session session;
    session.matter = static_cast<Matter*>(vexo_record_open(RECORD_MATTER));
    session.notices = vexo_message_queue_alloc(kNoticeQueueLength, sizeof(Notice));
    CliRegistry* registry = registry_of(&session);
    // The shell must be stored in the session before the printer starts, as the printer prints
    // through it.
    session.shell = cli_shell_alloc(greeting, &session, pipe, registry, nullptr);
    cli_shell_set_prompt(session.shell, kPrompt);

    // The state as it is now goes into the greeting; only changes become notifications.
    VexoStateSub* switch_subscription = vexo_state_get_subscribe(matter_get_switch_state(session.matter),
                                                                 &session.shown, on_switch_state, &session);
    // Subscribed before the printer runs; events that arrive in between wait in the queue.
    VexoPubSubSubscription* event_subscription =
        vexo_pubsub_subscribe(matter_get_pubsub(session.matter), on_event, &session);
    VexoThread* printer = vexo_thread_alloc_ex("MatterCliNotify", kNotifierStackSize, notifier, &session);
    vexo_thread_start(printer);

    // Pushes out text still buffered by this thread before the shell begins to write to the same
    // pipe.
    std::fflush(stdout);
    cli_shell_start(session.shell);
    // Returns when the shell has ended; until then the session on this stack stays in use by the
    // commands, the subscribers and the printer.
    cli_shell_join(session.shell);

    // Nothing is posted once both are gone; the printer then ends after what is left.
    vexo_state_unsubscribe(switch_subscription);
    vexo_pubsub_unsubscribe(matter_get_pubsub(session.matter), event_subscription);
    const Notice stop{NoticeKind::Stop, 0};
    // Unlike the subscribers, this may wait for room: the printer is still emptying the queue, and
    // a lost Stop would leave the join below waiting forever.
    vexo_check(vexo_message_queue_put(session.notices, &stop, VexoWaitForever) == VexoStatusOk);
    // Joined before the shell and the queue are freed, since the printer uses both until it has
    // taken Stop.
    vexo_thread_join(printer);
    vexo_thread_free(printer);
    cli_shell_free(session.shell);
    cli_registry_free(registry);
    vexo_message_queue_free(session.notices);
    vexo_record_close(RECORD_MATTER);
}
