#pragma once

// The window's speaker: the amplifier's blocks on an SDL audio device (see the .cpp for the
// queue's bound). Lives on the board's loop thread; only `fill` runs on SDL's audio thread,
// under the device's lock.

#include "board_ns4168.h"

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace board_window {

class Speaker {
public:
    // Puts itself on `amplifier` as its speaker. SDL's audio must be initialised.
    explicit Speaker(BoardNs4168* amplifier);
    ~Speaker();
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

private:
    void on_block(const int16_t* samples, size_t frames, uint32_t rate_millihertz);
    void on_off();
    void get_state(BoardNs4168SpeakerState* state) const;
    void open(uint32_t rate);
    void close();
    static void SDLCALL fill(void* userdata, Uint8* stream, int length);

    BoardNs4168* amplifier_;
    SDL_AudioDeviceID device_ = 0;
    uint32_t rate_ = 0;
    bool failed_ = false; // no device to open: said once, not tried again while the board runs
    bool fresh_ = true;   // the next block starts a new power-on: the counts start over
    uint64_t dropped_blocks_ = 0;
    uint64_t dropped_frames_ = 0;
    // Guarded by the device's lock while it is open.
    std::deque<std::vector<int16_t>> queue_;
    size_t head_offset_ = 0; // frames of the front block already played
    size_t queued_frames_ = 0;
};

} // namespace board_window
