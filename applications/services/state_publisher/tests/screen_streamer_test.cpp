// The streamer's rounds on a clock the test sets: who gets which frame when, and how frames are
// packed and compressed. The thread's waits are replaced by moving the clock to the next due
// time, so every case is exact to the millisecond, also across the tick's wrap.

#include "runtime_fixture.h"
#include "screen_streamer_private.h"
#include "test_gui.h"

#include <core/check.h>
#include <toolbox/rle.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

// Checks a screen streamer without its thread, by calling its rounds directly and recording what
// its callback receives. The simulation merges a list of timed steps with the wait each round
// returns, moves a fake clock to whichever comes first, and compares deliveries and round times
// with a table. The frame tests run a single round on a known picture and check format, size,
// compression and decoded pixels. The last test runs forbidden calls in child processes and
// expects each to stop the program.
constexpr uint8_t kWs = StreamFlagWebSocket;
constexpr uint8_t kBle = StreamFlagBLE;
constexpr uint8_t kMqtt = StreamFlagMQTT;
// Wider than the 32-bit clock, so it is later than every real time: it loses each std::min against
// one and ends the loop once neither a step nor a round is left.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

std::vector<uint8_t> decode(ScreenStreamerCompression compression, std::span<const uint8_t> data,
                            size_t block_size, size_t expected_size) {
    if(compression == ScreenStreamerCompressionPlain) return {data.begin(), data.end()};
    // The spare 64 bytes let a result that is somewhat too long show up as a wrong size instead of
    // just filling the buffer.
    std::vector<uint8_t> decoded(expected_size + 64);
    size_t decoded_size = 0;
    EXPECT_TRUE(rle_decompress(data.data(), data.size(), decoded.data(), decoded.size(), block_size, &decoded_size));
    decoded.resize(decoded_size);
    return decoded;
}

// Something that happens `at` milliseconds after the case starts.
struct Step {
    enum Kind { Picture, Enable, Disable, GuiBusy } kind;
    uint32_t at;
    int value;  // the picture's number, the transport class, or how long the GUI keeps its lock
    // Read only for Enable.
    uint32_t interval_ms = 0;
};

Step picture(uint32_t at, int number) {
    return {Step::Picture, at, number};
}
Step enable(uint32_t at, StatePublisherTransportClass transport_class, uint32_t interval_ms) {
    return {Step::Enable, at, transport_class, interval_ms};
}
Step disable(uint32_t at, StatePublisherTransportClass transport_class) {
    return {Step::Disable, at, transport_class};
}
// The GUI thread takes its lock just before the next sample and keeps it for `duration_ms`: the
// streamer reads the frame that much later.
Step gui_busy(uint32_t at, int duration_ms) {
    return {Step::GuiBusy, at, duration_ms};
}

// The picture number is the first byte of the decoded pixels, so the numbers used in the cases
// must fit in a byte; the highest is 125.
struct Delivery {
    uint32_t at;
    uint8_t flags;
    int picture;
    bool operator==(const Delivery&) const = default;
};

void PrintTo(const Delivery& delivery, std::ostream* out) {
    *out << "{" << delivery.at << " ms, flags " << int(delivery.flags) << ", picture " << delivery.picture << "}";
}

// The streamer driven as its thread drives it, with the clock jumping from one event to the next:
// a round with a frame whenever the wait of the last round runs out, and at once after an output
// changed (the thread's message); a new picture alone starts no round.
class Simulation {
public:
    explicit Simulation(uint32_t start) : clock_(start), start_(start) {
        streamer_ = screen_streamer_alloc(GuiDisplayIdFront, &gui_, on_frame, this);
        // The clock must be replaced before the first round, or the streamer's times would not be
        // those of the simulation.
        screen_streamer_set_clock(streamer_, read_clock, this);
    }
    ~Simulation() { screen_streamer_free(streamer_); }

    void run(const std::vector<Step>& steps, uint32_t until) {
        // The opening round takes no frame and only yields the first wait. It is left out of
        // rounds_, which lists the rounds with a frame.
        uint64_t next_round = after(0, screen_streamer_run_once(streamer_, false));
        size_t next_step = 0;
        for(;;) {
            const uint64_t step_at = next_step < steps.size() ? steps[next_step].at : kNever;
            // Steps that fell due while the GUI kept its lock happen once it lets go.
            const uint64_t at = std::max<uint64_t>(std::min(step_at, next_round), elapsed());
            if(at > until) break;
            // May wrap past zero; elapsed() undoes it by subtracting start_ in the same 32-bit
            // arithmetic.
            clock_ = start_ + static_cast<uint32_t>(at);
            // At equal times the step goes before the round, so a picture drawn at 200 is in the
            // sample taken at 200. Steps with the same time are applied in list order, one per
            // pass.
            if(step_at <= at) {
                const Step& step = steps[next_step++];
                if(!apply(step)) continue;
            }
            // Noted before the round runs, because reading the frame may move the clock: a round
            // begun at 200 with the GUI busy for 300 ms is listed as 200 but delivers at 500.
            rounds_.push_back(static_cast<uint32_t>(at));
            const uint32_t wait_ms = screen_streamer_run_once(streamer_, true);
            // Counted from the clock after the round, not from `at`, as a thread starts waiting
            // only when its work is done. In the busy case a wait of 100 after 500 makes the next
            // round 600.
            next_round = after(elapsed(), wait_ms);
        }
    }

    const std::vector<Delivery>& deliveries() const { return deliveries_; }
    const std::vector<uint32_t>& rounds() const { return rounds_; }
    uint32_t frame_reads() const { return gui_.frame_reads.load(); }

private:
    uint32_t elapsed() const { return clock_ - start_; }

    static uint64_t after(uint64_t at, uint32_t wait_ms) {
        // kScreenStreamerNever is a marker, not a duration; added to `at` it would become a finite
        // time and start a round that should not happen.
        return wait_ms == kScreenStreamerNever ? kNever : at + wait_ms;
    }

    // True when the step sends the thread its message.
    bool apply(const Step& step) {
        const auto transport_class = static_cast<StatePublisherTransportClass>(step.value);
        switch(step.kind) {
        case Step::Picture:
            test_gui::draw(&gui_, GuiDisplayIdFront, test_gui::numbered_picture(step.value));
            // The streamer is not told about a new picture, so the change stays unseen until the
            // next due sample.
            return false;
        case Step::Enable:
            screen_streamer_enable_output(streamer_, transport_class, step.interval_ms);
            return true;
        case Step::Disable:
            screen_streamer_disable_output(streamer_, transport_class);
            return true;
        case Step::GuiBusy:
            // Runs inside the streamer's next frame read, so time passes in the middle of a round,
            // as it would while waiting for the lock. The duration is copied because the step is
            // gone from view by then.
            gui_.on_next_frame_read = [this, duration = static_cast<uint32_t>(step.value)] { clock_ += duration; };
            return false;
        }
        return false;
    }

    static uint32_t read_clock(void* context) { return static_cast<Simulation*>(context)->clock_; }

    static void on_frame(GuiDisplayId display, const ScreenStreamerFrame* frame, uint8_t flags, void* context) {
        auto* self = static_cast<Simulation*>(context);
        EXPECT_EQ(display, GuiDisplayIdFront);
        EXPECT_FALSE(test_gui::lock_held());
        const std::vector<uint8_t> pixels =
            decode(frame->compression, {static_cast<const uint8_t*>(frame->data), frame->data_size}, 3, kTestGuiFrontBytes);
        EXPECT_EQ(pixels.size(), kTestGuiFrontBytes);
        // An empty result was already reported above; -1 matches no picture and avoids reading a
        // first byte that isn't there.
        self->deliveries_.push_back({self->elapsed(), flags, pixels.empty() ? -1 : pixels[0]});
    }

    Gui gui_;
    ScreenStreamer* streamer_ = nullptr;
    uint32_t clock_;
    // Unsigned subtraction keeps elapsed time right across the wrap: from 0xFFFFFF38, which is 200
    // below 2^32, a clock of 100 gives 300 ms.
    const uint32_t start_;
    std::vector<Delivery> deliveries_;
    std::vector<uint32_t> rounds_;
};

struct DispatchCase {
    const char* name;
    std::vector<Step> steps;
    uint32_t until;
    std::vector<Delivery> deliveries;
    std::vector<uint32_t> rounds;  // checked when not empty
};

std::vector<uint32_t> every(uint32_t from, uint32_t to, uint32_t step) {
    std::vector<uint32_t> times;
    // Both ends are included: every(0, 1000, 100) gives eleven times.
    for(uint32_t at = from; at <= to; at += step) times.push_back(at);
    return times;
}

// A picture that changes at every tick of the GUI (8 ms) for a second.
std::vector<Step> changing_every_gui_tick() {
    // Picture 0 comes before the enable at the same time, so the round which the enable starts
    // already finds it. Picture n is drawn at 8 * n, up to 125 at 1000.
    std::vector<Step> steps{picture(0, 0), enable(0, StatePublisherTransportClassWebSocket, 100)};
    for(uint32_t at = 8; at <= 1000; at += 8) steps.push_back(picture(at, static_cast<int>(at / 8)));
    return steps;
}

std::vector<Delivery> latest_picture_every_100_ms() {
    std::vector<Delivery> deliveries;
    // The division rounds down to the last picture drawn: at 100 that is 12, drawn at 96, and at
    // 200 it is 25, drawn at that very moment.
    for(uint32_t at = 0; at <= 1000; at += 100) deliveries.push_back({at, kWs, static_cast<int>(at / 8)});
    return deliveries;
}

constexpr auto kWsClass = StatePublisherTransportClassWebSocket;
constexpr auto kBleClass = StatePublisherTransportClassBLE;
constexpr auto kMqttClass = StatePublisherTransportClassMQTT;

// Each enable starts its own round, so two outputs enabled at 0 get separate deliveries, while
// outputs due together share one call with both flags. A disable starts a round too: the last 300
// in the case without outputs is that round, and nothing follows it. When an output is enabled
// again at 250 with 500 instead of 100, the picture is resent at once and sampling goes on every
// 100 from 250, so a change at 360 goes out at 450.
const DispatchCase kDispatchCases[] = {
    {"StillScreenIsSampledEveryIntervalAndSentOnce",
     {picture(0, 1), enable(0, kWsClass, 100)}, 1000,
     {{0, kWs, 1}},
     every(0, 1000, 100)},
    {"ChangeOnStillScreenGoesOutAtTheNextSample",
     {picture(0, 1), enable(0, kWsClass, 100), picture(350, 2)}, 1000,
     {{0, kWs, 1}, {400, kWs, 2}},
     every(0, 1000, 100)},
    {"ChangeJustAfterASendWaitsExactlyForTheInterval",
     {picture(0, 1), enable(0, kWsClass, 100), picture(1, 2), picture(101, 3), picture(250, 4)}, 500,
     {{0, kWs, 1}, {100, kWs, 2}, {200, kWs, 3}, {300, kWs, 4}}},
    {"PictureChangingEveryGuiTickGoesOutOncePerInterval",
     changing_every_gui_tick(), 1000,
     latest_picture_every_100_ms(),
     every(0, 1000, 100)},
    {"SecondOutputGetsTheChangeWhenItsIntervalHasPassed",
     {picture(0, 1), enable(0, kWsClass, 100), enable(0, kMqttClass, 500), picture(150, 2)}, 600,
     {{0, kWs, 1}, {0, kMqtt, 1}, {200, kWs, 2}, {500, kMqtt, 2}}},
    {"OutputThatSampledAStillScreenTakesTheNextChangeAtOnce",
     {picture(0, 1), enable(0, kWsClass, 100), enable(0, kMqttClass, 500), picture(1150, 2)}, 1600,
     {{0, kWs, 1}, {0, kMqtt, 1}, {1200, kWs | kMqtt, 2}}},
    {"ThreeClassesOnTheirOwnIntervals",
     {picture(0, 1), enable(0, kWsClass, 100), enable(0, kMqttClass, 500), enable(0, kBleClass, 1000),
      picture(10, 2), picture(20, 3)}, 1000,
     {{0, kWs, 1}, {0, kMqtt, 1}, {0, kBle, 1}, {100, kWs, 3}, {500, kMqtt, 3}, {1000, kBle, 3}}},
    {"EnablingAgainWithALongerIntervalKeepsTheShorterAndResends",
     {picture(0, 1), enable(0, kWsClass, 100), enable(250, kWsClass, 500), picture(360, 2)}, 600,
     {{0, kWs, 1}, {250, kWs, 1}, {450, kWs, 2}},
     {0, 100, 200, 250, 350, 450, 550}},
    {"EnablingAgainWithAShorterIntervalTakesIt",
     {picture(0, 1), enable(0, kMqttClass, 500), enable(100, kMqttClass, 100), picture(150, 2)}, 300,
     {{0, kMqtt, 1}, {100, kMqtt, 1}, {200, kMqtt, 2}}},
    {"WithEveryOutputDisabledNoSampleFor5s",
     {picture(0, 1), enable(0, kWsClass, 100), disable(300, kWsClass), picture(1000, 2), picture(3000, 3)}, 5300,
     {{0, kWs, 1}},
     {0, 100, 200, 300}},
    {"DisablingOneOutputLeavesTheOthersOnTheirSchedule",
     {picture(0, 1), enable(0, kWsClass, 100), enable(0, kMqttClass, 500), disable(200, kWsClass), picture(250, 2)}, 1000,
     {{0, kWs, 1}, {0, kMqtt, 1}, {500, kMqtt, 2}},
     {0, 0, 100, 200, 500, 1000}},
    {"GuiLockHeldFor300msDelaysOnlyThatSample",
     [] {
         std::vector<Step> steps = changing_every_gui_tick();
         // The sample due at 200 is the next one after 150. It returns at 500 with picture 25, the
         // one current when the read began; the pictures due meanwhile are drawn afterwards, and
         // 600 shows picture 75.
         steps.push_back(gui_busy(150, 300));
         // run() takes the steps in list order, so the added one must be sorted in. The sort has
         // to be stable to keep picture 0 ahead of the enable at time 0.
         std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
         return steps;
     }(),
     1000,
     {{0, kWs, 0}, {100, kWs, 12}, {500, kWs, 25}, {600, kWs, 75}, {700, kWs, 87}, {800, kWs, 100},
      {900, kWs, 112}, {1000, kWs, 125}},
     {0, 100, 200, 600, 700, 800, 900, 1000}},
    {"ReenabledOutputGetsTheCurrentPictureAtOnce",
     {picture(0, 1), enable(0, kWsClass, 100), disable(100, kWsClass), enable(300, kWsClass, 100)}, 350,
     {{0, kWs, 1}, {300, kWs, 1}}},
};

void PrintTo(const DispatchCase& dispatch_case, std::ostream* out) {
    *out << dispatch_case.name;
}

class Dispatch : public ::testing::TestWithParam<std::tuple<DispatchCase, uint32_t>> {};

TEST_P(Dispatch, DeliversWhatTheIntervalsAllow) {
    const auto& [dispatch_case, start] = GetParam();
    Simulation simulation(start);
    simulation.run(dispatch_case.steps, dispatch_case.until);
    EXPECT_EQ(simulation.deliveries(), dispatch_case.deliveries);
    // An empty list means the case makes no claim about round times, not that it expects no
    // rounds.
    if(!dispatch_case.rounds.empty()) {
        EXPECT_EQ(simulation.rounds(), dispatch_case.rounds);
    }
    // This also shows that the opening round, which is not in rounds(), read no frame.
    EXPECT_EQ(simulation.frame_reads(), simulation.rounds().size()) << "one sample per round with a frame";
}

// Every case also with the tick wrapping 200 ms after the start.
INSTANTIATE_TEST_SUITE_P(Cases, Dispatch,
                         ::testing::Combine(::testing::ValuesIn(kDispatchCases),
                                            ::testing::Values(uint32_t{1000}, uint32_t{0xFFFFFF38})),
                         [](const auto& info) {
                             // Test names must be unique and made of letters and digits, so the
                             // case names have no spaces and the second start adds a suffix.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 1000 ? "" : "AcrossTheWrap");
                         });

// ------------------------------------------------------------------------------------------------
// What one frame looks like.

struct Captured {
    GuiDisplayId display;
    ScreenStreamerFrame frame;  // its data pointer is the streamer's, gone with it: use `data`
    std::vector<uint8_t> data;
    uint8_t flags;
    // Tells no call (0) from a single one and from repeats.
    int calls = 0;
};

// One round with one output enabled on a streamer of `display` showing `picture`.
Captured stream_one_frame(GuiDisplayId display, const std::vector<uint8_t>& picture) {
    Gui gui;
    test_gui::draw(&gui, display, picture);
    Captured captured{};
    ScreenStreamer* streamer = screen_streamer_alloc(
        display, &gui,
        [](GuiDisplayId shown, const ScreenStreamerFrame* frame, uint8_t flags, void* context) {
            // The pixels are copied here because the frame's data goes away with the streamer,
            // which is freed before the result is checked. The old call count is read before the
            // whole struct is replaced, so it survives the assignment.
            auto* out = static_cast<Captured*>(context);
            const auto* data = static_cast<const uint8_t*>(frame->data);
            *out = {shown, *frame, {data, data + frame->data_size}, flags, out->calls + 1};
        },
        &captured);
    screen_streamer_enable_output(streamer, StatePublisherTransportClassMQTT, 500);
    // The round runs the callback on this thread, so the frame has been captured when it returns
    // and the streamer can be freed.
    screen_streamer_run_once(streamer, true);
    screen_streamer_free(streamer);
    EXPECT_EQ(captured.calls, 1);
    EXPECT_EQ(captured.display, display);
    EXPECT_EQ(captured.flags, kMqtt);
    return captured;
}

// Pixels (three bytes each) no two neighbours of which are equal.
std::vector<uint8_t> noise_pixels(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes;
    // No 24-bit pixel equals this, so the first one is never skipped.
    uint32_t previous = UINT32_MAX;
    while(bytes.size() < count * 3) {
        const uint32_t pixel = random() & 0xFFFFFF;
        // Two equal neighbours would give the encoder a run to shorten and change the sizes the
        // tests count on.
        if(pixel == previous) continue;
        previous = pixel;
        bytes.insert(bytes.end(), {uint8_t(pixel), uint8_t(pixel >> 8), uint8_t(pixel >> 16)});
    }
    return bytes;
}

// Noise with a run of five equal pixels after `lead` pixels: a literal record of `lead` pixels,
// a repeat record, then literal records of at most 127 pixels for the rest.
std::vector<uint8_t> noise_with_run_of_five(size_t lead) {
    // Four pixels short of a full frame; the four copies inserted below bring it back to 1152
    // pixels and, with the pixel they copy, make the run of five.
    std::vector<uint8_t> bytes = noise_pixels(kTestGuiFrontBytes / 3 - 4, 7);
    // Copied out first, since inserting into the vector moves its elements and may reallocate it,
    // which would invalidate a range taken from the vector itself.
    const std::vector<uint8_t> run_pixel(bytes.begin() + lead * 3, bytes.begin() + lead * 3 + 3);
    for(int i = 0; i < 4; i++) bytes.insert(bytes.begin() + lead * 3, run_pixel.begin(), run_pixel.end());
    return bytes;
}

size_t rle_size(const std::vector<uint8_t>& bytes, size_t block_size) {
    // Noise grows when encoded, as each literal record adds a byte, so the buffer is larger than
    // the input.
    std::vector<uint8_t> encoded(bytes.size() * 2);
    size_t size = 0;
    EXPECT_TRUE(rle_compress(bytes.data(), bytes.size(), encoded.data(), encoded.size(), block_size, &size));
    return size;
}

TEST(Frame, FlatFrontFrameGoesRunLengthAndDecodesToTheCopy) {
    std::vector<uint8_t> picture;
    // Three different bytes per pixel, so that swapped colour channels or a shifted block would
    // not decode to the same picture.
    for(size_t i = 0; i < kTestGuiFrontBytes / 3; i++) picture.insert(picture.end(), {0x10, 0x80, 0xF0});
    const Captured captured = stream_one_frame(GuiDisplayIdFront, picture);
    EXPECT_EQ(captured.frame.compression, ScreenStreamerCompressionRLE);
    EXPECT_EQ(captured.frame.pixel_format, ScreenStreamerPixelFormatR8G8B8);
    EXPECT_EQ(captured.frame.width, 72u);
    EXPECT_EQ(captured.frame.height, 16u);
    // 1152 pixels: nine repeats of 127 and one of 9.
    EXPECT_EQ(captured.data.size(), 10u * 4);
    EXPECT_EQ(decode(captured.frame.compression, captured.data, 3, kTestGuiFrontBytes), picture);
}

TEST(Frame, NoiseFrontFrameGoesPlain) {
    // Without runs the 1152 pixels need ten literal records, 3456 + 10 bytes, which is longer than
    // the frame itself.
    const std::vector<uint8_t> picture = noise_pixels(kTestGuiFrontBytes / 3, 1);
    const Captured captured = stream_one_frame(GuiDisplayIdFront, picture);
    EXPECT_EQ(captured.frame.compression, ScreenStreamerCompressionPlain);
    EXPECT_EQ(captured.data, picture);
}

// The encoded form must stay shorter than the frame: equal to it is not compressed.
TEST(Frame, RunLengthFormAsLongAsTheFrameGoesPlain) {
    struct Case {
        size_t lead;
        size_t encoded_size;
        ScreenStreamerCompression compression;
    };
    // With the run first the rest needs 10 literal records, after one pixel 11.
    for(const Case& c : {Case{0, kTestGuiFrontBytes - 1, ScreenStreamerCompressionRLE},
                         Case{1, kTestGuiFrontBytes, ScreenStreamerCompressionPlain}}) {
        SCOPED_TRACE(c.lead);
        const std::vector<uint8_t> picture = noise_with_run_of_five(c.lead);
        ASSERT_EQ(picture.size(), kTestGuiFrontBytes);
        // Makes sure the picture really sits on the boundary. With the run first: 4 bytes for the
        // repeat, then 1147 pixels in ten records, 3441 + 10, together 3455. After one pixel: 4
        // for that literal, 4 for the repeat, then 3438 + 10, together 3456, the size of the
        // frame.
        ASSERT_EQ(rle_size(picture, 3), c.encoded_size);
        const Captured captured = stream_one_frame(GuiDisplayIdFront, picture);
        EXPECT_EQ(captured.frame.compression, c.compression);
        EXPECT_EQ(captured.data.size(), std::min(c.encoded_size, kTestGuiFrontBytes));
        EXPECT_EQ(decode(captured.frame.compression, captured.data, 3, kTestGuiFrontBytes), picture);
    }
}

// Row y alternates the greys y and 15 - y (low nibbles set, to be dropped): each byte holds the
// first pixel of its pair in the low nibble.
TEST(Frame, BackFramePacksTwoPixelsAByteFirstInTheLowNibble) {
    std::vector<uint8_t> picture;
    std::vector<uint8_t> packed;
    for(uint8_t y = 0; y < 80; y++) {
        const uint8_t first = y % 16;
        const uint8_t second = 15 - y % 16;
        for(int pair = 0; pair < 80; pair++) {
            // Multiplying by 0x11 puts the grey in both nibbles, for example 3 becomes 0x33.
            // Packing keeps the high one, so 0x00 and 0xFF in row 0 become the byte 0xF0.
            picture.insert(picture.end(), {uint8_t(first * 0x11), uint8_t(second * 0x11)});
            packed.push_back(uint8_t(second << 4 | first));
        }
    }
    const Captured captured = stream_one_frame(GuiDisplayIdBack, picture);
    EXPECT_EQ(captured.frame.pixel_format, ScreenStreamerPixelFormatL4);
    EXPECT_EQ(captured.frame.width, 160u);
    EXPECT_EQ(captured.frame.height, 80u);
    EXPECT_EQ(captured.frame.compression, ScreenStreamerCompressionRLE);
    // The back display is encoded in blocks of two bytes, that is four pixels, against three bytes
    // for the front; decoding with the wrong block size would garble it.
    const std::vector<uint8_t> decoded = decode(captured.frame.compression, captured.data, 2, packed.size());
    ASSERT_EQ(decoded.size(), 6400u);
    // Written-out values for the first byte of rows 0 and 1 (80 bytes a row), so the nibble order
    // does not rest only on the packing loop above.
    EXPECT_EQ(decoded[0], 0xF0);
    EXPECT_EQ(decoded[80], 0xE1);
    EXPECT_EQ(decoded, packed);
}

TEST(Frame, NoiseBackFrameGoesPlain) {
    std::mt19937 random(3);
    std::vector<uint8_t> picture(kTestGuiBackBytes);
    for(uint8_t& grey : picture) grey = uint8_t(random());
    const Captured captured = stream_one_frame(GuiDisplayIdBack, picture);
    EXPECT_EQ(captured.frame.compression, ScreenStreamerCompressionPlain);
    // Plain means without run-length coding, not unpacked: the 12800 greys still take half a byte
    // each.
    EXPECT_EQ(captured.data.size(), 6400u);
}

// ------------------------------------------------------------------------------------------------
// Misuse.

void ignore_frame(GuiDisplayId, const ScreenStreamerFrame*, uint8_t, void*) {}

TEST(ScreenStreamerMisuse, StopsTheSystem) {
    // This style runs the child by starting the test program anew instead of continuing after a
    // bare fork, which matters when threads are involved, as in the case that starts a streamer.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Gui gui;
    // The statements are only stored here and run later in the child process, so the streamers
    // they allocate end with that process and need no free.
    const struct {
        const char* name;
        std::function<void()> statement;
    } cases[] = {
        {"third display", [&] { screen_streamer_alloc(GuiDisplayIdMax, &gui, ignore_frame, nullptr); }},
        {"no GUI", [&] { screen_streamer_alloc(GuiDisplayIdFront, nullptr, ignore_frame, nullptr); }},
        {"no callback", [&] { screen_streamer_alloc(GuiDisplayIdFront, &gui, nullptr, nullptr); }},
        {"fourth class",
         [&] {
             // The streamer itself is allocated with valid arguments, leaving the class, one past
             // the last, as the only thing wrong.
             screen_streamer_enable_output(screen_streamer_alloc(GuiDisplayIdFront, &gui, ignore_frame, nullptr),
                                           StatePublisherTransportClassMax, 100);
         }},
        {"started twice",
         [&] {
             ScreenStreamer* streamer = screen_streamer_alloc(GuiDisplayIdFront, &gui, ignore_frame, nullptr);
             screen_streamer_start(streamer);
             screen_streamer_start(streamer);
         }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both must match: the exit status and the message on standard error, so a crash of
        // another kind does not pass.
        EXPECT_EXIT(c.statement(), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
    }
}

} // namespace
