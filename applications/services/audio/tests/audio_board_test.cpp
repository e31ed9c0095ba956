// The audio service in one process with the board around it: files on the board's card through
// the storage service, the audio interface streaming into the board's amplifier model, and the
// sound checked in the amplifier's capture (amplifier.wav): the hold-off, the fades, the padded
// end, the amplifier's holders, the volume and its file, and the recovery after the thread fell
// a whole buffer behind.

#include "audio_private.h"

#include "board_card.h"
#include "board_control.h"
#include "board_ns4168.h"
#include "board_pump.h"
#include "board_wire.h"
#include "internal/gpio.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_clock.h"
#include "vexo_hal_dma.h"
#include "vexo_hal_resources.h"
#include "vexo_hal_sai.h"
#include "vexo_hal_sdmmc.h"

#include <storage_service_thread.h>

#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Samples = std::vector<int16_t>;

constexpr size_t kRate = 44100;
constexpr int16_t kSteady = 8000;
constexpr int16_t kOther = -12000;
constexpr size_t kFadeIn = 45;
constexpr size_t kFadeOut = 441;

// The sound the files hold: a constant, or a ramp whose values are all different.
Samples constant(size_t count, int16_t value) {
    return Samples(count, value);
}

Samples ramp(size_t count) {
    Samples samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(static_cast<int32_t>(i) - static_cast<int32_t>(count / 2));
    }
    return samples;
}

// The sound as runs of equal samples (start: value x count), for failure messages.
std::string describe(const Samples& sound) {
    std::string text;
    for (size_t start = 0, i = 1; i <= sound.size(); ++i) {
        if (i == sound.size() || sound[i] != sound[start]) {
            if (i - start > 5) {
                text += std::to_string(start) + ": " + std::to_string(sound[start]) + " x " + std::to_string(i - start) + "; ";
            }
            start = i;
        }
    }
    return text;
}

// What a sample becomes at a gain of `fade` / 4410.
int16_t at_gain(int16_t sample, int32_t fade) {
    return static_cast<int16_t>(std::lround(sample * (fade / 4410.0)));
}

class AudioBoardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (pump_ != nullptr) {
            return; // one board per process, for both suites
        }
        char pattern[] = "/tmp/audio_board_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("CI", "true", 1); // a crash exits rather than waiting for a debugger
        setenv(BOARD_WIRE_DIR_ENV, dir_.c_str(), 1);
        fs::create_directories(dir_ + "/card");
        vexo_record_init();
        vexo_hal_bus_init_early();
        vexo_hal_dma_init_early();
        vexo_hal_resources_init_early();
        vexo_hal_clock_init();
        vexo_hal::gpio::attach_to_wire();
        pump_ = new BoardPump;
        control_ = board_control_alloc();
        ASSERT_NE(board_card_alloc(pump_->model(), (dir_ + "/card").c_str()), nullptr);
        amplifier_ = board_ns4168_alloc(pump_->model(), control_, dir_.c_str());
        ASSERT_NE(amplifier_, nullptr);
        ASSERT_TRUE(pump_->start());
        vexo_hal_sdmmc_init(false);
        storage_service_thread_start();
        ASSERT_TRUE(vexo_hal_sai_init());

        fs::create_directories(ext("/sounds"));
        write_sound("/sounds/steady.snd", constant(kRate / 2, kSteady));
        write_sound("/sounds/long.snd", constant(kRate * 3, kSteady));
        write_sound("/sounds/other.snd", constant(kRate / 5, kOther));
        write_sound("/sounds/short.snd", constant(2500, kSteady)); // 5000 bytes
        write_sound("/sounds/ramp.snd", ramp(kRate));
        write_sound("/sounds/empty.snd", {});
    }

    void SetUp() override {
        // The amplifier writes a new capture when it is next switched on; until then, none.
        std::error_code ignored;
        fs::remove(dir_ + "/" BOARD_NS4168_CAPTURE, ignored);
        fs::create_directories(ext("/apps_data/audio"));
        std::ofstream(ext("/apps_data/audio/audio.json")) << R"({"volume": 1})";
    }

    void TearDown() override { stop_service(); }

    static std::string ext(const std::string& path) { return dir_ + "/card/ext" + path; }

    static void write_sound(const std::string& path, const Samples& samples) {
        std::ofstream out(ext(path), std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    }

    // The service in a thread of its own with the audio application id, as the services table
    // starts it; stopped and freed by stop_service.
    void start_service() {
        audio_ = nullptr;
        runtime_test::run_in_thread([&] {
            thread_ = vexo_thread_alloc_ex("AudioSrv", 16384, body, this);
            vexo_thread_set_appid(thread_, "audio");
            vexo_thread_start(thread_);
            return 0;
        });
        ASSERT_TRUE(runtime_test::wait_until([&] { return audio_.load() != nullptr; }));
    }

    void stop_service() {
        if (thread_ == nullptr) {
            return;
        }
        runtime_test::run_in_thread([&] {
            vexo_thread_signal(thread_, VexoSignalExit, nullptr);
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
            return 0;
        });
        thread_ = nullptr;
        EXPECT_TRUE(amplifier_comes_to([](const BoardNs4168State& s) { return !s.on; }));
    }

    static int32_t body(void* context) {
        auto* self = static_cast<AudioBoardTest*>(context);
        Audio* audio = audio_alloc();
        self->audio_ = audio;
        audio_run(audio);
        audio_free(audio);
        return 0;
    }

    Audio* audio() { return audio_.load(); }

    // Client calls come from threads of the system.
    template <typename Call>
    auto call(Call body) {
        using Result = decltype(body());
        if constexpr (std::is_void_v<Result>) {
            runtime_test::run_in_thread([&] {
                body();
                return 0;
            });
        } else {
            Result result{};
            runtime_test::run_in_thread([&] {
                result = body();
                return 0;
            });
            return result;
        }
    }

    void enable() {
        call([&] { audio_enable(audio()); });
    }
    void disable() {
        call([&] { audio_disable(audio()); });
    }
    bool play(const char* path) {
        return call([&] { return audio_play_file(audio(), path); });
    }

    static BoardNs4168State amplifier() {
        return pump_->with([](BoardModel*) {
            BoardNs4168State s{};
            board_ns4168_get_state(amplifier_, &s);
            return s;
        });
    }

    template <typename Holds>
    static bool amplifier_comes_to(Holds holds, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return pump_->wait_for([&] {
            BoardNs4168State s{};
            board_ns4168_get_state(amplifier_, &s);
            return holds(s);
        }, limit);
    }

    // Waits until the capture of this test holds more than `frames` samples.
    static bool heard(size_t frames) {
        return runtime_test::wait_until([&] { return captured().size() > frames; }, 10000);
    }

    // Waits until sound has arrived and then none for 300 ms: playback has ended.
    static bool wait_quiet() {
        if (!heard(0)) {
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        size_t frames = captured().size();
        auto since = Clock::now();
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const size_t now = captured().size();
            if (now != frames) {
                frames = now;
                since = Clock::now();
            } else if (Clock::now() - since > std::chrono::milliseconds(300)) {
                return true;
            }
        }
        return false;
    }

    // The amplifier's capture since it was last switched on.
    static Samples captured() {
        return pump_->with([](BoardModel*) {
            Samples samples;
            std::FILE* file = std::fopen((dir_ + "/" BOARD_NS4168_CAPTURE).c_str(), "rb");
            if (file == nullptr) {
                return samples;
            }
            uint8_t header[44];
            if (std::fread(header, 1, sizeof header, file) == sizeof header) {
                const uint32_t bytes = header[40] | header[41] << 8 | header[42] << 16 | uint32_t{header[43]} << 24;
                samples.resize(bytes / 2);
                samples.resize(std::fread(samples.data(), 2, samples.size(), file));
            }
            std::fclose(file);
            return samples;
        });
    }

    // Runs `scenario` (enable ... disable) and returns what the amplifier heard. A busy host can
    // starve the audio threads for longer than half a buffer; the interface then repeats old
    // samples, as a device that fell behind would, and the service logs it. Such a run does not
    // show what these tests look at, so the scenario runs again, at most three times in all.
    template <typename Scenario>
    Samples play_through(Scenario scenario) {
        for (int attempt = 1;; ++attempt) {
            LogCapture log;
            scenario();
            EXPECT_TRUE(amplifier_comes_to([](const BoardNs4168State& s) { return !s.on; }));
            const bool starved = log.contains("Possible SAI underrun");
            if (!starved || attempt == 3) {
                EXPECT_FALSE(starved) << "every attempt fell behind";
                return captured();
            }
            std::error_code ignored;
            fs::remove(dir_ + "/" BOARD_NS4168_CAPTURE, ignored);
        }
    }

    static double stored_volume() {
        std::ifstream stream(ext("/apps_data/audio/audio.json"));
        std::stringstream text;
        text << stream.rdbuf();
        cJSON* document = cJSON_Parse(text.str().c_str());
        const cJSON* volume = cJSON_GetObjectItemCaseSensitive(document, "volume");
        const double value = cJSON_IsNumber(volume) ? volume->valuedouble : -1.0;
        cJSON_Delete(document);
        return value;
    }

    // Checks a fade-in of `value` starting at `at`: the first sample silent, full after 45.
    static void expect_fade_in(const Samples& sound, size_t at, int16_t value) {
        ASSERT_GT(sound.size(), at + kFadeIn);
        for (size_t i = 0; i <= kFadeIn; ++i) {
            EXPECT_NEAR(sound[at + i], at_gain(value, std::min<int32_t>(static_cast<int32_t>(i) * 100, 4410)), 1)
                << "fade-in sample " << i;
        }
        EXPECT_EQ(sound[at + kFadeIn], value);
    }

    static inline std::string dir_;
    static inline BoardPump* pump_ = nullptr;
    static inline BoardControl* control_ = nullptr;
    static inline BoardNs4168* amplifier_ = nullptr;
    std::atomic<Audio*> audio_{nullptr};
    VexoThread* thread_ = nullptr;
};

TEST_F(AudioBoardTest, AFilePlayedRightAfterTheFirstEnableStartsAfterTheHoldOffWithAFadeIn) {
    start_service();
    const Samples sound = play_through([&] {
        const auto asked = Clock::now();
        enable();
        EXPECT_TRUE(play("/ext/sounds/steady.snd"));
        ASSERT_TRUE(heard(0));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        EXPECT_GE(waited.count(), 100);
        EXPECT_LT(waited.count(), 3000);
        EXPECT_EQ(amplifier().pulses, 4u);
        EXPECT_TRUE(wait_quiet());
        disable();
    });
    expect_fade_in(sound, 0, kSteady);
    ASSERT_GE(sound.size(), kRate / 2);
    for (size_t i = kFadeIn; i < kRate / 2; ++i) {
        ASSERT_EQ(sound[i], kSteady) << "sample " << i << " in " << describe(sound);
    }
}

TEST_F(AudioBoardTest, ASecondFileFadesTheFirstOutCompletelyBeforeItFadesIn) {
    start_service();
    const Samples sound = play_through([&] {
        enable();
        EXPECT_TRUE(play("/ext/sounds/long.snd"));
        ASSERT_TRUE(heard(kRate / 10));
        EXPECT_TRUE(play("/ext/sounds/other.snd"));
        EXPECT_TRUE(wait_quiet());
        disable();
    });
    size_t out = kFadeIn;
    while (out < sound.size() && sound[out] == kSteady) {
        ++out;
    }
    // The fade-out's first sample still has the full gain.
    --out;
    ASSERT_LT(out + kFadeOut, sound.size()) << "the first sound never faded: " << describe(sound);
    for (size_t i = 0; i < kFadeOut; ++i) {
        ASSERT_NEAR(sound[out + i], at_gain(kSteady, 4410 - 10 * static_cast<int32_t>(i)), 1)
            << "fade-out sample " << i << " in " << describe(sound);
    }
    size_t in = out + kFadeOut;
    while (in < sound.size() && sound[in] == 0) {
        ++in;
    }
    // The rest of the faded half is silent; the second sound starts with its silent first sample.
    EXPECT_GE(in - (out + kFadeOut), 2048 - kFadeOut);
    ASSERT_GT(in, 0u);
    expect_fade_in(sound, in - 1, kOther);
    for (size_t i = in - 1 + kFadeIn; i < in - 1 + kRate / 5; ++i) {
        ASSERT_EQ(sound[i], kOther) << "sample " << i << " in " << describe(sound);
    }
}

TEST_F(AudioBoardTest, AFileThatIsNotAWholeNumberOfHalvesEndsInAZeroPaddedHalf) {
    start_service();
    const Samples sound = play_through([&] {
        enable();
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // past the hold-off
        EXPECT_TRUE(play("/ext/sounds/short.snd"));
        EXPECT_TRUE(wait_quiet());
        disable();
    });
    ASSERT_GE(sound.size(), 4096u) << "the padded half was cut";
    expect_fade_in(sound, 0, kSteady);
    for (size_t i = kFadeIn; i < 2500; ++i) {
        ASSERT_EQ(sound[i], kSteady) << "sample " << i;
    }
    for (size_t i = 2500; i < sound.size(); ++i) {
        ASSERT_EQ(sound[i], 0) << "sample " << i;
    }
}

TEST_F(AudioBoardTest, StopDuringTheHoldOffDropsTheQueuedFile) {
    start_service();
    // The stop must reach the service within the 100 ms hold-off; a host busy enough to hold the
    // calling thread longer lets the file start, so such a run is tried again (three in all).
    bool heard_sound = true;
    for (int attempt = 0; attempt < 3 && heard_sound; ++attempt) {
        std::error_code ignored;
        fs::remove(dir_ + "/" BOARD_NS4168_CAPTURE, ignored);
        // One thread for all three: the hold-off starts with the enable.
        const bool queued = call([&] {
            audio_enable(audio());
            const bool result = audio_play_file(audio(), "/ext/sounds/steady.snd");
            audio_stop(audio());
            return result;
        });
        EXPECT_TRUE(queued);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        heard_sound = !captured().empty();
        EXPECT_TRUE(amplifier().on);
        disable();
        EXPECT_TRUE(amplifier_comes_to([](const BoardNs4168State& s) { return !s.on; }));
    }
    EXPECT_FALSE(heard_sound);
}

TEST_F(AudioBoardTest, TheAmplifierStaysOnWhileAnyHolderIsLeft) {
    start_service();
    enable();
    enable();
    disable();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(amplifier().on);
    disable();
    EXPECT_TRUE(amplifier_comes_to([](const BoardNs4168State& s) { return !s.on; }));
}

TEST_F(AudioBoardTest, AnUnreadableFileIsLoggedAndSkipped) {
    LogCapture log;
    start_service();
    enable();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const struct {
        const char* path;
        const char* line;
    } cases[] = {
        {"/ext/sounds/missing.snd", "Failed to open file: /ext/sounds/missing.snd"},
        {"/ext/sounds/empty.snd", "Failed to load file data: /ext/sounds/empty.snd"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(play(c.path)) << c.path;
        EXPECT_TRUE(log.contains(c.line)) << c.path;
    }
    // A good file still plays after them.
    EXPECT_TRUE(play("/ext/sounds/short.snd"));
    EXPECT_TRUE(wait_quiet());
    disable();
}

TEST_F(AudioBoardTest, AVolumeIsRoundedStoredPublishedAndHeard) {
    start_service();
    std::atomic<int> updates{0};
    VexoPubSubSubscription* subscription = call([&] {
        return vexo_pubsub_subscribe(audio_get_pubsub(audio()), [](const void* message, void* context) {
            if (static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) {
                ++*static_cast<std::atomic<int>*>(context);
            }
        }, &updates);
    });
    call([&] { audio_set_volume(audio(), 0.456f); });
    EXPECT_FLOAT_EQ(call([&] { return audio_get_volume(audio()); }), 0.46f);
    EXPECT_TRUE(runtime_test::wait_until([&] { return updates.load() == 1; }));
    EXPECT_FLOAT_EQ(static_cast<float>(stored_volume()), 0.46f);

    const Samples sound = play_through([&] {
        enable();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(play("/ext/sounds/short.snd"));
        EXPECT_TRUE(wait_quiet());
        disable();
    });
    ASSERT_GT(sound.size(), 1000u);
    EXPECT_EQ(sound[1000], std::lround(kSteady * 0.46f));
    call([&] { vexo_pubsub_unsubscribe(audio_get_pubsub(audio()), subscription); });
}

TEST_F(AudioBoardTest, AVolumeFileThatIsNotANumberFromZeroToOneLoadsAsOneAndIsRepaired) {
    const struct {
        const char* content;
        float volume;
        double stored;
    } cases[] = {
        {R"({"volume": 0.3})", 0.3f, 0.3},
        {R"({"volume": -0.5})", 1.0f, 1.0},
        {R"({"volume": 2})", 1.0f, 1.0},
        {R"({"volume": "loud"})", 1.0f, 1.0},
        {"not json", 1.0f, 1.0},
    };
    for (const auto& c : cases) {
        std::ofstream(ext("/apps_data/audio/audio.json")) << c.content;
        start_service();
        EXPECT_FLOAT_EQ(call([&] { return audio_get_volume(audio()); }), c.volume) << c.content;
        EXPECT_DOUBLE_EQ(stored_volume(), c.stored) << c.content;
        stop_service();
    }
}

TEST_F(AudioBoardTest, FallingAWholeBufferBehindLosesNoSampleOfTheFile) {
    start_service();
    std::atomic<bool> stall{false};
    VexoPubSubSubscription* subscription = call([&] {
        // Runs on the service thread: holding it there is what a thread that falls behind does.
        return vexo_pubsub_subscribe(audio_get_pubsub(audio()), [](const void*, void* context) {
            if (static_cast<std::atomic<bool>*>(context)->exchange(false)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }, &stall);
    });
    LogCapture log;
    enable();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(play("/ext/sounds/ramp.snd"));
    ASSERT_TRUE(heard(kRate / 5));
    stall = true;
    call([&] { audio_set_volume(audio(), 1.0f); });
    // Without a holder the amplifier goes off only once the file has been heard to its end; a
    // quiet spell in the capture could also be a starved board.
    disable();
    ASSERT_TRUE(amplifier_comes_to([](const BoardNs4168State& s) { return !s.on; }));
    EXPECT_TRUE(log.contains("Possible SAI underrun"));

    // Every sample after the fade-in is heard, in order; what the interface repeated meanwhile
    // are older values, which never match the next one expected.
    const Samples file = ramp(kRate);
    const Samples sound = captured();
    size_t next = kFadeIn;
    for (int16_t sample : sound) {
        if (next < file.size() && sample == file[next]) {
            ++next;
        }
    }
    EXPECT_EQ(next, file.size());
    call([&] { vexo_pubsub_unsubscribe(audio_get_pubsub(audio()), subscription); });
}

using AudioBoardDeathTest = AudioBoardTest;

TEST_F(AudioBoardDeathTest, PlayingOrReleasingWithoutAHolderStopsTheSystem) {
    EXPECT_DEATH(
        {
            start_service();
            play("/ext/sounds/steady.snd");
        },
        "Call audio_enable\\(\\) before audio_play_file\\(\\)");
    EXPECT_DEATH(
        {
            start_service();
            disable();
        },
        "without an audio_enable\\(\\) holder");
}

} // namespace
