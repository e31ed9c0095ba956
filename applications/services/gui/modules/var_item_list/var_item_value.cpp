// The value rules: steps on the grid of multiples of the step, the range check, the value text.

#include "var_item_list_private.h"

#include <cstdio>
#include <cstdlib>

// For 57 up by 5 the floor is 11, so the result is 12 * 5 = 60. For -3 the division gives 0 and is
// corrected to -1, so Up gives 0 and Down gives -5.
int32_t var_item_step_value(int32_t value, int32_t min, int32_t max, int32_t step, bool up) {
    // Floor division keeps the grid anchored at 0 for negative values too, and a negative step
    // moves the same way as its magnitude instead of turning the keys round.
    const int64_t magnitude = std::llabs(static_cast<int64_t>(step));
    if (magnitude == 0) {
        return value;
    }
    // Held in 64 bits so that a step past INT32_MAX or INT32_MIN can be clamped instead of
    // overflowing.
    const int64_t v = value;
    int64_t floor = v / magnitude;
    if (v % magnitude != 0 && v < 0) {
        floor -= 1;
    }
    int64_t next;
    if (up) {
        next = (floor + 1) * magnitude;
    } else {
        // On the grid the floor is the value itself, so a whole step has to be taken off.
        next = (v % magnitude == 0) ? v - magnitude : floor * magnitude;
    }
    // From 20 with step 10 and max 25, the next multiple 30 becomes 25.
    if (next > max) {
        next = max;
    }
    if (next < min) {
        next = min;
    }
    return static_cast<int32_t>(next);
}

bool var_item_range_is_valid(int32_t min, int32_t max, int32_t step, const char** error) {
    if (max < min) {
        *error = "Range error: min > max";
        return false;
    }
    // The width of a full int32_t range does not fit in 32 bits.
    const int64_t range = static_cast<int64_t>(max) - min;
    // Step 0 is handled apart because a remainder by zero is undefined.
    const bool divisible = step == -1 || (step == 0 ? range == 0 : range % step == 0);
    if (!divisible) {
        *error = "Step error: range must be evenly divisible";
        return false;
    }
    return true;
}

void var_item_value_text(const VarItemEditor* editor, char* out, size_t size) {
    const long value = editor->value;
    // Tested before the type, so the flags work for every kind of item.
    if ((editor->value == editor->min && (editor->flags & VarItemFlagMinIsInf) != 0)
        || (editor->value == editor->max && (editor->flags & VarItemFlagMaxIsInf) != 0)) {
        std::snprintf(out, size, "\xE2\x88\x9E");
        return;
    }
    switch (editor->type) {
    case VarItemTypeSpinbox:
        if (editor->suffix != nullptr) {
            std::snprintf(out, size, "%ld %s", value, editor->suffix);
        } else {
            std::snprintf(out, size, "%ld", value);
        }
        return;
    case VarItemTypeTimebox: {
        // 90 gives 1 and 30, shown as "1:30"; 0 has no hours and shows "0 m".
        const long hours = value / 60;
        const long minutes = value % 60;
        if (hours != 0 && minutes != 0) {
            std::snprintf(out, size, "%ld:%02ld", hours, minutes);
        } else if (hours != 0) {
            std::snprintf(out, size, "%ld h", hours);
        } else {
            std::snprintf(out, size, "%ld m", minutes);
        }
        return;
    }
    case VarItemTypeSelector: {
        // Relies on the value staying within 0..count - 1.
        const char* choice = editor->choices->text[editor->value];
        if (editor->suffix != nullptr) {
            std::snprintf(out, size, "%s %s", choice, editor->suffix);
        } else {
            std::snprintf(out, size, "%s", choice);
        }
        return;
    }
    case VarItemTypeSwitch:
        std::snprintf(out, size, "%s", editor->value != 0 ? "On" : "Off");
        return;
    default:
        out[0] = '\0';
        return;
    }
}

