// The amplifier's sound on the host's audio device, at the blocks' own rate (SDL converts to
// whatever the device takes). The board's loop queues blocks; SDL's audio thread takes them.
// A board that receives sound faster than the device plays it (a firmware that ran ahead, a
// device that stalled) keeps at most kMaxQueuedMs waiting by dropping the oldest blocks, so what
// a person hears stays close to what the firmware plays now.

#include "board_window_sound.h"

#include "board_log.h"

#include <algorithm>
#include <cstring>

namespace board_window {

namespace {

constexpr uint32_t kMaxQueuedMs = 200;
// About 23 ms at 44.1 kHz: small enough to follow the firmware, large enough for a busy host.
constexpr Uint16 kDeviceFrames = 1024;

} // namespace

Speaker::Speaker(BoardNs4168* amplifier) : amplifier_(amplifier) {
    const BoardNs4168Speaker speaker{
        this,
        [](void* context, const int16_t* samples, size_t frames, uint32_t rate_millihertz) {
            static_cast<Speaker*>(context)->on_block(samples, frames, rate_millihertz);
        },
        [](void* context) { static_cast<Speaker*>(context)->on_off(); },
        [](const void* context, BoardNs4168SpeakerState* state) {
            static_cast<const Speaker*>(context)->get_state(state);
        },
    };
    board_ns4168_set_speaker(amplifier_, &speaker);
}

Speaker::~Speaker() {
    board_ns4168_set_speaker(amplifier_, nullptr);
    close();
}

void Speaker::on_block(const int16_t* samples, size_t frames, uint32_t rate_millihertz) {
    if (fresh_) {
        fresh_ = false;
        dropped_blocks_ = 0;
        dropped_frames_ = 0;
    }
    const uint32_t rate = (rate_millihertz + 500) / 1000;
    if (rate == 0 || frames == 0) {
        return;
    }
    if (device_ != 0 && rate != rate_) {
        close();
    }
    if (device_ == 0 && !failed_) {
        open(rate);
    }
    if (device_ == 0) {
        return;
    }
    SDL_LockAudioDevice(device_);
    queue_.emplace_back(samples, samples + frames);
    queued_frames_ += frames;
    const size_t limit = static_cast<size_t>(rate_) * kMaxQueuedMs / 1000;
    for (;;) {
        // The block the device has begun stays, and so does the newest.
        const size_t oldest = head_offset_ > 0 ? 1 : 0;
        if (queued_frames_ <= limit || oldest + 1 >= queue_.size()) {
            break;
        }
        ++dropped_blocks_;
        dropped_frames_ += queue_[oldest].size();
        queued_frames_ -= queue_[oldest].size();
        queue_.erase(queue_.begin() + static_cast<long>(oldest));
    }
    SDL_UnlockAudioDevice(device_);
}

void Speaker::on_off() {
    close();
    fresh_ = true;
}

void Speaker::get_state(BoardNs4168SpeakerState* state) const {
    size_t queued = 0;
    if (device_ != 0) {
        SDL_LockAudioDevice(device_);
        queued = queued_frames_;
        SDL_UnlockAudioDevice(device_);
    }
    *state = {device_ != 0, rate_ > 0 ? static_cast<uint32_t>(queued * 1000 / rate_) : 0, dropped_blocks_,
              dropped_frames_};
}

void Speaker::open(uint32_t rate) {
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(rate);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = kDeviceFrames;
    wanted.callback = fill;
    wanted.userdata = this;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device_ == 0) {
        // A host without a sound device (a virtual display) does not grow one while the board
        // runs: said once, and every later sound goes to the capture alone.
        failed_ = true;
        board_log("window: no sound device (%s); sounds go to the amplifier's capture only", SDL_GetError());
        return;
    }
    rate_ = rate;
    SDL_PauseAudioDevice(device_, 0);
}

void Speaker::close() {
    if (device_ == 0) {
        return;
    }
    // Closing waits for the audio thread, so the queue is the loop's alone afterwards.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    for (const std::vector<int16_t>& block : queue_) {
        ++dropped_blocks_;
        dropped_frames_ += block.size();
    }
    queue_.clear();
    queued_frames_ = 0;
    head_offset_ = 0;
}

void SDLCALL Speaker::fill(void* userdata, Uint8* stream, int length) {
    auto& s = *static_cast<Speaker*>(userdata);
    auto* out = reinterpret_cast<int16_t*>(stream);
    size_t wanted = static_cast<size_t>(length) / sizeof(int16_t);
    while (wanted > 0 && !s.queue_.empty()) {
        const std::vector<int16_t>& block = s.queue_.front();
        const size_t take = std::min(wanted, block.size() - s.head_offset_);
        std::memcpy(out, block.data() + s.head_offset_, take * sizeof(int16_t));
        out += take;
        wanted -= take;
        s.queued_frames_ -= take;
        s.head_offset_ += take;
        if (s.head_offset_ == block.size()) {
            s.queue_.pop_front();
            s.head_offset_ = 0;
        }
    }
    // Starved: silence until the firmware's next block.
    std::memset(out, 0, wanted * sizeof(int16_t));
}

} // namespace board_window
