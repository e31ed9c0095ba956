// Which display the animation player plays on and which path it loads, for each argument form.

#include "animation_player_args.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of argument forms through parse_args and checks display and path for each. The rows
// fix the edges of the rule: the prefix is case-sensitive, only the first colon cuts, and null
// gives an empty path.
TEST(AnimationPlayerArgs, TheDisplayPrefixAndTheColonRule) {
    struct Case {
        const char* args;
        GuiDisplayId display;
        const char* path;
    };
    const Case cases[] = {
        {"back:/ext/a.anim", GuiDisplayIdBack, "/ext/a.anim"},
        {"back:", GuiDisplayIdBack, ""},
        {"front:/ext/a.anim", GuiDisplayIdFront, "/ext/a.anim"},
        {"x:y:/ext/a.anim", GuiDisplayIdFront, "y:/ext/a.anim"},
        {"Back:/ext/a.anim", GuiDisplayIdFront, "/ext/a.anim"},
        {"/ext/a.anim", GuiDisplayIdFront, "/ext/a.anim"},
        {"", GuiDisplayIdFront, ""},
        {nullptr, GuiDisplayIdFront, ""},
    };
    for (const Case& c : cases) {
        const animation_player::Target target = animation_player::parse_args(c.args);
        // The argument is printed on failure because the cases share one loop; the null row shows
        // as NULL.
        EXPECT_EQ(target.display, c.display) << (c.args ? c.args : "NULL");
        EXPECT_EQ(target.path, c.path) << (c.args ? c.args : "NULL");
    }
}

} // namespace
