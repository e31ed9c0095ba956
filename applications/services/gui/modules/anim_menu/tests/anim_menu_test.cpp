// AnimMenu on the toolkit over a card folder: its keys, the items it reports and the sections it
// plays.

#include "anim_fixture.h"
#include "anim_menu_private.h"

#include "../../../../../../lib/lvgl/src/lv_internal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace gui_anim_test;

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGrey = 0x404040;

// The colour of the player's first decoded pixel, 0xRRGGBB.
uint32_t shown(AnimPlayer* player) {
    const uint8_t* px = player->canvas_buf;
    return static_cast<uint32_t>(px[2]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[0];
}

class AnimMenuTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
};

// Items 0..2 in red, green and blue; the transition from 0 to 1 is white, from 1 to 2 grey, two
// frames each; no transitions back.
anim_writer::Animation menu_file() {
    anim_writer::Animation animation = plain_frames(4, 2, 10, {kRed, kWhite, kWhite, kGreen, kGrey, kGrey, kBlue});
    animation.sections = {{"item-0", 0, 0, 0},           {"transition-0-to-1", 1, 2, 0}, {"item-1", 3, 3, 0},
                          {"transition-1-to-2", 4, 5, 0}, {"item-2", 6, 6, 0}};
    return animation;
}

TEST_F(AnimMenuTest, AMenuMovesBetweenItemsWithoutWrappingAndReportsTheItemShown) {
    put_anim("/ext/anim/menu.anim", menu_file());
    struct Step {
        InputKey key;
        InputType type;
        bool consumed;
        size_t index;
        // Colours of the next three ticks.
        std::vector<uint32_t> colours;
        // The index the callback got, or -1 when it was not called.
        int reported;
    };
    const Step steps[] = {
        {InputKeyDown, InputTypeShort, true, 0, {kRed, kRed, kRed}, -1},
        {InputKeyUp, InputTypeShort, true, 1, {kWhite, kWhite, kGreen}, -1},
        {InputKeyUp, InputTypeLong, false, 1, {kGreen, kGreen, kGreen}, -1},
        {InputKeyUp, InputTypeShort, true, 2, {kGrey, kGrey, kBlue}, -1},
        {InputKeyUp, InputTypeShort, true, 2, {kBlue, kBlue, kBlue}, -1},
        {InputKeyOk, InputTypeShort, true, 2, {kBlue, kBlue, kBlue}, 2},
        // No transition back: the item itself shows at once.
        {InputKeyDown, InputTypeShort, true, 1, {kGreen, kGreen, kGreen}, -1},
        {InputKeyStart, InputTypeShort, true, 1, {kGreen, kGreen, kGreen}, 1},
        {InputKeyBack, InputTypeShort, false, 1, {kGreen, kGreen, kGreen}, -1},
        {InputKeyOk, InputTypeRepeat, false, 1, {kGreen, kGreen, kGreen}, -1},
    };
    with_displays([&](Display& front, Display&) {
        AnimMenu* menu = anim_menu_alloc(front.screen());
        int reported = -1;
        anim_menu_set_callback(
            menu, [](size_t index, void* context) { *static_cast<int*>(context) = static_cast<int>(index); },
            &reported);
        anim_menu_set_source(menu, "/ext/anim/menu.anim", 3);
        ASSERT_NE(menu->base.file, nullptr);
        AnimPlayer* player = &menu->base;
        tick(player);
        EXPECT_EQ(shown(player), kRed);
        for (const Step& s : steps) {
            SCOPED_TRACE(::testing::Message() << "key " << s.key << " type " << s.type << " to " << s.index);
            reported = -1;
            const InputEvent event{s.key, s.type, 0, 1};
            EXPECT_EQ(widget_input(anim_menu_get_base(menu), &event), s.consumed);
            EXPECT_EQ(menu->current_idx, s.index);
            EXPECT_EQ(reported, s.reported);
            std::vector<uint32_t> colours;
            for (size_t i = 0; i < s.colours.size(); i++) {
                tick(player);
                colours.push_back(shown(player));
            }
            EXPECT_EQ(colours, s.colours);
        }
        anim_menu_free(menu);
    });
}

} // namespace
