#pragma once

// What the input test counts, and the text it shows for it.

#include <input.h>

#include <cstdint>
#include <string>

namespace input_test {

struct InputTestAppModel {
    uint32_t ok;
    uint32_t start;
    int32_t encoder;
    // The last switch key seen, -1 for none.
    int32_t switch_pos;
};

// Counts: Up and Down are the encoder's steps, Back clears, the switch keys set the position.
void model_reset(InputTestAppModel* model);
void model_apply(InputTestAppModel* model, InputKey key);
std::string model_text(const InputTestAppModel& model);

} // namespace input_test
