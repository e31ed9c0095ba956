/*
 * Turns key, encoder and switch actions into input reports for the firmware. Control commands
 * check their text arguments and call the public functions, which update the state and send a
 * report if the firmware has opened the input channel. Work that must wait, namely the end of a
 * held click and the remaining encoder steps, is kept as time points. next_timeout_ms tells the
 * board model when the earliest is due, and on_poll carries it out. Co-processor resets and
 * channel announcements come in through a listener. Everything shares one unlocked
 * CoprocessorInput, so calls must not overlap.
 */
#include "coprocessor_input.h"

#include "coprocessor_payloads.h"

#include "board_log.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The three tables are indexed by their enums, and index_of results are cast straight to those
// enums, so the order must match.
constexpr std::array<const char*, CoprocessorKeyCount> kKeyNames = {"ok", "back", "start"};
constexpr std::array<const char*, 3> kActionNames = {"press", "release", "click"};
constexpr std::array<const char*, CoprocessorSwitchCount> kSwitchNames = {"kuvo", "custom", "off", "apps", "settings"};

// release_at is set only while a click is being held; a plain press leaves it empty and stays down
// until released.
struct Key {
    bool down = false;
    std::optional<Clock::time_point> release_at;
};

} // namespace

// Each entry in steps is a single turn of +1 or -1 still to be reported. next_step starts at the
// clock's epoch, so the very first step is due at once.
struct CoprocessorInput {
    Coprocessor* coprocessor = nullptr;
    std::array<Key, CoprocessorKeyCount> keys{};
    CoprocessorSwitch position = CoprocessorSwitchKuvo;
    std::deque<int16_t> steps;
    Clock::time_point next_step{};
};

namespace {

// Both conditions are read afresh on every call: the link must be up and the announced mask must
// have the input channel's bit. For a channel number of 3 that bit would be 0x08.
bool listening(const CoprocessorInput* input) {
    const CoprocessorStats stats = coprocessor_get_stats(input->coprocessor);
    return stats.link == CoprocessorLinkUp && (stats.announced & (1u << coprocessor::kInputChannel)) != 0;
}

// A report that cannot be sent is logged and dropped. It is not queued, and the state the caller
// has set stays.
void report(CoprocessorInput* input, const coprocessor::InputReport& bytes) {
    if (!coprocessor_send(input->coprocessor, coprocessor::kInputChannel, bytes.data(), bytes.size())) {
        board_log("coprocessor: input report %02X %02X %02X %02X lost: the firmware does not listen", bytes[0],
                  bytes[1], bytes[2], bytes[3]);
    }
}

void release(CoprocessorInput* input, CoprocessorKey key) {
    Key& state = input->keys[key];
    // The timer is cleared even when the key is already up, so an early release cancels the one
    // planned by a click and no second report follows.
    state.release_at.reset();
    if (state.down) {
        state.down = false;
        // The key comes up whoever listens; only a listening firmware hears it.
        if (listening(input)) {
            report(input, coprocessor::button_report(key, false));
        }
    }
}

// Sends at most one step per call. Called right after steps are queued and from each poll, it
// spreads a turn over time.
void step_if_due(CoprocessorInput* input, Clock::time_point now) {
    if (input->steps.empty() || now < input->next_step) {
        return;
    }
    if (!listening(input)) {
        // Steps for a firmware that has stopped listening are thrown away, so they do not appear
        // as a late turn when it returns.
        input->steps.clear();
        return;
    }
    report(input, coprocessor::encoder_report(input->steps.front()));
    input->steps.pop_front();
    // Counted from now and not from the previous due time, so a late poll does not cause a burst
    // to catch up. The gap also holds after the queue empties: a new turn soon afterwards waits
    // for it.
    input->next_step = now + std::chrono::milliseconds(COPROCESSOR_INPUT_STEP_MS);
}

// Gives the time to the earliest of the key releases and the next encoder step, or -1 when nothing
// is planned.
int next_timeout_ms(void* context) {
    const auto* input = static_cast<const CoprocessorInput*>(context);
    std::optional<Clock::time_point> due;
    for (const Key& key : input->keys) {
        if (key.release_at && (!due || *key.release_at < *due)) {
            due = key.release_at;
        }
    }
    if (!input->steps.empty() && (!due || input->next_step < *due)) {
        due = input->next_step;
    }
    if (!due) {
        return -1;
    }
    // Rounds up: 2.3 ms left gives 3. Rounding down would wake the loop before the work is due,
    // only to find nothing to do. Overdue work gives 0 through the max below.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

void on_poll(void* context, BoardModel*) {
    auto* input = static_cast<CoprocessorInput*>(context);
    // One reading of the clock serves all keys and the encoder, so they are judged against the
    // same moment.
    const Clock::time_point now = Clock::now();
    for (size_t key = 0; key < input->keys.size(); ++key) {
        if (input->keys[key].release_at && *input->keys[key].release_at <= now) {
            release(input, static_cast<CoprocessorKey>(key));
        }
    }
    step_if_due(input, now);
}

// Fills the envelope slot of the device entry; this device has no use for wire envelopes.
void on_envelope(void*, BoardModel*, const BoardWireEnvelope*) {
}

// Drops the pending turn but leaves the keys and their timers alone, so a held click still ends on
// time. Its release is reported only if the firmware listens by then.
void on_reset(void* context) {
    static_cast<CoprocessorInput*>(context)->steps.clear();
}

void on_channel_announced(void* context, uint8_t channel) {
    auto* input = static_cast<CoprocessorInput*>(context);
    if (channel == coprocessor::kInputChannel) {
        // The switch may have moved while nobody listened, so its position is sent at each
        // announcement. Keys that are down are not repeated here.
        report(input, coprocessor::switch_report(input->position));
    }
}

// Returns the position of an exact match. A null name, as for an argument that was not given,
// yields -1 like an unknown one.
template <size_t N>
int index_of(const std::array<const char*, N>& names, const char* name) {
    for (size_t i = 0; i < N; ++i) {
        if (name != nullptr && std::strcmp(names[i], name) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool fail_result(cJSON* reply, CoprocessorInputResult result) {
    return board_control_fail(reply, "%s", coprocessor_input_result_text(result));
}

bool command_key(const cJSON* request, cJSON* reply, void* context) {
    auto* input = static_cast<CoprocessorInput*>(context);
    const char* key_name = board_control_get_string(request, "key");
    const char* action_name = board_control_get_string(request, "action");
    const int key = index_of(kKeyNames, key_name);
    const int action = index_of(kActionNames, action_name);
    if (key < 0) {
        return board_control_fail(reply, "key= must be ok, back or start");
    }
    if (action < 0) {
        return board_control_fail(reply, "action= must be press, release or click");
    }
    long long hold_ms = 0;
    // Presence is tested apart from the value, so an unreadable hold_ms is refused instead of
    // counting as 0.
    if (cJSON_GetObjectItemCaseSensitive(request, "hold_ms") != nullptr) {
        if (action != CoprocessorKeyActionClick) {
            return board_control_fail(reply, "hold_ms= goes with action=click");
        }
        if (!board_control_get_int(request, "hold_ms", &hold_ms) || hold_ms < 0
            || hold_ms > COPROCESSOR_INPUT_HOLD_MAX_MS) {
            return board_control_fail(reply, "hold_ms= must be 0 to %u", COPROCESSOR_INPUT_HOLD_MAX_MS);
        }
    }
    // hold_ms has been checked against its range, so narrowing it to 32 bits loses nothing.
    const CoprocessorInputResult result = coprocessor_input_key(
        input, static_cast<CoprocessorKey>(key), static_cast<CoprocessorKeyAction>(action), static_cast<uint32_t>(hold_ms));
    if (result != CoprocessorInputOk) {
        return fail_result(reply, result);
    }
    cJSON_AddStringToObject(reply, "key", kKeyNames[key]);
    // Tells how the key stands now: true after a click that is still being held, false after one
    // with hold_ms=0.
    cJSON_AddBoolToObject(reply, "down", coprocessor_input_key_is_down(input, static_cast<CoprocessorKey>(key)));
    return true;
}

bool command_encoder(const cJSON* request, cJSON* reply, void* context) {
    auto* input = static_cast<CoprocessorInput*>(context);
    long long steps = 0;
    if (!board_control_get_int(request, "steps", &steps) || steps == 0 || steps < -COPROCESSOR_INPUT_STEPS_MAX
        || steps > COPROCESSOR_INPUT_STEPS_MAX) {
        return board_control_fail(reply, "steps= must be 1 to %d, or -1 to -%d to turn down", COPROCESSOR_INPUT_STEPS_MAX,
                                  COPROCESSOR_INPUT_STEPS_MAX);
    }
    const CoprocessorInputResult result = coprocessor_input_encoder(input, static_cast<int>(steps));
    if (result != CoprocessorInputOk) {
        return fail_result(reply, result);
    }
    // The first step usually leaves at once, so steps=3 replies with 2 pending. It is 3 if the gap
    // after an earlier step is still running.
    cJSON_AddNumberToObject(reply, "pending", coprocessor_input_pending_steps(input));
    return true;
}

bool command_switch(const cJSON* request, cJSON* reply, void* context) {
    auto* input = static_cast<CoprocessorInput*>(context);
    const int position = index_of(kSwitchNames, board_control_get_string(request, "position"));
    if (position < 0) {
        return board_control_fail(reply, "position= must be kuvo, custom, off, apps or settings");
    }
    bool reported = false;
    // The result can be ignored: the position came from the name table, so it cannot be out of
    // range, the one error this call returns.
    coprocessor_input_switch(input, static_cast<CoprocessorSwitch>(position), &reported);
    cJSON_AddStringToObject(reply, "position", kSwitchNames[position]);
    cJSON_AddBoolToObject(reply, "reported", reported);
    return true;
}

} // namespace

extern "C" {

// Registers the same object twice: as a board device for its timeouts and polls, and as a listener
// for resets and announcements.
CoprocessorInput* coprocessor_input_alloc(BoardModel* model, Coprocessor* coprocessor) {
    auto* input = new CoprocessorInput();
    input->coprocessor = coprocessor;
    const BoardModelDevice device{"coprocessor_input", input, on_envelope, nullptr, nullptr, nullptr, next_timeout_ms, on_poll};
    board_model_add_device(model, &device, nullptr, 0);
    const CoprocessorListener listener{input, on_reset, on_channel_announced};
    coprocessor_add_listener(coprocessor, &listener);
    return input;
}

// The registrations made at allocation are not undone, so the model and the co-processor must no
// longer call them.
void coprocessor_input_free(CoprocessorInput* input) {
    delete input;
}

bool coprocessor_input_add_commands(CoprocessorInput* input, BoardControl* control) {
    const BoardControlCommand key{"key", "key=ok|back|start action=press|release|click [hold_ms=N]",
                                  "a key of the board: down, up, or down for N ms (0: at once) and up", command_key,
                                  input};
    const BoardControlCommand encoder{"encoder", "steps=N",
                                      "turns the encoder N steps (negative: down), one report each", command_encoder,
                                      input};
    const BoardControlCommand position{"switch", "position=kuvo|custom|off|apps|settings",
                                       "moves the mode switch", command_switch, input};
    // Stops at the first command that is refused; those added before it stay.
    return board_control_add_command(control, &key) && board_control_add_command(control, &encoder)
           && board_control_add_command(control, &position);
}

// Checks the range, then the action, then the power and the link, so the caller gets the first
// reason that applies. Nothing changes unless the result is Ok.
CoprocessorInputResult coprocessor_input_key(CoprocessorInput* input, CoprocessorKey key, CoprocessorKeyAction action,
                                             uint32_t hold_ms) {
    if (static_cast<unsigned>(key) >= CoprocessorKeyCount || static_cast<unsigned>(action) > CoprocessorKeyActionClick
        || (action == CoprocessorKeyActionClick && hold_ms > COPROCESSOR_INPUT_HOLD_MAX_MS)) {
        return CoprocessorInputInvalid;
    }
    Key& state = input->keys[key];
    // Handled before the power and link checks, so a key can be let go even when the device is
    // off. Releasing a key that is up is also Ok.
    if (action == CoprocessorKeyActionRelease) {
        release(input, key);
        return CoprocessorInputOk;
    }
    if (!coprocessor_is_powered(input->coprocessor)) {
        return CoprocessorInputPoweredOff;
    }
    if (!listening(input)) {
        return CoprocessorInputNotListening;
    }
    // A click needs the key up to start with. A press on a key already down is accepted, but sends
    // no second report.
    if (action == CoprocessorKeyActionClick && state.down) {
        return CoprocessorInputKeyDown;
    }
    if (!state.down) {
        state.down = true;
        report(input, coprocessor::button_report(key, true));
    }
    if (action == CoprocessorKeyActionClick) {
        if (hold_ms == 0) {
            release(input, key);
        } else {
            // With hold_ms=50 the down report has just gone out, and the up report follows from
            // the first poll at least 50 ms later. With 0 both go out within this call.
            state.release_at = Clock::now() + std::chrono::milliseconds(hold_ms);
        }
    }
    return CoprocessorInputOk;
}

// The limit applies to one call. Steps from earlier calls may still be waiting, and new ones queue
// behind them.
CoprocessorInputResult coprocessor_input_encoder(CoprocessorInput* input, int steps) {
    if (steps == 0 || steps < -COPROCESSOR_INPUT_STEPS_MAX || steps > COPROCESSOR_INPUT_STEPS_MAX) {
        return CoprocessorInputInvalid;
    }
    if (!coprocessor_is_powered(input->coprocessor)) {
        return CoprocessorInputPoweredOff;
    }
    if (!listening(input)) {
        return CoprocessorInputNotListening;
    }
    // A call with -3 appends three entries of -1. Opposite turns do not cancel out: 2 followed by
    // -1 is sent as up, up, down.
    input->steps.insert(input->steps.end(), static_cast<size_t>(std::abs(steps)), static_cast<int16_t>(steps > 0 ? 1 : -1));
    step_if_due(input, Clock::now());
    return CoprocessorInputOk;
}

// The switch can be moved without power or link, unlike a key press. The new position is stored
// first, and on_channel_announced passes it on later if nobody listens now.
CoprocessorInputResult coprocessor_input_switch(CoprocessorInput* input, CoprocessorSwitch position, bool* reported) {
    if (reported != nullptr) {
        *reported = false;
    }
    if (static_cast<unsigned>(position) >= CoprocessorSwitchCount) {
        return CoprocessorInputInvalid;
    }
    // Setting the current position again is Ok but sends nothing, and reported stays false.
    if (position == input->position) {
        return CoprocessorInputOk;
    }
    input->position = position;
    if (listening(input)) {
        report(input, coprocessor::switch_report(position));
        if (reported != nullptr) {
            *reported = true;
        }
    }
    return CoprocessorInputOk;
}

bool coprocessor_input_key_is_down(const CoprocessorInput* input, CoprocessorKey key) {
    // The range test runs first and guards the array access; a key out of range counts as up.
    return static_cast<unsigned>(key) < CoprocessorKeyCount && input->keys[key].down;
}

CoprocessorSwitch coprocessor_input_get_switch(const CoprocessorInput* input) {
    return input->position;
}

int coprocessor_input_pending_steps(const CoprocessorInput* input) {
    return static_cast<int>(input->steps.size());
}

const char* coprocessor_input_key_name(CoprocessorKey key) {
    return static_cast<unsigned>(key) < kKeyNames.size() ? kKeyNames[key] : nullptr;
}

const char* coprocessor_input_switch_name(CoprocessorSwitch position) {
    return static_cast<unsigned>(position) < kSwitchNames.size() ? kSwitchNames[position] : nullptr;
}

const char* coprocessor_input_result_text(CoprocessorInputResult result) {
    // There is no default case, so a compiler can warn when a new result lacks a text.
    // CoprocessorInputInvalid and values outside the enum share the text at the end.
    switch (result) {
    case CoprocessorInputOk:
        return "ok";
    case CoprocessorInputNotListening:
        return "the firmware has not opened the input channel";
    case CoprocessorInputKeyDown:
        return "the key is already down";
    case CoprocessorInputPoweredOff:
        return "the device is off: plug USB in (usb state=plug) or power it on (power state=on)";
    case CoprocessorInputInvalid:
        break;
    }
    return "argument out of range";
}

} // extern "C"
