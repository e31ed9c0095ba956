#pragma once

/*
 * A first-order low-pass filter for noisy readings (light level, battery voltage). The caller
 * keeps the previous output; there is no filter object.
 *
 * Pure function; any thread or interrupt context.
 */

#ifdef __cplusplus
extern "C" {
#endif

/** alpha × prev_output + (1 − alpha) × input: alpha 0 follows the input, alpha 1 holds the
 * previous output. */
float dsp_low_pass(float input, float prev_output, float alpha);

#ifdef __cplusplus
}
#endif
