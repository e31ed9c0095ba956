/*
 * Turns key presses into a small count structure and that structure into display text, without
 * touching the display or a thread. model_reset must run first; model_apply then takes one key at
 * a time, and model_text only reads.
 */
#include "input_test_model.h"

#include <cstdio>

namespace input_test {

void model_reset(InputTestAppModel* model) {
    *model = InputTestAppModel{0, 0, 0, -1};
}

void model_apply(InputTestAppModel* model, InputKey key) {
    switch (key) {
    case InputKeyUp:
        model->encoder++;
        break;
    case InputKeyDown:
        model->encoder--;
        break;
    case InputKeyOk:
        model->ok++;
        break;
    case InputKeyStart:
        model->start++;
        break;
    case InputKeyBack:
        model_reset(model);
        break;
    case InputKeyKuvo:
    case InputKeyCustom:
    case InputKeyOff:
    case InputKeyApps:
    case InputKeySettings:
        // The key's value is stored as a number and cast back in model_text, where a negative
        // value means no position yet.
        model->switch_pos = key;
        break;
    default:
        break;
    }
}

std::string model_text(const InputTestAppModel& model) {
    const char* position = model.switch_pos < 0 ? "--" : input_get_key_name(static_cast<InputKey>(model.switch_pos));
    char text[96];
    std::snprintf(text, sizeof(text), "OK: %lu   Start: %lu\nEncoder: %ld\nSwitch: %s",
                  static_cast<unsigned long>(model.ok), static_cast<unsigned long>(model.start),
                  static_cast<long>(model.encoder), position);
    return text;
}

} // namespace input_test
