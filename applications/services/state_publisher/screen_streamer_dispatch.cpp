// Which outputs get a frame, and when the next one is due.

#include "screen_streamer_private.h"

#include <algorithm>

// Compares a sampled frame's hash with what each enabled output last sent, weighs the time since
// that output's timestamp, and returns the outputs to serve as bits along with the shortest wait
// among the enabled ones, keeping its memory between calls in the outputs themselves.
ScreenStreamerDispatch screen_streamer_dispatch(
    ScreenStreamerOutputs& outputs, bool frame_taken, uint32_t hash, uint32_t now) {
    ScreenStreamerDispatch result{0, kScreenStreamerNever};
    for(size_t index = 0; index < outputs.size(); index++) {
        ScreenStreamerOutput& output = outputs[index];
        if(!output.is_valid) continue;
        // Unsigned subtraction survives the wrap of the tick: 0x10 - 0xFFFFFFF0 gives 32 ms.
        const bool interval_passed = now - output.last_frame_timestamp_ms >= output.frame_interval_ms;
        if(frame_taken) {
            if(hash != output.last_hash) {
                if(interval_passed || output.last_frame_skipped) {
                    result.stream_flags |= static_cast<uint8_t>(1u << index);
                    output.last_frame_skipped = false;
                    output.last_hash = hash;
                    output.last_frame_timestamp_ms = now;
                }
            } else if(interval_passed) {
                // Nothing new to send: the next change need not wait for a whole interval.
                output.last_frame_skipped = true;
                output.last_frame_timestamp_ms = now;
            }
        }
        const uint32_t elapsed = now - output.last_frame_timestamp_ms;
        // An interval of 100 with 40 elapsed leaves 60; an overdue output gives 0, never a wrapped
        // difference.
        const uint32_t wait = elapsed >= output.frame_interval_ms ? 0 : output.frame_interval_ms - elapsed;
        result.wait_ms = std::min(result.wait_ms, wait);
    }
    return result;
}
