// What the input test shows after a row of keys.

#include <input_test_model.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(InputTestModel, TextAfterKeys) {
    struct Case {
        std::vector<InputKey> keys;
        const char* text;
    };
    // Each row starts from a cleared model. Two Downs and an Up give -2 + 1 = -1, and Left and
    // Right show that keys without a meaning here change nothing.
    const Case cases[] = {
        {{}, "OK: 0   Start: 0\nEncoder: 0\nSwitch: --"},
        {{InputKeyOk, InputKeyOk, InputKeyStart}, "OK: 2   Start: 1\nEncoder: 0\nSwitch: --"},
        {{InputKeyDown, InputKeyDown, InputKeyUp}, "OK: 0   Start: 0\nEncoder: -1\nSwitch: --"},
        {{InputKeyApps}, "OK: 0   Start: 0\nEncoder: 0\nSwitch: InputKeyApps"},
        {{InputKeyKuvo, InputKeySettings}, "OK: 0   Start: 0\nEncoder: 0\nSwitch: InputKeySettings"},
        {{InputKeyLeft, InputKeyRight}, "OK: 0   Start: 0\nEncoder: 0\nSwitch: --"},
        // Back clears the counts and forgets the switch.
        {{InputKeyOk, InputKeyUp, InputKeyOff, InputKeyBack}, "OK: 0   Start: 0\nEncoder: 0\nSwitch: --"},
        {{InputKeyOff, InputKeyBack, InputKeyStart}, "OK: 0   Start: 1\nEncoder: 0\nSwitch: --"},
    };
    for (const Case& c : cases) {
        // Declared without values, so its fields are undefined until model_reset sets the counts
        // to 0 and the position to -1.
        input_test::InputTestAppModel model;
        input_test::model_reset(&model);
        for (InputKey key : c.keys) input_test::model_apply(&model, key);
        // model_text returns a std::string, so this compares characters, not pointers.
        EXPECT_EQ(input_test::model_text(model), c.text);
    }
}

} // namespace
