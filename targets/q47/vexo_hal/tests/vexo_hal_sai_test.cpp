// The audio interface and the amplifier against the board's amplifier model, in one process over
// the board wire: the wake-up's pulses, the rate at which the board receives what the interface
// plays, the order of the half-buffer events and the samples that reach the capture.

#include "vexo_hal_sai.h"

#include "vexo_hal_bus.h"
#include "vexo_hal_clock.h"
#include "vexo_hal_dma.h"
#include "vexo_hal_resources.h"

#include "board_control.h"
#include "board_ns4168.h"
#include "board_pump.h"
#include "hal_test_environment.h"
#include "internal/gpio.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

// 160 MHz / (14 x 256): the rate the divider gives for 44,100 Hz.
constexpr double kFrameRate = 160e6 / (14.0 * 256.0);
constexpr uint32_t kDepth = 512;

struct Events {
    std::atomic<uint32_t> count{0};
    std::atomic<uint32_t> out_of_turn{0};
};

void on_event(VexoHalSaiEvent event, void* context) {
    auto& events = *static_cast<Events*>(context);
    const uint32_t index = events.count.fetch_add(1);
    const VexoHalSaiEvent expected = index % 2 == 0 ? VexoHalSaiEventHalfTransfer : VexoHalSaiEventTransferComplete;
    if (event != expected) {
        events.out_of_turn.fetch_add(1);
    }
}

int16_t pattern(uint32_t i) {
    return static_cast<int16_t>(static_cast<int32_t>(i) * 61 - 15000);
}

std::vector<int16_t> read_wav(const std::string& path, uint32_t* rate) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return {};
    }
    uint8_t header[44];
    std::vector<int16_t> samples;
    if (std::fread(header, 1, sizeof header, file) == sizeof header) {
        *rate = header[24] | header[25] << 8 | header[26] << 16 | static_cast<uint32_t>(header[27]) << 24;
        const uint32_t bytes = header[40] | header[41] << 8 | header[42] << 16 | static_cast<uint32_t>(header[43]) << 24;
        samples.resize(bytes / 2);
        samples.resize(std::fread(samples.data(), 2, samples.size(), file));
    }
    std::fclose(file);
    return samples;
}

TEST(SaiTest, PlaysTheBufferAtTheDividersRateInAlternatingHalves) {
    vexo_hal_bus_init_early();
    vexo_hal_dma_init_early();
    vexo_hal_resources_init_early();
    vexo_hal_clock_init();
    vexo_hal::gpio::attach_to_wire();
    char dir_template[] = "/tmp/sai_test_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    // Lives as long as the process: the firmware's wire stays connected to it.
    static BoardPump* const board = new BoardPump;
    BoardPump& pump = *board;
    static BoardControl* const control = board_control_alloc();
    static BoardNs4168* const amplifier = board_ns4168_alloc(pump.model(), control, dir.c_str());
    ASSERT_NE(amplifier, nullptr);
    ASSERT_TRUE(pump.start());
    const auto state = [&] {
        BoardNs4168State s{};
        pump.with([&](BoardModel*) {
            board_ns4168_get_state(amplifier, &s);
            return 0;
        });
        return s;
    };
    // Waits until the amplifier's state satisfies `holds`.
    const auto comes_to = [&](auto holds, std::chrono::seconds limit = std::chrono::seconds(10)) {
        return pump.wait_for([&] {
            BoardNs4168State s{};
            board_ns4168_get_state(amplifier, &s);
            return holds(s);
        }, limit);
    };

    ASSERT_TRUE(vexo_hal_sai_init());
    std::array<int16_t, kDepth> buffer{};
    for (uint32_t i = 0; i < kDepth; ++i) {
        buffer[i] = pattern(i);
    }
    Events events;
    vexo_hal_sai_set_buffer(buffer.data(), kDepth);
    vexo_hal_sai_set_callback(on_event, &events);

    vexo_hal_sai_enable_amplifier();
    ASSERT_TRUE(comes_to([](const BoardNs4168State& s) { return s.on; }));
    EXPECT_EQ(state().pulses, 4u) << "the 65 Hz corner";
    const std::string reply = pump.control(control, R"({"cmd":"amplifier"})");
    EXPECT_NE(reply.find(R"("on":true,"pulses":4)"), std::string::npos) << reply;

    // The rate as the board measures it: frames that arrived after the first block against the
    // board's time between the first and the last, over at least five seconds.
    vexo_hal_sai_start();
    ASSERT_TRUE(comes_to([](const BoardNs4168State& s) { return s.seconds >= 5.0; }, std::chrono::seconds(60)));
    vexo_hal_sai_stop();
    const BoardNs4168State played = state();
    const double rate = static_cast<double>(played.frames_timed) / played.seconds;
    RecordProperty("measured_rate_hz", std::to_string(rate));
    EXPECT_NEAR(rate, kFrameRate, kFrameRate * 0.01);
    EXPECT_EQ(played.rate_millihertz, 44642857u);

    const uint32_t after_stop = events.count.load();
    EXPECT_GE(after_stop, 2u * 5 * 44642 / kDepth) << "an event per half of 256 frames";
    EXPECT_EQ(events.out_of_turn.load(), 0u) << "half, complete, half, ...";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events.count.load(), after_stop) << "nothing after the stop";

    // The capture holds the buffer over and over, from its first sample: 1024 bytes a turn.
    uint32_t wav_rate = 0;
    const std::vector<int16_t> captured = read_wav(dir + "/" BOARD_NS4168_CAPTURE, &wav_rate);
    EXPECT_EQ(wav_rate, 44643u);
    ASSERT_GE(captured.size(), played.frames);
    for (size_t i = 0; i < captured.size(); ++i) {
        ASSERT_EQ(captured[i], pattern(i % kDepth)) << "sample " << i;
    }

    vexo_hal_sai_disable_amplifier();
    ASSERT_TRUE(comes_to([](const BoardNs4168State& s) { return !s.on; }));
}

} // namespace
