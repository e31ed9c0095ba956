/*
 * Tracks what the status lights would show and reports it. Commands from the co-processor reach
 * on_command, which decodes them and updates one shared state value; a reset replaces that value
 * as a whole. The control command and the getter both work from a copy of it. Allocation must come
 * first, since it connects the two callbacks to the object.
 */
#include "coprocessor_status_lights.h"

#include "coprocessor_payloads.h"

#include "board_log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

namespace {

// Indexed by preset number, so the order must follow the numbering in the header: index 3 gives
// "rainbow_gradient".
constexpr std::array<const char*, coprocessor::kLightsPresetCount> kPresetNames = {
    "off", "static_color", "fade", "rainbow_gradient", "blink",
};

CoprocessorLights fresh() {
    // Zeroing already gives preset 0, no counts and no last command; only brightness starts
    // elsewhere.
    CoprocessorLights lights{};
    lights.brightness = coprocessor::kLightsBrightnessMax;
    return lights;
}

} // namespace

struct CoprocessorStatusLights {
    CoprocessorLights state = fresh();
};

namespace {

void on_command(void* context, uint8_t, const uint8_t* data, size_t size) {
    auto* lights = static_cast<CoprocessorStatusLights*>(context);
    const std::span<const uint8_t> payload(data, size);
    const auto command = coprocessor::decode_lights_command(payload);
    if (!command) {
        ++lights->state.malformed;
        // An empty payload has no id byte to read, so it is logged as id 0.
        board_log("coprocessor: status-lights command of %zu bytes refused (id %u)", size,
                  size > 0 ? data[0] : 0u);
        return;
    }
    CoprocessorLights& state = lights->state;
    // A new preset keeps the brightness, and a new brightness keeps the effect and colour. Every
    // id but run-preset lands in the else branch, so a third id let through by the decoder would
    // need its own case.
    if (command->id == coprocessor::kLightsRunPreset) {
        state.preset = command->preset;
        state.red = command->red;
        state.green = command->green;
        state.blue = command->blue;
        state.alpha = command->alpha;
    } else {
        state.brightness = command->brightness;
    }
    ++state.commands;
    state.has_last = true;
    // The copy has no bound of its own: it relies on the decoder having refused sizes other than
    // the 6 bytes of last.
    std::copy(payload.begin(), payload.end(), state.last);
}

void on_reset(void* context) {
    static_cast<CoprocessorStatusLights*>(context)->state = fresh();
}

bool command_state(const cJSON*, cJSON* reply, void* context) {
    const CoprocessorLights state = coprocessor_status_lights_get(static_cast<CoprocessorStatusLights*>(context));
    cJSON_AddStringToObject(reply, "preset", coprocessor_status_lights_preset_name(state.preset));
    cJSON_AddNumberToObject(reply, "red", state.red);
    cJSON_AddNumberToObject(reply, "green", state.green);
    cJSON_AddNumberToObject(reply, "blue", state.blue);
    cJSON_AddNumberToObject(reply, "alpha", state.alpha);
    cJSON_AddNumberToObject(reply, "brightness", state.brightness);
    cJSON_AddNumberToObject(reply, "commands", state.commands);
    cJSON_AddNumberToObject(reply, "malformed", state.malformed);
    if (state.has_last) {
        // Two digits for each byte and a terminator: 2 * 6 + 1 = 13. Each snprintf also writes a
        // terminator, which the next byte's digits overwrite; the last one stays at index 12.
        char hex[2 * sizeof state.last + 1];
        for (size_t i = 0; i < sizeof state.last; ++i) {
            std::snprintf(hex + 2 * i, 3, "%02X", state.last[i]);
        }
        cJSON_AddStringToObject(reply, "last_command", hex);
    } else {
        cJSON_AddNullToObject(reply, "last_command");
    }
    return true;
}

} // namespace

extern "C" {

CoprocessorStatusLights* coprocessor_status_lights_alloc(Coprocessor* coprocessor) {
    auto* lights = new CoprocessorStatusLights();
    coprocessor_set_receiver(coprocessor, coprocessor::kStatusLightsChannel, on_command, lights);
    const CoprocessorListener listener{lights, on_reset, nullptr};
    coprocessor_add_listener(coprocessor, &listener);
    return lights;
}

void coprocessor_status_lights_free(CoprocessorStatusLights* lights) {
    delete lights;
}

bool coprocessor_status_lights_add_commands(CoprocessorStatusLights* lights, BoardControl* control) {
    const BoardControlCommand state{"status_lights", "",
                                    "the status lights: effect, colour, brightness and the last command (hex)",
                                    command_state, lights};
    return board_control_add_command(control, &state);
}

CoprocessorLights coprocessor_status_lights_get(const CoprocessorStatusLights* lights) {
    return lights->state;
}

const char* coprocessor_status_lights_preset_name(uint8_t preset) {
    return preset < kPresetNames.size() ? kPresetNames[preset] : nullptr;
}

} // extern "C"
