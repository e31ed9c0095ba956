// The message screen on the GUI service: its text on one line across the front display, a text
// too long for it scrolling round so that all of it passes by, "Hello There" without a text, and
// a short Back ending it. The toolkit's clock is held while the screen shows, so the scrolled
// frame is the same on any machine.

#include "message.h"

#include "app_gui_harness.h"
#include "gui_frames.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

namespace h = app_gui_harness;
using runtime_test::wait_until;

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        h::start({});
        gui_frames::hold_clock(h::gui());
    }

    void TearDown() override {
        if (thread_ != nullptr) {
            EXPECT_FALSE(h::offer(InputKeyBack, InputTypeShort)) << "Back was not taken";
            EXPECT_TRUE(h::wait_stopped(thread_)) << "Back did not end the screen";
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
        }
        gui_frames::release_clock(h::gui());
    }

    // Starts the screen and waits until its text shows.
    void show(const char* text, const char* shown) {
        thread_ = h::start_app("Message", "message", message_app, const_cast<char*>(text));
        ASSERT_TRUE(wait_until([&] {
            const std::vector<std::string> texts = h::main_texts(GuiDisplayIdFront);
            return std::find(texts.begin(), texts.end(), shown) != texts.end();
        }));
    }

    VexoThread* thread_ = nullptr;
};

TEST_F(MessageTest, LongTextScrollsRoundOnOneLine) {
    const char* text = "Application \"none\" not found";
    ASSERT_NO_FATAL_FAILURE(show(text, text));
    EXPECT_EQ(gui_frames::golden(h::gui(), "message_long"), "");
    // Far enough for the end of the text to have come into view.
    ASSERT_TRUE(gui_frames::advance(h::gui(), 2000));
    EXPECT_EQ(gui_frames::golden(h::gui(), "message_long_scrolled"), "");
}

TEST_F(MessageTest, ShortTextStandsStill) {
    ASSERT_NO_FATAL_FAILURE(show(nullptr, "Hello There"));
    EXPECT_EQ(gui_frames::golden(h::gui(), "message_hello"), "");
    ASSERT_TRUE(gui_frames::advance(h::gui(), 2500));
    EXPECT_EQ(gui_frames::golden(h::gui(), "message_hello"), "");
}

} // namespace
