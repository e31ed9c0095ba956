// The window's speaker on SDL's disk audio driver, fed on a socketpair as the firmware feeds the
// amplifier: every captured block is either played whole, in order, or counted as dropped in
// the "amplifier" reply; sound arriving faster than it plays keeps at most 200 ms waiting.

#include "board_window.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kPortH = 7, kEnablePin = 3;
constexpr size_t kBlockFrames = 2048;
constexpr uint32_t kRateMillihertz = 44100000;

// Block k: its number in the high byte, nothing zero, so silence the device adds between
// blocks can be told apart.
std::vector<int16_t> block(int k) {
    std::vector<int16_t> samples(kBlockFrames);
    for (size_t i = 0; i < kBlockFrames; ++i) {
        samples[i] = static_cast<int16_t>((k + 1) * 256 + static_cast<int>(i % 200) + 1);
    }
    return samples;
}

std::vector<int16_t> read_samples(const std::string& path, size_t skip_bytes) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    for (size_t i = skip_bytes; i + 1 < bytes.size(); i += 2) {
        samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    return samples;
}

class WindowSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
        live_ = dir_ + "/live.raw";
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", live_.c_str(), 1);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        model_ = board_model_alloc();
        board_model_attach(model_, fds_[0]);
        control_ = board_control_alloc();
        amplifier_ = board_ns4168_alloc(model_, control_, dir_.c_str());
        front_ = board_led_chain_alloc(model_, control_, dir_.c_str());
        oled_ = board_ssd1320_alloc(model_, control_, dir_.c_str());
        BoardWindowOptions options{};
        options.model = model_;
        options.control = control_;
        options.board_dir = dir_.c_str();
        options.front = front_;
        options.oled = oled_;
        options.amplifier = amplifier_;
        options.show = true;
        window_ = board_window_alloc(&options);
        ASSERT_TRUE(board_window_is_shown(window_));
    }
    void TearDown() override {
        board_window_free(window_);
        board_ns4168_free(amplifier_);
        board_led_chain_free(front_);
        board_ssd1320_free(oled_);
        board_control_free(control_);
        board_model_free(model_);
        close(fds_[0]);
        close(fds_[1]);
    }

    void deliver(const uint8_t* bytes, size_t size) {
        ASSERT_EQ(write(fds_[1], bytes, size), static_cast<ssize_t>(size));
        pollfd p{fds_[0], POLLIN, 0};
        while (poll(&p, 1, 0) == 1) {
            ASSERT_TRUE(board_model_on_readable(model_));
        }
    }
    void enable(bool high) {
        uint8_t out[16];
        const BoardWirePinLevel level{kEnablePin, static_cast<uint8_t>(high ? BoardWireDriveHigh : BoardWireDriveLow),
                                      BoardWirePullNone, 0};
        deliver(out, board_wire_encode_pin_level(out, sizeof out, kPortH, &level));
    }
    void play(int k) {
        std::vector<uint8_t> out(BOARD_WIRE_MAX_ENVELOPE);
        const std::vector<int16_t> samples = block(k);
        deliver(out.data(), board_wire_encode_audio_block(out.data(), out.size(), 0, kRateMillihertz, 1,
                                                          samples.data(), samples.size()));
    }
    cJSON* amplifier_reply() {
        const std::string line = R"({"cmd":"amplifier"})";
        char* text = board_control_handle_line(control_, line.data(), line.size());
        cJSON* reply = cJSON_Parse(text);
        std::free(text);
        return reply;
    }
    double speaker_field(const char* name) {
        cJSON* reply = amplifier_reply();
        const double value = cJSON_GetNumberValue(
            cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(reply, "speaker"), name));
        cJSON_Delete(reply);
        return value;
    }

    // A folder of its own: other tests capture into the shared one.
    std::string dir_ = ::testing::TempDir() + "window_sound_" + std::to_string(getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string live_;
    int fds_[2] = {-1, -1};
    BoardModel* model_ = nullptr;
    BoardControl* control_ = nullptr;
    BoardNs4168* amplifier_ = nullptr;
    BoardLedChain* front_ = nullptr;
    BoardSsd1320* oled_ = nullptr;
    BoardWindow* window_ = nullptr;
};

TEST_F(WindowSoundTest, EveryBlockIsPlayedWholeOrCountedAsDropped) {
    // A burst of two pulses sets the amplifier's mode; the first block switches it on.
    for (int pulse = 0; pulse < 2; ++pulse) {
        enable(true);
        enable(false);
    }
    enable(true);
    constexpr int kBlocks = 14;
    // Three blocks (139 ms) fit under the bound; eleven more at once (a firmware that ran ahead)
    // push the oldest waiting ones out.
    for (int k = 0; k < 3; ++k) {
        play(k);
    }
    EXPECT_EQ(speaker_field("dropped_blocks"), 0);
    for (int k = 3; k < kBlocks; ++k) {
        play(k);
        EXPECT_LE(speaker_field("queued_ms"), 200) << "after block " << k;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (speaker_field("queued_ms") > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(speaker_field("queued_ms"), 0) << "the device never took the queue";
    cJSON* on = amplifier_reply();
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(on, "speaker"), "playing")));
    cJSON_Delete(on);
    enable(false);

    cJSON* reply = amplifier_reply();
    const cJSON* speaker = cJSON_GetObjectItemCaseSensitive(reply, "speaker");
    EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(speaker, "playing"))) << "off: the device is closed";
    const auto dropped = static_cast<int>(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(speaker, "dropped_blocks")));
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(speaker, "dropped_frames")),
              dropped * static_cast<double>(kBlockFrames));
    cJSON_Delete(reply);
    EXPECT_GT(dropped, 0) << "eleven blocks at once exceed 200 ms";

    // The capture keeps every block, unchanged by the speaker.
    const std::vector<int16_t> captured = read_samples(dir_ + "/" BOARD_NS4168_CAPTURE, 44);
    ASSERT_EQ(captured.size(), kBlocks * kBlockFrames);
    // What the device wrote, without the silence it played while it waited for blocks.
    std::vector<int16_t> played;
    for (int16_t s : read_samples(live_, 0)) {
        if (s != 0) {
            played.push_back(s);
        }
    }
    size_t at = 0;
    int skipped = 0;
    for (int k = 0; k < kBlocks; ++k) {
        const auto first = captured.begin() + static_cast<long>(k * kBlockFrames);
        if (played.size() - at >= kBlockFrames && std::equal(first, first + kBlockFrames, played.begin() + static_cast<long>(at))) {
            at += kBlockFrames;
        } else {
            ++skipped;
        }
    }
    EXPECT_EQ(at, played.size()) << "the device wrote something that is not a whole captured block in order";
    EXPECT_EQ(skipped, dropped);
}

// A host without a sound device (a virtual display) is said once, however many sounds follow,
// and the capture still gets each of them.
TEST_F(WindowSoundTest, NoSoundDeviceIsSaidOnceAndTheCaptureKeepsEverySound) {
    const std::string unwritable = dir_ + "/missing/live.raw";
    setenv("SDL_DISKAUDIOFILE", unwritable.c_str(), 1);
    ::testing::internal::CaptureStderr();
    constexpr int kSounds = 3;
    for (int k = 0; k < kSounds; ++k) {
        for (int pulse = 0; pulse < 2; ++pulse) {
            enable(true);
            enable(false);
        }
        enable(true);
        play(k);
        enable(false);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = said.find("window: no sound device"); at != std::string::npos;
         at = said.find("window: no sound device", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << said;
    // The capture holds the last power-on's sound.
    EXPECT_EQ(read_samples(dir_ + "/" BOARD_NS4168_CAPTURE, 44), block(kSounds - 1));
}

} // namespace
