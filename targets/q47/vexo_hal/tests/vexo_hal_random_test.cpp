// The random number driver: how many words of the generator each call uses, and seed errors.

#include "vexo_hal_random.h"

#include "vexo_hal_bus.h"

#include "../internal/rng.h"
#include "hal_test_environment.h"

#include <core/check.h>

#include <gtest/gtest.h>

#include <array>

namespace {

// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the object, so nothing here deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

constexpr int kCrashed = VEXO_CRASH_EXIT_STATUS;

class VexoHalRandomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static local makes the bring-up happen once per process, even if the suite is set up
        // again by a repeated run. The bus comes up before the generator.
        static const bool started = [] {
            vexo_hal_bus_init_early();
            vexo_hal_random_init();
            return true;
        }();
        (void)started;
    }
};

// The word count is the length divided by four, rounded up: 13 bytes take 4 words, and the 3 spare
// bytes of the last word must not reach the buffer.
TEST_F(VexoHalRandomTest, FillingUsesOneWordPerFourBytesAndWritesNoMore) {
    const struct {
        uint32_t length;
        uint32_t words;
    } cases[] = {{1, 1}, {4, 1}, {5, 2}, {8, 2}, {13, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::array<uint8_t, 32> buffer;
        buffer.fill(0x5A);
        // The counter runs on across tests, so only the difference around a call means anything.
        const uint32_t before = vexo_hal::rng::words_read();
        vexo_hal_random_fill_buf(buffer.data() + 8, c.length);
        EXPECT_EQ(vexo_hal::rng::words_read() - before, c.words);
        for (size_t i = 0; i < buffer.size(); ++i) {
            // Bytes inside the request are not compared, since a random byte may happen to equal
            // 0x5A. The longest case ends at index 20, leaving guard bytes on both sides.
            if (i < 8 || i >= 8 + c.length) {
                EXPECT_EQ(buffer[i], 0x5A) << "byte " << i << " lies outside the request";
            }
        }
    }
}

TEST_F(VexoHalRandomTest, ASeedErrorDiscardsTwelveWordsBeforeTheOneReturned) {
    uint32_t before = vexo_hal::rng::words_read();
    (void)vexo_hal_random_get();
    EXPECT_EQ(vexo_hal::rng::words_read() - before, 1u);

    vexo_hal::rng::inject_seed_error();
    before = vexo_hal::rng::words_read();
    (void)vexo_hal_random_get();
    // Twelve discarded words plus the one returned.
    EXPECT_EQ(vexo_hal::rng::words_read() - before, 13u);
    EXPECT_FALSE(vexo_hal::rng::seed_error()) << "cleared on the way";
}

TEST_F(VexoHalRandomTest, WordsDiffer) {
    // Eight equal words in a row from a working generator would be a one-in-2^224 event.
    const uint32_t first = vexo_hal_random_get();
    bool differs = false;
    for (int i = 0; i < 8; ++i) {
        differs |= vexo_hal_random_get() != first;
    }
    EXPECT_TRUE(differs);
}

// EXPECT_EXIT runs each call in a child process, so the stop does not end the test program. Each
// call breaks one condition only: a null buffer with a valid length, then a valid buffer with
// length zero.
TEST_F(VexoHalRandomTest, MisuseStopsTheSystem) {
    uint8_t byte = 0;
    EXPECT_EXIT(vexo_hal_random_fill_buf(nullptr, 4), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    EXPECT_EXIT(vexo_hal_random_fill_buf(&byte, 0), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
}

} // namespace
