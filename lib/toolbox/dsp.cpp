/*
 * Smooths readings by weighted average, without state.
 */
#include "dsp.h"

float dsp_low_pass(float input, float prev_output, float alpha) {
    // Alpha 0.75, previous 8, input 4: 6 + 1 = 7.
    return alpha * prev_output + (1.0f - alpha) * input;
}
