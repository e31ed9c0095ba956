// The input service: reports from the co-processor and injected keys become timed key events.

#include "input_private.h"

#include <intercom.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <array>

namespace {

// Key actions reach this service as bits on its event loop, and the loop's thread turns them into
// published events. Callers on other threads go through raise, which only sets bits;
// on_custom_event then handles them with pressed and released, while a periodic timer for each key
// adds Long and Repeat. The per-key state and the press counter are changed on the loop's thread
// alone, so they need no lock. input_alloc has to build everything before the link's channel is
// opened, because a report may arrive as soon as it is.
constexpr std::array<const char*, InputKeyMAX> kKeyNames = {
    "InputKeyUp",   "InputKeyDown",   "InputKeyRight", "InputKeyLeft", "InputKeyOk",   "InputKeyBack",
    "InputKeyStart", "InputKeyKuvo", "InputKeyCustom", "InputKeyOff",  "InputKeyApps", "InputKeySettings",
};

// Indexed by the enum value, so the order must follow InputType. A new type without a name here
// would leave a null pointer in its slot.
constexpr std::array<const char*, InputTypeMAX> kTypeNames = {
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
};

// Relies on the switch keys being consecutive, from InputKeyKuvo (7) to InputKeySettings (11).
bool is_switch_key(InputKey key) {
    return key >= InputKeyKuvo && key <= InputKeySettings;
}

void publish(Input* input, InputKey key, InputType type, uint32_t sequence) {
    // The event lives on this stack frame, so a subscriber that keeps it must copy it.
    const InputEvent event{key, type, 0, sequence};
    vexo_pubsub_publish(input->event_pubsub, &event);
}

void raise(Input* input, InputKey key, uint32_t bits) {
    vexo_check(input != nullptr);
    // The unsigned cast makes a negative key fail the check too.
    vexo_check(static_cast<unsigned>(key) < InputKeyMAX);
    vexo_event_loop_set_custom_event(input->event_loop, bits);
}

// With ticks every 150 ms, the first (150 ms) publishes nothing, the second (300 ms) publishes
// Long, and the third (450 ms) and later ones publish Repeat. Setting the counter back to
// INPUT_LONG_TICKS keeps it from overflowing its byte during a long hold.
void on_press_tick(void* context) {
    auto* pin = static_cast<InputPinState*>(context);
    ++pin->press_counter;
    if (pin->press_counter == INPUT_LONG_TICKS) {
        publish(pin->input, pin->key, InputTypeLong, pin->sequence);
    } else if (pin->press_counter > INPUT_LONG_TICKS) {
        pin->press_counter = INPUT_LONG_TICKS;
        publish(pin->input, pin->key, InputTypeRepeat, pin->sequence);
    }
}

void pressed(Input* input, InputPinState& pin) {
    pin.sequence = ++input->sequence;
    vexo_event_loop_timer_start(pin.press_timer, INPUT_PRESS_TICK_MS);
    // Only switch keys change the state: InputKeyApps gives 10 - 7 = 3, which is
    // InputSwitchPositionApps.
    if (is_switch_key(pin.key)) {
        // Subscribers of the Press read the new position from the state.
        const uint8_t position = static_cast<uint8_t>(pin.key - InputKeyKuvo);
        vexo_state_set(input->switch_pos, &position);
    }
    publish(input, pin.key, InputTypePress, pin.sequence);
}

// Short is published only if the second tick has not come, so a press gives either Short or Long.
// The counter is cleared after that test, ready for the next press.
void released(Input* input, InputPinState& pin) {
    vexo_event_loop_timer_stop(pin.press_timer);
    if (pin.press_counter < INPUT_LONG_TICKS) {
        publish(input, pin.key, InputTypeShort, pin.sequence);
    }
    pin.press_counter = 0;
    publish(input, pin.key, InputTypeRelease, pin.sequence);
}

// Bits 0 to 11 are presses and bits 12 to 23 releases. Bits carry no order of arrival, so keys
// raised together are handled by key number.
void on_custom_event(uint32_t events, void* context) {
    auto* input = static_cast<Input*>(context);
    for (unsigned key = 0; key < InputKeyMAX; ++key) {
        InputPinState& pin = input->pin_states[key];
        if (events & (1u << key)) {
            pressed(input, pin);
        }
        // In the same pass, so that a toggle gives Press, Short and Release in a row.
        if (events & (1u << (key + INPUT_RELEASE_SHIFT))) {
            released(input, pin);
        }
    }
}

} // namespace

InputReport input_decode_report(const void* data, size_t size) {
    // Checked before any byte is read, so a short payload is never read past its end.
    if (size != INPUT_COMMON_EVENT_SIZE) {
        return {InputReportNone, InputKeyMAX};
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (bytes[0]) {
    case InputDeviceButton:
        // A button beyond Start would land on a switch key or outside the event bits.
        if (bytes[2] > InputButtonStart) {
            return {InputReportNone, InputKeyMAX};
        }
        // Any action other than Press counts as a release. Button 0 becomes key 4 (Ok) and button
        // 2 becomes key 6 (Start).
        return {bytes[3] == InputActionPress ? InputReportPress : InputReportRelease,
                static_cast<InputKey>(bytes[2] + InputKeyOk)};
    case InputDeviceSwitch:
        if (bytes[2] >= InputSwitchPositionMAX) {
            return {InputReportNone, InputKeyMAX};
        }
        return {InputReportToggle, static_cast<InputKey>(bytes[2] + InputKeyKuvo)};
    case InputDeviceEncoder: {
        // One report is one step, whatever the size of the delta.
        const auto delta = static_cast<int16_t>(bytes[2] | (bytes[3] << 8));
        // Bytes 01 00 give 1, a step Up; FF FF give -1, a step Down.
        return {InputReportToggle, delta >= 1 ? InputKeyUp : InputKeyDown};
    }
    default:
        return {InputReportNone, InputKeyMAX};
    }
}

void input_on_report(const void* data, size_t size, void* context) {
    auto* input = static_cast<Input*>(context);
    const InputReport report = input_decode_report(data, size);
    switch (report.action) {
    case InputReportPress:
        input_key_press(input, report.key);
        break;
    case InputReportRelease:
        input_key_release(input, report.key);
        break;
    case InputReportToggle:
        input_key_toggle(input, report.key);
        break;
    case InputReportNone:
        // A report can be ignored because of its size, so the size is tested again before four
        // bytes are printed.
        if (size == INPUT_COMMON_EVENT_SIZE) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            VEXO_LOG_D(INPUT_TAG, "Ignored report %02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
        } else {
            VEXO_LOG_D(INPUT_TAG, "Ignored report of %u bytes", static_cast<unsigned>(size));
        }
        break;
    }
}

Input* input_alloc(void) {
    auto* input = new Input{};
    input->event_pubsub = vexo_pubsub_alloc();
    vexo_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);
    input->event_loop = vexo_event_loop_alloc();
    for (unsigned key = 0; key < InputKeyMAX; ++key) {
        InputPinState& pin = input->pin_states[key];
        pin.key = static_cast<InputKey>(key);
        pin.input = input;
        // The timer keeps the address of its pin state, which stays valid because the Input is on
        // the heap and does not move.
        pin.press_timer =
            vexo_event_loop_timer_alloc(input->event_loop, on_press_tick, VexoEventLoopTimerTypePeriodic, &pin);
    }
    vexo_event_loop_set_custom_event_callback(input->event_loop, on_custom_event, input);
    input->switch_pos = vexo_state_alloc(sizeof(uint8_t));
    const uint8_t unknown = InputSwitchPositionMAX;
    vexo_state_set(input->switch_pos, &unknown);
    // Created last, so whoever opens this record finds the loop, the timers and the switch state
    // in place.
    vexo_record_create(RECORD_INPUT, input);
    return input;
}

void input_run(Input* input) {
    vexo_event_loop_run(input->event_loop);
}

extern "C" {

int32_t input_srv(void* context) {
    (void)context;
    Input* input = input_alloc();
    auto* intercom = static_cast<Intercom*>(vexo_record_open(INTERCOM_RECORD));
    // Waits for the link's bring-up; the injection functions work meanwhile (their bits wait).
    intercom_channel_open(intercom, IntercomChannelIdInput, input_on_report, input);
    input_run(input);
    return 0;
}

void input_key_press(Input* input, InputKey key) {
    raise(input, key, 1u << key);
}

void input_key_release(Input* input, InputKey key) {
    raise(input, key, 1u << (key + INPUT_RELEASE_SHIFT));
}

void input_key_toggle(Input* input, InputKey key) {
    // Both bits go in one call, so the loop sees them in the same pass and publishes the whole
    // click.
    raise(input, key, (1u << key) | (1u << (key + INPUT_RELEASE_SHIFT)));
}

VexoState* input_get_switch_pos(Input* input) {
    vexo_check(input != nullptr);
    return input->switch_pos;
}

const char* input_get_key_name(InputKey key) {
    vexo_check(static_cast<unsigned>(key) < kKeyNames.size());
    return kKeyNames[key];
}

const char* input_get_type_name(InputType type) {
    vexo_check(static_cast<unsigned>(type) < kTypeNames.size());
    return kTypeNames[type];
}

} // extern "C"
