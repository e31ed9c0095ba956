#include "board_ns4168.h"

#include "board_log.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kEnablePort = 7, kEnablePin = 3; // PH3
// The burst's pulses are microseconds apart; a pin that stayed high this long after a rising edge
// had finished its burst. Far above the pulses' width, because on a busy host either end may stall
// for milliseconds in the middle of a burst, and a stalled pulse taken for a shutdown loses the
// count. Sound latches the mode long before this (the firmware plays 10 ms after the burst).
constexpr auto kLatchAfter = std::chrono::milliseconds(50);

// A WAV file whose sizes are rewritten after every block, so it is valid whenever it is read.
class WavCapture {
public:
    ~WavCapture() { close(); }

    void open(const std::string& path) {
        close();
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            board_log("amplifier: cannot write %s", path.c_str());
        }
        frames_ = 0;
        rate_ = 0;
    }

    void close() {
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }

    void append(const BoardWireAudioBlock& block) {
        if (file_ == nullptr) {
            return;
        }
        if (rate_ == 0) {
            rate_ = (block.rate_millihertz + 500) / 1000;
            write_header();
        }
        for (size_t i = 0; i < block.frames; ++i) {
            // Mono capture: the first channel of each frame.
            const int16_t sample = board_wire_audio_sample(&block, i * block.channels);
            const uint8_t bytes[2] = {static_cast<uint8_t>(sample & 0xFF), static_cast<uint8_t>((sample >> 8) & 0xFF)};
            std::fwrite(bytes, 1, 2, file_);
        }
        frames_ += block.frames;
        write_header();
        std::fflush(file_);
    }

private:
    static void put32(uint8_t* at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            at[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }

    void write_header() {
        uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};
        const auto data_bytes = static_cast<uint32_t>(frames_ * 2);
        put32(header + 4, 36 + data_bytes);
        put32(header + 24, rate_);
        put32(header + 28, rate_ * 2);
        put32(header + 40, data_bytes);
        std::fseek(file_, 0, SEEK_SET);
        std::fwrite(header, 1, sizeof header, file_);
        std::fseek(file_, 0, SEEK_END);
    }

    std::FILE* file_ = nullptr;
    uint64_t frames_ = 0;
    uint32_t rate_ = 0;
};

} // namespace

struct BoardNs4168 {
    std::string capture_path;
    bool level = false;
    bool on = false;
    uint32_t pulses = 0;
    Clock::time_point last_rise{};
    uint64_t frames = 0;
    uint64_t frames_timed = 0;
    Clock::time_point first_block{};
    Clock::time_point last_block{};
    uint32_t rate_millihertz = 0;
    WavCapture capture;
    BoardNs4168Speaker speaker{};
    std::vector<int16_t> mono; // one block's captured channel, for the speaker
};

namespace {

void switch_on(BoardNs4168& a) {
    a.on = true;
    a.frames = 0;
    a.frames_timed = 0;
    board_log("amplifier: on after %u pulses", a.pulses);
    if (!a.capture_path.empty()) {
        a.capture.open(a.capture_path);
    }
}

void switch_off(BoardNs4168& a) {
    if (a.on) {
        board_log("amplifier: off");
        if (a.speaker.on_off != nullptr) {
            a.speaker.on_off(a.speaker.context);
        }
    }
    a.on = false;
    a.pulses = 0;
    a.capture.close();
}

void on_pin(void* context, BoardModel*, uint8_t port, uint8_t pin, bool level) {
    auto& a = *static_cast<BoardNs4168*>(context);
    if (port != kEnablePort || pin != kEnablePin || level == a.level) {
        return;
    }
    a.level = level;
    if (level) {
        if (!a.on) {
            ++a.pulses;
            a.last_rise = Clock::now();
        }
    } else if (a.on || Clock::now() - a.last_rise >= kLatchAfter) {
        // Low after a latched mode (or after a long high that never latched): shut down.
        switch_off(a);
    }
}

// Whether the pin has stayed high long enough after its burst for the amplifier to have started,
// for reports only: a busy host may stall between two pulses of a burst, so the count is settled
// by the sound that follows it (or by the pin going low again), never by this board's clock.
bool started(const BoardNs4168& a) {
    return a.on || (a.level && a.pulses > 0 && Clock::now() - a.last_rise >= kLatchAfter);
}

void on_envelope(void* context, BoardModel*, const BoardWireEnvelope* envelope) {
    auto& a = *static_cast<BoardNs4168*>(context);
    BoardWireAudioBlock block{};
    if (!board_wire_decode_audio_block(envelope, &block)) {
        return;
    }
    // Sound that follows the burst means the amplifier has settled, however late this board's
    // clock noticed.
    if (!a.on && a.level && a.pulses > 0) {
        switch_on(a);
    }
    if (!a.on) {
        return;
    }
    const auto now = Clock::now();
    if (a.frames == 0) {
        a.first_block = now;
    } else {
        a.frames_timed += block.frames;
    }
    a.last_block = now;
    a.frames += block.frames;
    a.rate_millihertz = block.rate_millihertz;
    a.capture.append(block);
    if (a.speaker.on_block != nullptr) {
        a.mono.resize(block.frames);
        for (size_t i = 0; i < block.frames; ++i) {
            a.mono[i] = board_wire_audio_sample(&block, i * block.channels);
        }
        a.speaker.on_block(a.speaker.context, a.mono.data(), block.frames, block.rate_millihertz);
    }
}

bool amplifier_command(const cJSON*, cJSON* reply, void* context) {
    auto& a = *static_cast<BoardNs4168*>(context);
    BoardNs4168State state{};
    board_ns4168_get_state(&a, &state);
    cJSON_AddBoolToObject(reply, "on", state.on);
    cJSON_AddNumberToObject(reply, "pulses", state.pulses);
    cJSON_AddNumberToObject(reply, "frames", static_cast<double>(state.frames));
    cJSON_AddNumberToObject(reply, "declared_rate_hz", state.rate_millihertz / 1000.0);
    cJSON_AddNumberToObject(reply, "measured_rate_hz", state.seconds > 0 ? state.frames_timed / state.seconds : 0.0);
    cJSON_AddStringToObject(reply, "capture", a.capture_path.c_str());
    if (a.speaker.get_state != nullptr) {
        BoardNs4168SpeakerState speaker{};
        a.speaker.get_state(a.speaker.context, &speaker);
        cJSON* live = cJSON_AddObjectToObject(reply, "speaker");
        cJSON_AddBoolToObject(live, "playing", speaker.playing);
        cJSON_AddNumberToObject(live, "queued_ms", speaker.queued_ms);
        cJSON_AddNumberToObject(live, "dropped_blocks", static_cast<double>(speaker.dropped_blocks));
        cJSON_AddNumberToObject(live, "dropped_frames", static_cast<double>(speaker.dropped_frames));
    }
    return true;
}

} // namespace

extern "C" {

BoardNs4168* board_ns4168_alloc(BoardModel* model, BoardControl* control, const char* board_dir) {
    auto* a = new BoardNs4168;
    if (board_dir != nullptr) {
        a->capture_path = std::string(board_dir) + "/" BOARD_NS4168_CAPTURE;
    }
    const BoardModelDevice device{"ns4168", a, on_envelope, nullptr, on_pin, nullptr, nullptr, nullptr};
    const uint8_t kinds[] = {BoardWireKindAudioBlock};
    if (!board_model_add_device(model, &device, kinds, 1)) {
        delete a;
        return nullptr;
    }
    if (control != nullptr) {
        const BoardControlCommand row{"amplifier", "", "the amplifier's state, its mode pulses and the sound it received",
                                      amplifier_command, a};
        board_control_add_command(control, &row);
    }
    return a;
}

void board_ns4168_free(BoardNs4168* amplifier) {
    delete amplifier;
}

void board_ns4168_set_speaker(BoardNs4168* amplifier, const BoardNs4168Speaker* speaker) {
    amplifier->speaker = speaker != nullptr ? *speaker : BoardNs4168Speaker{};
}

void board_ns4168_get_state(const BoardNs4168* amplifier, BoardNs4168State* state) {
    const BoardNs4168& a = *amplifier;
    *state = {started(a), a.pulses, a.frames, a.frames_timed,
              std::chrono::duration<double>(a.last_block - a.first_block).count(), a.rate_millihertz};
}

} // extern "C"
