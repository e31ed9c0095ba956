/*
 * Checks how LVGL settles on one style value for an object: which shared or local style wins, how
 * state, part and inheritance affect it, and whether a value read earlier stays right after a
 * change. The tests share three text colour styles that the fixture sets up for each of them, and
 * build their objects on its screen. The last test installs two chained themes whose callbacks
 * write into one log, which shows the order they are applied in and what new objects receive.
 */
#include "lv_test_fixture.h"

#include <vector>

namespace {

class StyleTest : public LvTest {
protected:
    void SetUp() override {
        LvTest::SetUp();
        for(lv_style_t* s : {&red, &green, &blue}) lv_style_init(s);
        lv_style_set_text_color(&red, lv_color_hex(0xFF0000));
        lv_style_set_text_color(&green, lv_color_hex(0x00FF00));
        lv_style_set_text_color(&blue, lv_color_hex(0x0000FF));
    }
    void TearDown() override {
        LvTest::TearDown();
        // Objects keep pointers to the styles added to them, and several tests end with such
        // objects still alive, so the styles are reset only after the base fixture has torn down.
        for(lv_style_t* s : {&red, &green, &blue}) lv_style_reset(s);
    }
    lv_style_t red, green, blue;
};

// Packs the three channels into 0xRRGGBB so that a result compares directly with the literals
// given to lv_color_hex: red 0xFF with green and blue 0 gives 0xFF0000. The value is the one for
// the object's current state, inheritance included.
uint32_t text_color(const lv_obj_t* obj, lv_part_t part = LV_PART_MAIN) {
    lv_color_t c = lv_obj_get_style_text_color(obj, part);
    return (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
}

// Each row gets its own object: styles are added in the listed order, the state is set last, then
// the colour is read once. State is weighed before local against shared, so in the row where the
// higher state value wins, shared blue for pressed beats local black for focused.
TEST_F(StyleTest, CascadeCases) {
    enum Step { AddRed, AddGreen, AddBlueFocused, AddBluePressed, AddGreenFocusedPressed, LocalWhite, LocalBlackFocused };
    const struct {
        const char* name;
        std::vector<Step> steps;
        lv_state_t state;
        uint32_t expected;
    } cases[] = {
        {"nothing set: default black", {}, LV_STATE_DEFAULT, 0x000000},
        {"one shared style", {AddRed}, LV_STATE_DEFAULT, 0xFF0000},
        {"later shared style wins", {AddRed, AddGreen}, LV_STATE_DEFAULT, 0x00FF00},
        {"local beats a shared one added later", {LocalWhite, AddRed}, LV_STATE_DEFAULT, 0xFFFFFF},
        {"state style ignored without the state", {AddRed, AddBlueFocused}, LV_STATE_DEFAULT, 0xFF0000},
        {"state style applies with the state", {AddRed, AddBlueFocused}, LV_STATE_FOCUSED, 0x0000FF},
        {"state style beats a local default", {LocalWhite, AddBlueFocused}, LV_STATE_FOCUSED, 0x0000FF},
        {"higher state value wins", {AddBluePressed, AddRed, LocalBlackFocused}, LV_STATE_FOCUSED | LV_STATE_PRESSED, 0x0000FF},
        {"combined state beats its parts", {AddGreenFocusedPressed, AddBluePressed}, LV_STATE_FOCUSED | LV_STATE_PRESSED, 0x00FF00},
        {"combined state needs both", {AddRed, AddGreenFocusedPressed}, LV_STATE_PRESSED, 0xFF0000},
        {"local state style beats shared of the same state", {AddBlueFocused, LocalBlackFocused}, LV_STATE_FOCUSED, 0x000000},
    };
    for(const auto& c : cases) {
        lv_obj_t* obj = lv_obj_create(screen);
        for(Step s : c.steps) {
            switch(s) {
                case AddRed: lv_obj_add_style(obj, &red, 0); break;
                case AddGreen: lv_obj_add_style(obj, &green, 0); break;
                case AddBlueFocused: lv_obj_add_style(obj, &blue, LV_STATE_FOCUSED); break;
                case AddBluePressed: lv_obj_add_style(obj, &blue, LV_STATE_PRESSED); break;
                case AddGreenFocusedPressed: lv_obj_add_style(obj, &green, LV_STATE_FOCUSED | LV_STATE_PRESSED); break;
                case LocalWhite: lv_obj_set_style_text_color(obj, lv_color_white(), 0); break;
                case LocalBlackFocused: lv_obj_set_style_text_color(obj, lv_color_black(), LV_STATE_FOCUSED); break;
            }
        }
        lv_obj_add_state(obj, c.state);
        EXPECT_EQ(text_color(obj), c.expected) << c.name;
        lv_obj_delete(obj);
    }
}

TEST_F(StyleTest, StateChangesSwitchStylesBackAndForth) {
    lv_obj_t* obj = lv_obj_create(screen);
    lv_obj_add_style(obj, &red, 0);
    lv_obj_add_style(obj, &blue, LV_STATE_FOCUSED);
    lv_obj_add_state(obj, LV_STATE_FOCUSED);
    EXPECT_EQ(text_color(obj), 0x0000FFu);
    lv_obj_remove_state(obj, LV_STATE_FOCUSED);
    EXPECT_EQ(text_color(obj), 0xFF0000u);
}

/* Every value is read once before the change, so a value remembered from that read must not
 * outlive the change. */
TEST_F(StyleTest, ValuesReadBeforeAChangeFollowIt) {
    struct Objs {
        lv_obj_t* parent;
        lv_obj_t* other_parent;
        lv_obj_t* child;
        lv_style_t* red;
        lv_style_t* blue;
    };
    // The colours are the child's, though no change writes one to it: they come from its current
    // parent, or are the default black when no ancestor sets one.
    const struct {
        const char* name;
        void (*change)(Objs&);
        uint32_t before;
        uint32_t after;
    } cases[] = {
        {"shared style's value edited in place", [](Objs& o) { lv_style_set_text_color(o.red, lv_color_hex(0x0000FF)); },
         0xFF0000, 0x0000FF},
        {"shared style gains the property", [](Objs& o) {
             lv_style_remove_prop(o.red, LV_STYLE_TEXT_COLOR);
             lv_style_set_text_color(o.red, lv_color_hex(0x00FF00));
         }, 0xFF0000, 0x00FF00},
        {"shared style loses the property", [](Objs& o) { lv_style_remove_prop(o.red, LV_STYLE_TEXT_COLOR); },
         0xFF0000, 0x000000},
        {"style replaced", [](Objs& o) { lv_obj_replace_style(o.parent, o.red, o.blue, 0); }, 0xFF0000,
         0x0000FF},
        {"inherited from a new parent", [](Objs& o) { lv_obj_set_parent(o.child, o.other_parent); }, 0xFF0000,
         0x00FF00},
        {"parent's state", [](Objs& o) { lv_obj_add_state(o.parent, LV_STATE_PRESSED); }, 0xFF0000, 0x0000FF},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Objs o{lv_obj_create(screen), lv_obj_create(screen), nullptr, &red, &blue};
        o.child = lv_obj_create(o.parent);
        lv_obj_add_style(o.parent, &red, 0);
        lv_obj_add_style(o.parent, &blue, LV_STATE_PRESSED);
        lv_obj_add_style(o.other_parent, &green, 0);
        EXPECT_EQ(text_color(o.child), c.before);
        c.change(o);
        EXPECT_EQ(text_color(o.child), c.after);
        // Deleting a parent deletes its children, so the child goes with whichever parent it has
        // by now and must not be deleted separately.
        lv_obj_delete(o.parent);
        lv_obj_delete(o.other_parent);
        // Some rows edit or empty the shared red style, so it is rebuilt for the next row, once
        // the objects that used it are gone.
        lv_style_reset(&red);
        lv_style_set_text_color(&red, lv_color_hex(0xFF0000));
    }
}

/* More values than the remembered ones fit, read over and over in one order and then the other:
 * each read must give its own object's, part's and property's value, never a neighbour's. */
TEST_F(StyleTest, ManyObjectsPartsAndPropertiesKeepTheirOwnValues) {
    constexpr int32_t kObjects = 600;
    std::vector<lv_obj_t*> objs;
    for(int32_t i = 0; i < kObjects; i++) {
        lv_obj_t* o = lv_obj_create(screen);
        // Opacity is 8 bits wide and repeats every 256 objects (300 is stored as 44), so the check
        // applies the same cast. Top padding is not cut and tells all 600 objects apart within a
        // part; the offsets 1 and 7 separate the two parts of one object.
        lv_obj_set_style_opa(o, static_cast<lv_opa_t>(i), LV_PART_MAIN);
        lv_obj_set_style_opa(o, static_cast<lv_opa_t>(i + 1), LV_PART_SCROLLBAR);
        lv_obj_set_style_pad_top(o, i, LV_PART_MAIN);
        lv_obj_set_style_pad_top(o, i + 7, LV_PART_SCROLLBAR);
        objs.push_back(o);
    }
    auto check = [&](int32_t i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lv_obj_get_style_opa(objs[i], LV_PART_MAIN), static_cast<lv_opa_t>(i));
        EXPECT_EQ(lv_obj_get_style_opa(objs[i], LV_PART_SCROLLBAR), static_cast<lv_opa_t>(i + 1));
        EXPECT_EQ(lv_obj_get_style_pad_top(objs[i], LV_PART_MAIN), i);
        EXPECT_EQ(lv_obj_get_style_pad_top(objs[i], LV_PART_SCROLLBAR), i + 7);
    };
    for(int round = 0; round < 3; round++) {
        for(int32_t i = 0; i < kObjects; i++) check(i);
        for(int32_t i = kObjects - 1; i >= 0; i--) check(i);
    }
}

/* Changes are counted in a small number that wraps: a value read just before a long run of
 * unrelated changes must not come back current when the count comes round again. */
TEST_F(StyleTest, ValueReadBeforeManyChangesFollowsItsOwnChange) {
    lv_obj_t* obj = lv_obj_create(screen);
    lv_style_t own, unrelated;
    lv_style_init(&own);
    lv_style_init(&unrelated);
    lv_obj_add_style(obj, &own, 0);
    /* One of these run lengths brings the count back to where the read left it, whatever the
     * number of steps one edit takes. */
    for(int32_t extra = 0; extra < 12; extra++) {
        SCOPED_TRACE(extra);
        lv_style_set_pad_left(&own, 1);
        // This read lets the value 1 be remembered; without it the later check for 2 would prove
        // nothing, so a failure here ends the test.
        ASSERT_EQ(lv_obj_get_style_pad_left(obj, LV_PART_MAIN), 1);
        lv_style_set_pad_left(&own, 2);
        // The edit of own just above counts too. If one edit took one step of a 16-bit count,
        // extra = 1 would give 65535 unrelated edits plus that one: 65536, a full turn.
        for(int32_t i = 0; i < 0x10000 - extra; i++) lv_style_set_pad_left(&unrelated, i);
        EXPECT_EQ(lv_obj_get_style_pad_left(obj, LV_PART_MAIN), 2);
    }
    // Both styles are locals, so the object pointing at own must go before they are reset and
    // leave scope.
    lv_obj_delete(obj);
    lv_style_reset(&own);
    lv_style_reset(&unrelated);
}

TEST_F(StyleTest, TextPropertiesInheritFromTheParentOthersDoNot) {
    lv_obj_t* grandparent = lv_obj_create(screen);
    lv_obj_t* parent = lv_obj_create(grandparent);
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_add_style(grandparent, &red, 0);
    lv_obj_set_style_bg_color(grandparent, lv_color_hex(0x123456), 0);
    lv_obj_set_style_text_opa(parent, 100, 0);
    EXPECT_EQ(text_color(child), 0xFF0000u);
    EXPECT_EQ(lv_obj_get_style_text_opa(child, LV_PART_MAIN), 100);
    /* Another part of the child takes its main part's value first. */
    lv_obj_set_style_text_color(child, lv_color_hex(0x0000FF), 0);
    EXPECT_EQ(text_color(child, LV_PART_SCROLLBAR), 0x0000FFu);
    /* Background colour is not inherited. */
    EXPECT_TRUE(lv_color_eq(lv_obj_get_style_bg_color(child, LV_PART_MAIN), lv_color_white()));
    /* The parent's state styles reach the child through inheritance. */
    lv_obj_add_style(parent, &green, LV_STATE_FOCUSED);
    // With the child's own colour gone, inheritance takes over again. The parent's green needs the
    // focused state, so the search passes it and finds the grandparent's red; once the parent is
    // focused, the nearer green wins.
    lv_obj_remove_local_style_prop(child, LV_STYLE_TEXT_COLOR, 0);
    EXPECT_EQ(text_color(child), 0xFF0000u);
    lv_obj_add_state(parent, LV_STATE_FOCUSED);
    EXPECT_EQ(text_color(child), 0x00FF00u);
}

TEST_F(StyleTest, RemovingStylesBySelector) {
    lv_obj_t* obj = lv_obj_create(screen);
    lv_obj_add_style(obj, &red, 0);
    lv_obj_add_style(obj, &green, LV_PART_SCROLLBAR);
    lv_obj_add_style(obj, &blue, LV_STATE_FOCUSED);
    lv_obj_set_style_text_color(obj, lv_color_white(), LV_PART_SCROLLBAR);
    /* Another part's selector leaves red; any selector removes blue. */
    lv_obj_remove_style(obj, &red, LV_PART_SCROLLBAR);
    lv_obj_remove_style(obj, &blue, LV_PART_ANY | LV_STATE_ANY);
    // Focus is set so that blue would show if it were still attached. The scrollbar part reads
    // white because its local colour beats the shared green.
    lv_obj_add_state(obj, LV_STATE_FOCUSED);
    EXPECT_EQ(text_color(obj), 0xFF0000u);
    EXPECT_EQ(text_color(obj, LV_PART_SCROLLBAR), 0xFFFFFFu);
    lv_obj_remove_style_all(obj);
    EXPECT_EQ(text_color(obj, LV_PART_SCROLLBAR), 0x000000u);
    lv_style_value_t v;
    // This looks only at the object's local styles, without shared styles, inheritance or
    // defaults, so it shows that the value itself is gone.
    EXPECT_EQ(lv_obj_get_local_style_prop(obj, LV_STYLE_TEXT_COLOR, &v, LV_PART_SCROLLBAR), LV_STYLE_RES_NOT_FOUND);
}

TEST_F(StyleTest, StyleSizesOverrideTheClassDefaultAndReportedChangesApply) {
    lv_style_t sized;
    lv_style_init(&sized);
    lv_style_set_width(&sized, 40);
    lv_obj_t* obj = lv_obj_create(screen);
    lv_obj_add_style(obj, &sized, 0);
    lv_obj_update_layout(obj);
    EXPECT_EQ(lv_obj_get_width(obj), 40);
    EXPECT_EQ(lv_obj_get_height(obj), LV_DPI_DEF);
    lv_style_set_width(&sized, LV_PCT(50));
    // Editing a shared style in place does not make the objects using it lay out again; the report
    // does. 50% of a 160-pixel-wide parent then gives the expected 80.
    lv_obj_report_style_change(&sized);
    lv_obj_update_layout(obj);
    EXPECT_EQ(lv_obj_get_width(obj), 80);
    lv_obj_delete(obj);
    lv_style_reset(&sized);
}

// Both theme callbacks reach this record through their user_data. A null entry in objs stands for
// one call of the parent theme, so the list shows which theme ran first.
struct ThemeLog {
    std::vector<const lv_obj_class_t*> classes;
    std::vector<lv_obj_t*> objs;
    lv_style_t screen_style;
};

// For a class that inherits its theme, LVGL presents the object under its base class first, so two
// calls for one object can record different classes. Only objects without a parent get the screen
// style, which is why the child in the test stays transparent.
void record_apply(lv_theme_t* th, lv_obj_t* obj) {
    auto* log = static_cast<ThemeLog*>(th->user_data);
    log->classes.push_back(lv_obj_get_class(obj));
    log->objs.push_back(obj);
    if(lv_obj_get_parent(obj) == nullptr) lv_obj_add_style(obj, &log->screen_style, 0);
}

void parent_apply(lv_theme_t* th, lv_obj_t* obj) {
    auto* log = static_cast<ThemeLog*>(th->user_data);
    log->objs.push_back(nullptr); /* marks the parent theme's turn */
    (void)obj;
}

const lv_obj_class_t inheriting_class = {
    .base_class = &lv_obj_class,
    .name = "inheriting",
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

TEST_F(StyleTest, ThemeAppliesToEachNewObjectParentThemeFirst) {
    ThemeLog log;
    lv_style_init(&log.screen_style);
    lv_style_set_bg_opa(&log.screen_style, LV_OPA_COVER);
    lv_theme_t parent = {};
    parent.apply_cb = parent_apply;
    parent.user_data = &log;
    lv_theme_t th = {};
    lv_theme_set_apply_cb(&th, record_apply);
    lv_theme_set_parent(&th, &parent);
    th.user_data = &log;
    th.disp = disp;

    lv_display_set_theme(disp, &th);
    /* An empty display's first root, its bottom layer, is styled at once (LVGL 9.4 picks that one). */
    lv_obj_t* bottom = lv_display_get_layer_bottom(disp);
    ASSERT_EQ(log.objs.size(), 2u);
    EXPECT_EQ(log.objs[0], nullptr);
    EXPECT_EQ(log.objs[1], bottom);
    EXPECT_EQ(lv_obj_get_style_bg_opa(bottom, LV_PART_MAIN), LV_OPA_COVER);

    log.classes.clear();
    lv_obj_t* child = lv_obj_create(screen);
    lv_obj_t* special = lv_obj_class_create_obj(&inheriting_class, screen);
    lv_obj_class_init_obj(special);
    /* A class that inherits the theme is styled as its base class first. */
    EXPECT_EQ(log.classes, (std::vector<const lv_obj_class_t*>{&lv_obj_class, &lv_obj_class, &inheriting_class}));
    EXPECT_EQ(lv_obj_get_style_bg_opa(child, LV_PART_MAIN), LV_OPA_TRANSP);
    EXPECT_EQ(lv_theme_get_from_obj(child), &th);

    lv_display_t* other = lv_display_create(10, 10);
    // Taken after the second display exists, so objects made along with it are not counted. A
    // theme set on one display must leave another's objects alone.
    const size_t before = log.objs.size();
    lv_obj_create(lv_display_get_screen_active(other));
    EXPECT_EQ(log.objs.size(), before);
    lv_display_delete(other);
    // The themes, the log and its style live in this stack frame, while the bottom layer is still
    // alive. The display lets go of the theme and the layer of the style before the style is
    // reset.
    lv_display_set_theme(disp, nullptr);
    lv_obj_remove_style_all(bottom);
    lv_style_reset(&log.screen_style);
}

}  // namespace
