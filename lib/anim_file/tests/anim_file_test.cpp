// The animation file reader against files of the asset build's writer, on the fake storage.

#include "anim_file.h"
#include "anim_fixtures.h"

#include "storage_fixture.h"

#include <core/log.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using anim_fixtures::Bytes;

// Short aliases keep an expected tick on one line. The tests compare the whole flag word for
// equality, so one flag too many fails as well, and 0 means that no flag may be set.
constexpr uint32_t E = AnimFileFrameFlagError;
constexpr uint32_t L = AnimFileFrameFlagLast;
constexpr uint32_t F = AnimFileFrameFlagFinished;
constexpr uint32_t O = AnimFileFrameFlagLooping;
constexpr uint32_t S = AnimFileFrameFlagSwitchToRequested;
constexpr uint32_t N = AnimFileFrameFlagNoChange;

// Log text of the running test. The handler is registered with a null context, so it reaches the
// text through this global; SetUp empties it, or one test would count another's errors.
std::string g_log;

void capture(const uint8_t* data, size_t size, void*) {
    g_log.append(reinterpret_cast<const char*>(data), size);
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        count++;
    }
    return count;
}

class AnimFileTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        g_log.clear();
        vexo_log_add_handler({capture, nullptr});
    }
    // The animation goes before the storage it was opened on. The pointer is still null here when
    // a test opened nothing or the load was refused, so anim_file_free has to accept null.
    void TearDown() override {
        anim_file_free(anim);
        vexo_log_remove_handler({capture, nullptr});
        StorageTest::TearDown();
    }

    // Keeps the animation and its buffer in the members, where TearDown finds the animation; a
    // second successful call in one test would lose the first one. After a refused load it returns
    // null and sets no buffer, so picture() must not be called then.
    AnimFile* open(const Bytes& bytes) {
        write("/ext/a.anim", std::string(bytes.begin(), bytes.end()));
        anim = anim_file_alloc(storage_, "/ext/a.anim");
        if (anim != nullptr) {
            // Exactly the size the reader asks for, so AddressSanitizer sees any write past it.
            out.reset(new uint8_t[anim_file_info(anim).out_buffer_size]);
            anim_file_set_out_buf(anim, out.get());
        }
        return anim;
    }

    // Which fixture frame the buffer shows, by its first pixel; -1 for none.
    int picture() const {
        // Six is the size of the fixtures' colour table. The output holds the low byte of 0xRRGGBB
        // first, so frame 0, 0xFF0000, is expected as the bytes 00 00 FF.
        for (int frame = 0; frame < 6; frame++) {
            const uint32_t colour = anim_fixtures::colour(frame);
            if (out[0] == (colour & 0xFF) && out[1] == ((colour >> 8) & 0xFF) && out[2] == (colour >> 16)) {
                return frame;
            }
        }
        return -1;
    }

    AnimFile* anim = nullptr;
    std::unique_ptr<uint8_t[]> out;
};

class AnimFileLoadTest : public AnimFileTest, public ::testing::WithParamInterface<anim_fixtures::LoadCase> {};

// A refused file must log exactly one "Load error" and an accepted one none, so a silent or
// repeated report fails too.
TEST_P(AnimFileLoadTest, AcceptsOnlyWellFormedFiles) {
    const auto& c = GetParam();
    EXPECT_EQ(open(c.bytes) != nullptr, c.accepted);
    EXPECT_EQ(count_of(g_log, "Load error"), c.accepted ? 0u : 1u) << g_log;
}

INSTANTIATE_TEST_SUITE_P(Cases, AnimFileLoadTest, ::testing::ValuesIn(anim_fixtures::load_cases()),
    [](const auto& info) {
        // googletest takes only letters, digits and underscores in these names and wants them
        // unique: "width 0" becomes "width_0", and two cases must not differ in punctuation alone.
        std::string name = info.param.name;
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

TEST_F(AnimFileTest, MissingFileIsALoadError) {
    EXPECT_EQ(anim_file_alloc(storage_, "/ext/none.anim"), nullptr);
    EXPECT_EQ(count_of(g_log, "Load error"), 1u);
}

// The frame count is in display ticks, 1 + 2 + 1 + 1 = 5, not the four stored pictures. The buffer
// holds 2 × 1 pixels of 3 bytes, which makes 6.
TEST_F(AnimFileTest, InfoDescribesTheFile) {
    ASSERT_NE(open(anim_fixtures::sequence()), nullptr);
    const AnimFileInfo info = anim_file_info(anim);
    EXPECT_EQ(info.width, 2u);
    EXPECT_EQ(info.height, 1u);
    EXPECT_EQ(info.fps, 10u);
    EXPECT_EQ(info.frames, 5u);
    EXPECT_EQ(info.out_buffer_size, 6u);
}

// One tick: a section chosen before it (nullptr: none), then what the tick must report.
struct Tick {
    const char* select;
    // Play flags for the selection; like the expected result below, ignored when nothing is
    // selected.
    uint32_t play;
    bool selected;
    uint32_t flags;
    int picture;
    // The position before the tick moves on. In the default run D, at display index 4, first
    // appears with 3 here, and 4 follows on the next tick. A section that switches at once sets
    // the position before the tick, so "last" reports 4 immediately.
    size_t index;
};

// The fixture is given as a function, so it is encoded when its test runs and not while the static
// table is built.
struct PlayCase {
    const char* name;
    Bytes (*file)();
    std::vector<Tick> ticks;
};

constexpr uint32_t kLoop = AnimFilePlayFlagLoop;
constexpr uint32_t kFinish = AnimFilePlayFlagFinishCurrent;

// Fixture "sequence": A (index 0), B (1-2), C (3), D (4); mid 1..3, tail 2..3, last 4..4.
const PlayCase kPlayCases[] = {
    {"default plays through and finishes", anim_fixtures::sequence,
        {{nullptr, 0, true, S, 0, 0}, {nullptr, 0, true, 0, 1, 0}, {nullptr, 0, true, N, 1, 1},
            {nullptr, 0, true, 0, 2, 2}, {nullptr, 0, true, L, 3, 3}, {nullptr, 0, true, F, 3, 4},
            {nullptr, 0, true, N, 3, 4}, {nullptr, 0, true, N, 3, 4}}},
    {"loop with a one-tick last frame", anim_fixtures::sequence,
        {{"mid", kLoop, true, S, 1, 1}, {nullptr, 0, true, N, 1, 1}, {nullptr, 0, true, L | O, 2, 2},
            {nullptr, 0, true, 0, 1, 1}, {nullptr, 0, true, N, 1, 1}, {nullptr, 0, true, L | O, 2, 2}}},
    {"range without loop", anim_fixtures::sequence,
        {{"mid", 0, true, S, 1, 1}, {nullptr, 0, true, N, 1, 1}, {nullptr, 0, true, L, 2, 2},
            {nullptr, 0, true, F, 2, 3}, {nullptr, 0, true, N, 2, 3}}},
    {"finish current switches at the end", anim_fixtures::sequence,
        {{nullptr, 0, true, S, 0, 0}, {"mid", kFinish, true, 0, 1, 0}, {nullptr, 0, true, N, 1, 1},
            {nullptr, 0, true, 0, 2, 2}, {nullptr, 0, true, L | S, 3, 3}, {nullptr, 0, true, 0, 1, 1},
            {nullptr, 0, true, N, 1, 1}}},
    {"finish current on a finished range switches at once", anim_fixtures::sequence,
        {{"last", 0, true, L | S, 3, 4}, {nullptr, 0, true, F, 3, 4}, {"mid", kFinish, true, S, 1, 1}}},
    {"switch at once mid-range", anim_fixtures::sequence,
        {{nullptr, 0, true, S, 0, 0}, {"last", 0, true, L | S, 3, 4}, {nullptr, 0, true, F, 3, 4}}},
    {"range starting inside a frame keeps its ticks", anim_fixtures::sequence,
        {{"tail", 0, true, S, 1, 2}, {nullptr, 0, true, L, 2, 2}, {nullptr, 0, true, F, 2, 3}}},
    {"unknown section leaves playback unchanged", anim_fixtures::sequence,
        {{nullptr, 0, true, S, 0, 0}, {"nope", kLoop, false, 0, 1, 0}, {nullptr, 0, true, N, 1, 1}}},
    {"repeated name selects the last record", anim_fixtures::sequence,
        {{"dup", 0, true, L | S, 2, 3}, {nullptr, 0, true, F, 2, 3}}},
    {"one-frame range loops without reading again", anim_fixtures::sequence,
        {{"last", kLoop, true, L | S | O, 3, 4}, {nullptr, 0, true, O | N, 3, 4}, {nullptr, 0, true, O | N, 3, 4}}},
    {"last frame of two ticks is shown for both before the loop", anim_fixtures::two_tick_end,
        {{"default", kLoop, true, S, 0, 0}, {nullptr, 0, true, L, 1, 0}, {nullptr, 0, true, N, 1, 1},
            {nullptr, 0, true, O, 0, 2}, {nullptr, 0, true, L, 1, 0}}},
    {"raw frame of 0 ticks stays", anim_fixtures::still,
        {{"default", kLoop, true, L | S | O, 5, 0}, {nullptr, 0, true, N, 5, 0}, {nullptr, 0, true, N, 5, 0}}},
};

class AnimFilePlayTest : public AnimFileTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(AnimFilePlayTest, Ticks) {
    const PlayCase& c = GetParam();
    ASSERT_NE(open(c.file()), nullptr);
    for (size_t i = 0; i < c.ticks.size(); i++) {
        const Tick& tick = c.ticks[i];
        // Selecting comes before the frame call, so this same tick must already show a switch that
        // takes effect at once.
        if (tick.select != nullptr) {
            EXPECT_EQ(anim_file_set_section(anim, static_cast<AnimFilePlayFlag>(tick.play), tick.select), tick.selected)
                << "tick " << i;
        }
        const AnimFileFrameInfo info = anim_file_frame(anim);
        EXPECT_EQ(info.flags, tick.flags) << "tick " << i;
        EXPECT_EQ(picture(), tick.picture) << "tick " << i;
        EXPECT_EQ(info.index, tick.index) << "tick " << i;
    }
    EXPECT_EQ(count_of(g_log, "Load error"), 0u) << g_log;
}

INSTANTIATE_TEST_SUITE_P(Cases, AnimFilePlayTest, ::testing::ValuesIn(kPlayCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
});

// The high nibble is the left pixel, and each nibble becomes the top half of all three colour
// bytes: 0xA3 gives A0 A0 A0, then 30 30 30. The first picture is stored raw and the second coded,
// so both ways of reading are covered.
TEST_F(AnimFileTest, Gray4ExpandsNibblesHighFirst) {
    ASSERT_NE(open(anim_fixtures::gray()), nullptr);
    EXPECT_EQ(anim_file_frame(anim).flags, S);
    EXPECT_EQ(std::vector<uint8_t>(out.get(), out.get() + 6), (std::vector<uint8_t>{0xA0, 0xA0, 0xA0, 0x30, 0x30, 0x30}));
    EXPECT_EQ(anim_file_frame(anim).flags, L);
    EXPECT_EQ(std::vector<uint8_t>(out.get(), out.get() + 6), (std::vector<uint8_t>{0x50, 0x50, 0x50, 0xC0, 0xC0, 0xC0}));
}

class AnimFileFrameErrorTest : public AnimFileTest, public ::testing::WithParamInterface<anim_fixtures::FrameCase> {};

// Selecting the section succeeds because that checks only the section's range; the damage shows
// when the frame is read. Every tick must then report the error flag alone, without the switch
// flag, and stay at the section's start: 0 for "default", 1 for "second". Three ticks mean three
// attempts, hence three log entries where the case logs at all.
TEST_P(AnimFileFrameErrorTest, RefusedAndPaused) {
    const auto& c = GetParam();
    ASSERT_NE(open(c.bytes), nullptr);
    ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagLoop, c.section.c_str()));
    for (int tick = 0; tick < 3; tick++) {
        const AnimFileFrameInfo info = anim_file_frame(anim);
        EXPECT_EQ(info.flags, E) << "tick " << tick;
        EXPECT_EQ(info.index, c.section == "default" ? 0u : 1u) << "the sequence moved on after an error";
    }
    EXPECT_EQ(count_of(g_log, "Load error"), c.logged ? 3u : 0u) << g_log;
}

INSTANTIATE_TEST_SUITE_P(Cases, AnimFileFrameErrorTest, ::testing::ValuesIn(anim_fixtures::frame_cases()),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

TEST_F(AnimFileTest, FreeClosesTheFile) {
    ASSERT_NE(open(anim_fixtures::sequence()), nullptr);
    anim_file_frame(anim);
    anim_file_free(anim);
    // Cleared so that TearDown does not free the animation a second time.
    anim = nullptr;
    EXPECT_EQ(fake_storage_open_count(storage_), 0u);
}

using AnimFileDeathTest = AnimFileTest;

// EXPECT_DEATH runs its statement in a child process, so the failed calls leave this process's
// animation as it was. The animation is allocated directly because open() would set the buffer,
// and the first check needs it unset. It is not in the fixture's member, so the test frees it
// itself.
TEST_F(AnimFileDeathTest, MisuseStopsTheSystem) {
    const Bytes bytes = anim_fixtures::sequence();
    write("/ext/a.anim", std::string(bytes.begin(), bytes.end()));
    AnimFile* fresh = anim_file_alloc(storage_, "/ext/a.anim");
    ASSERT_NE(fresh, nullptr);
    EXPECT_DEATH(anim_file_frame(fresh), "vexo_check failed");
    uint8_t buffer[6];
    anim_file_set_out_buf(fresh, buffer);
    EXPECT_DEATH(anim_file_set_out_buf(fresh, buffer), "vexo_check failed");
    EXPECT_DEATH(anim_file_frame(nullptr), "vexo_check failed");
    anim_file_free(fresh);
}

} // namespace
