// The renderer against golden pictures, and the frame buffers' pixel layouts.

#include "lv_draw_fixture.h"

#include <functional>
#include <string>

namespace {

/* A 4 x 4 ARGB8888 test image: a colour quadrant each, the bottom-right one half transparent. */
const uint8_t kQuadrants[4 * 4 * 4] = {
#define PX(r, g, b, a) b, g, r, a
    PX(255, 0, 0, 255), PX(255, 0, 0, 255), PX(0, 255, 0, 255), PX(0, 255, 0, 255),
    PX(255, 0, 0, 255), PX(255, 0, 0, 255), PX(0, 255, 0, 255), PX(0, 255, 0, 255),
    PX(0, 0, 255, 255), PX(0, 0, 255, 255), PX(255, 255, 255, 128), PX(255, 255, 255, 128),
    PX(0, 0, 255, 255), PX(0, 0, 255, 255), PX(255, 255, 255, 128), PX(255, 255, 255, 128),
#undef PX
};

// Describes kQuadrants as an in-memory LVGL image. The pixel data is shared, not copied, so each
// descriptor made here points at the same constant array.
lv_image_dsc_t quadrants() {
    lv_image_dsc_t img = {};
    img.header.magic = LV_IMAGE_HEADER_MAGIC;
    img.header.cf = LV_COLOR_FORMAT_ARGB8888;
    img.header.w = 4;
    img.header.h = 4;
    // Four pixels of four bytes, with no padding.
    img.header.stride = 16;
    img.data = kQuadrants;
    img.data_size = sizeof(kQuadrants);
    return img;
}

/* Draws an image over `area` through an object's own drawing step. */
struct ImageObj {
    // The descriptor is held by value so that the address passed as the draw source lives as long
    // as this struct.
    lv_image_dsc_t img;
    // Carries just the opacity, recolour and recolour strength to draw_image_cb; its other fields
    // are not read.
    lv_draw_image_dsc_t dsc;
};

/* The picture scaled to fill the object, with the case's opacity and recolour. */
void draw_image_cb(lv_event_t* e) {
    // The callback runs during a refresh, long after it was registered, so the ImageObj behind the
    // user data has to outlive the object's last drawing.
    auto* io = static_cast<ImageObj*>(lv_event_get_user_data(e));
    lv_layer_t* layer = lv_event_get_layer(e);
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    lv_draw_image_dsc_t d;
    // Starts from LVGL's defaults and copies three fields. Copying the case's whole descriptor
    // would bring in its zero-filled fields.
    lv_draw_image_dsc_init(&d);
    d.opa = io->dsc.opa;
    d.recolor = io->dsc.recolor;
    d.recolor_opa = io->dsc.recolor_opa;
    d.src = &io->img;
    // With the pivot at the top-left corner, scaling grows the image right and down from the
    // object's own corner.
    d.pivot = {0, 0};
    // LV_SCALE_NONE is 256, meaning 1:1. A 16 pixel wide object over the 4 pixel image gives 16 *
    // 256 / 4 = 1024, four times the size. Multiplying before dividing keeps fractions such as 26
    // / 4 = 6.5, which becomes 1664.
    d.scale_x = lv_obj_get_width(obj) * LV_SCALE_NONE / static_cast<int32_t>(io->img.header.w);
    d.scale_y = lv_obj_get_height(obj) * LV_SCALE_NONE / static_cast<int32_t>(io->img.header.h);
    // The area has the image's unscaled size, since the scale factors are applied on top of it;
    // the corners are inclusive, hence the -1.
    const lv_area_t a = {obj->coords.x1, obj->coords.y1, obj->coords.x1 + static_cast<int32_t>(io->img.header.w) - 1,
                         obj->coords.y1 + static_cast<int32_t>(io->img.header.h) - 1};
    lv_draw_image(layer, &d, &a);
}

}  // namespace

// Builds objects on the colour screen, renders at once and compares either with a stored picture
// or with single pixels. Tests that try several cases empty the screen between them, so that one
// case cannot show through in the next.
class RenderGolden : public LvDrawTest {
public:
    // Refreshes synchronously, so the comparison sees the tree as it is now. An empty string from
    // lv_test_golden means a match; a mismatch is not fatal, and the remaining cases still run.
    void expect_golden(const char* name) {
        lv_refr_now(color);
        EXPECT_EQ(lv_test_golden(color, name), "") << name;
    }

    /* A horizontal black-to-white backdrop for the blend modes. */
    void backdrop() {
        lv_obj_t* bg = filled(color_screen, 64, 32, 0, 0, 0x000000);
        lv_obj_set_style_bg_grad_color(bg, lv_color_hex(0xFFFFFF), 0);
        lv_obj_set_style_bg_grad_dir(bg, LV_GRAD_DIR_HOR, 0);
    }

    // A member rather than a local, because callbacks keep its address until the refresh. Its
    // drawing settings start at zero, so a case has to set the opacity before the image can be
    // seen.
    ImageObj image_obj = {quadrants(), {}};
};

// Each case builds a small scene, and its name is also the golden picture's name.
TEST_F(RenderGolden, DrawingFeaturesMatchTheirGoldens) {
    struct Case {
        const char* name;
        // Gets the fixture as an argument, so the scene functions need no captures.
        std::function<void(RenderGolden*)> build;
    };
    const Case cases[] = {
        {"radius",
         [](RenderGolden* t) {
             lv_obj_set_style_radius(t->filled(t->color_screen, 28, 24, 2, 4, 0xFF8000), 6, 0);
             // On a square object the circle radius gives a full disc.
             lv_obj_set_style_radius(t->filled(t->color_screen, 24, 24, 36, 4, 0x00A0FF), LV_RADIUS_CIRCLE, 0);
         }},
        {"border",
         [](RenderGolden* t) {
             lv_obj_t* a = t->filled(t->color_screen, 28, 24, 2, 4, 0x202060);
             lv_obj_set_style_border_width(a, 3, 0);
             lv_obj_set_style_border_color(a, lv_color_hex(0xFFFF00), 0);
             lv_obj_t* b = t->filled(t->color_screen, 26, 24, 34, 4, 0x202060);
             lv_obj_set_style_border_width(b, 2, 0);
             lv_obj_set_style_border_color(b, lv_color_hex(0x00FF00), 0);
             // A half transparent border shows how it mixes with its own object's background along
             // the rounded edge.
             lv_obj_set_style_border_opa(b, LV_OPA_50, 0);
             lv_obj_set_style_radius(b, 8, 0);
         }},
        {"gradient",
         [](RenderGolden* t) {
             lv_obj_t* v = t->filled(t->color_screen, 30, 32, 0, 0, 0xFF0000);
             lv_obj_set_style_bg_grad_color(v, lv_color_hex(0x0000FF), 0);
             lv_obj_set_style_bg_grad_dir(v, LV_GRAD_DIR_VER, 0);
             lv_obj_t* h = t->filled(t->color_screen, 32, 32, 32, 0, 0x00FF00);
             lv_obj_set_style_bg_grad_color(h, lv_color_hex(0xFF00FF), 0);
             lv_obj_set_style_bg_grad_dir(h, LV_GRAD_DIR_HOR, 0);
             // Stops run from 0 to 255 across the object. On 32 pixels, 64 and 192 fall near
             // pixels 8 and 24, so the colour is flat in the outer quarters and changes between
             // them.
             lv_obj_set_style_bg_main_stop(h, 64, 0);
             lv_obj_set_style_bg_grad_stop(h, 192, 0);
             lv_obj_set_style_bg_grad_opa(h, LV_OPA_30, 0);
         }},
        {"opacity",
         [](RenderGolden* t) {
             // A white lower half under the translucent object, which starts above it, shows the
             // blending over both black and white.
             t->filled(t->color_screen, 64, 16, 0, 16, 0xFFFFFF);
             /* Parent and child overlap inside the layer: the child must not show the parent through it. */
             lv_obj_t* p = t->filled(t->color_screen, 40, 24, 4, 4, 0xFF0000);
             lv_obj_set_style_opa(p, LV_OPA_50, 0);
             lv_obj_set_style_pad_all(p, 0, 0);
             t->filled(p, 20, 12, 10, 6, 0x0000FF);
         }},
        {"clip_corner",
         [](RenderGolden* t) {
             lv_obj_t* p = t->filled(t->color_screen, 40, 28, 12, 2, 0x404040);
             lv_obj_set_style_radius(p, 10, 0);
             // The child below is as wide as its parent and starts at its top, so without this
             // clipping it would fill the rounded corners.
             lv_obj_set_style_clip_corner(p, true, 0);
             lv_obj_set_style_border_width(p, 1, 0);
             lv_obj_set_style_border_color(p, lv_color_hex(0xFFFFFF), 0);
             lv_obj_set_style_pad_all(p, 0, 0);
             t->filled(p, 40, 14, 0, 0, 0x00FF00);
         }},
        {"recolor",
         [](RenderGolden* t) {
             t->image_obj.dsc.opa = LV_OPA_COVER;
             t->image_obj.dsc.recolor = lv_color_hex(0xFFFF00);
             t->image_obj.dsc.recolor_opa = LV_OPA_50;
             lv_obj_t* o = box(t->color_screen, 16, 16, 4, 8);
             lv_obj_add_event_cb(o, draw_image_cb, LV_EVENT_DRAW_MAIN, &t->image_obj);
             lv_obj_t* o2 = box(t->color_screen, 16, 16, 28, 8);
             // Static because the drawing happens in expect_golden, after this function has
             // returned. It is a second ImageObj because both objects are drawn in the same
             // refresh, and changing image_obj would alter the first one as well.
             static ImageObj faded = {quadrants(), {}};
             faded.dsc.opa = LV_OPA_40;
             lv_obj_add_event_cb(o2, draw_image_cb, LV_EVENT_DRAW_MAIN, &faded);
         }},
        {"scaling",
         [](RenderGolden* t) {
             t->image_obj.dsc.opa = LV_OPA_COVER;
             // Three sizes cover 1:1, six times enlarged, and uneven scaling: 26 x 12 gives
             // factors of 6.5 across and 3 down.
             lv_obj_t* o = box(t->color_screen, 4, 4, 2, 2);
             lv_obj_add_event_cb(o, draw_image_cb, LV_EVENT_DRAW_MAIN, &t->image_obj);
             lv_obj_t* big = box(t->color_screen, 24, 24, 10, 2);
             lv_obj_add_event_cb(big, draw_image_cb, LV_EVENT_DRAW_MAIN, &t->image_obj);
             lv_obj_t* wide = box(t->color_screen, 26, 12, 36, 10);
             lv_obj_add_event_cb(wide, draw_image_cb, LV_EVENT_DRAW_MAIN, &t->image_obj);
         }},
    };
    for(const Case& c : cases) {
        lv_obj_clean(color_screen);
        // Drops the previous case's opacity and recolour. The objects that pointed here have
        // already been deleted by the line above.
        image_obj.dsc = {};
        c.build(this);
        expect_golden(c.name);
    }
}

// Draws the same colour over a black-to-white ramp once per mode, so each picture shows the mode
// against dark and light backgrounds.
TEST_F(RenderGolden, EachBlendModeMatchesItsGolden) {
    const std::pair<lv_blend_mode_t, const char*> modes[] = {
        {LV_BLEND_MODE_NORMAL, "blend_normal"},         {LV_BLEND_MODE_ADDITIVE, "blend_additive"},
        {LV_BLEND_MODE_SUBTRACTIVE, "blend_subtractive"}, {LV_BLEND_MODE_MULTIPLY, "blend_multiply"},
        {LV_BLEND_MODE_DIFFERENCE, "blend_difference"},
    };
    for(auto [mode, name] : modes) {
        lv_obj_clean(color_screen);
        backdrop();
        // Smaller than the backdrop, leaving a margin of the plain ramp to compare with.
        lv_obj_t* o = filled(color_screen, 48, 16, 8, 8, 0x80C040);
        lv_obj_set_style_blend_mode(o, mode, 0);
        expect_golden(name);
    }
}

// Checks the arithmetic with exact numbers, independently of the stored pictures.
TEST_F(RenderGolden, BlendModesComputePerChannel) {
    struct Case {
        lv_blend_mode_t mode;
        uint32_t expected; /* 0x80C040 over 0x604020 */
    };
    // Worked by channel: additive gives 80+60=E0, C0+40 capped at FF, 40+20=60. Subtractive takes
    // the object from the background and stops at 0. Multiply divides by full scale: 128*96 comes
    // to 48 (30), 64*32 to 8. Difference is the absolute distance: 20, 80, 20.
    const Case cases[] = {
        {LV_BLEND_MODE_NORMAL, 0x80C040},   {LV_BLEND_MODE_ADDITIVE, 0xE0FF60},
        {LV_BLEND_MODE_SUBTRACTIVE, 0x000000}, {LV_BLEND_MODE_MULTIPLY, 0x303008},
        {LV_BLEND_MODE_DIFFERENCE, 0x208020},
    };
    for(const Case& c : cases) {
        lv_obj_clean(color_screen);
        filled(color_screen, 64, 32, 0, 0, 0x604020);
        lv_obj_set_style_blend_mode(filled(color_screen, 8, 8, 4, 4, 0x80C040), c.mode, 0);
        lv_refr_now(color);
        // (6, 6) lies inside the 8 x 8 object placed at (4, 4); (20, 20) lies outside and must
        // keep the background colour.
        EXPECT_EQ(color_px(6, 6), c.expected) << c.mode;
        EXPECT_EQ(color_px(20, 20), 0x604020u) << c.mode;
    }
}

/* LVGL 9.4 composites nothing of a blend-mode object one pixel high; the normal mode and a
 * thin column still draw. */
TEST_F(RenderGolden, BlendModeHairlinesFollowLvgl) {
    struct Case {
        lv_blend_mode_t mode;
        int32_t w, h;
        uint32_t expected; /* at the object's first pixel */
    };
    // The expected 0x604020 is the untouched background. The 17 x 1 case shows that width does not
    // help a single row, and the 1 x 2 case that a second row is enough for blending.
    const Case cases[] = {
        {LV_BLEND_MODE_ADDITIVE, 1, 1, 0x604020},    {LV_BLEND_MODE_MULTIPLY, 17, 1, 0x604020},
        {LV_BLEND_MODE_DIFFERENCE, 1, 2, 0x208020},  {LV_BLEND_MODE_SUBTRACTIVE, 3, 2, 0x000000},
        {LV_BLEND_MODE_NORMAL, 1, 1, 0x80C040},
    };
    for(const Case& c : cases) {
        lv_obj_clean(color_screen);
        filled(color_screen, 64, 32, 0, 0, 0x604020);
        lv_obj_set_style_blend_mode(filled(color_screen, c.w, c.h, 4, 4, 0x80C040), c.mode, 0);
        lv_refr_now(color);
        EXPECT_EQ(color_px(4, 4), c.expected) << c.mode << " " << c.w << "x" << c.h;
    }
}

/* Layers are drawn again every frame, at whatever size the object has then: nothing of an earlier
 * frame's layer may show, and a smaller layer is laid out at its own width. */
TEST_F(RenderGolden, LayersStartEachFrameEmptyAtTheirNewSize) {
    // The frames below all change this one pair of objects, so each starts from the state the
    // previous one left and their order matters.
    lv_obj_t* layered = box(color_screen, 20, 10, 4, 4);
    lv_obj_set_style_pad_all(layered, 0, 0);
    lv_obj_remove_flag(layered, LV_OBJ_FLAG_SCROLLABLE);
    // A blend mode other than normal makes LVGL draw the object through a layer, which is what
    // this test needs.
    lv_obj_set_style_blend_mode(layered, LV_BLEND_MODE_ADDITIVE, 0);
    lv_obj_t* inner = filled(layered, 4, 4, 0, 0, 0xFF0000);
    struct Frame {
        const char* name;
        void (*change)(lv_obj_t* layered, lv_obj_t* inner);
        // A negative red_x means that no pixel should be red in that frame.
        int32_t red_x, red_y;     /* a pixel that must show the inner object */
        int32_t black_x, black_y; /* and one that must not */
    };
    // With the layer at (4, 4), the inner square first covers 4 to 7 both ways. Moved by (10, 4)
    // it covers x 14 to 17 and y 8 to 11, so (15, 9) turns red and its old place at (5, 5) must be
    // black. Once hidden, (15, 9) must be black again.
    const Frame frames[] = {
        {"first frame", [](lv_obj_t*, lv_obj_t*) {}, 5, 5, 12, 5},
        {"inner object moved", [](lv_obj_t*, lv_obj_t* in) { lv_obj_set_pos(in, 10, 4); }, 15, 9, 5, 5},
        {"inner object hidden", [](lv_obj_t*, lv_obj_t* in) { lv_obj_add_flag(in, LV_OBJ_FLAG_HIDDEN); }, -1, -1, 15, 9},
        {"layer narrower, inner object back", [](lv_obj_t* l, lv_obj_t* in) {
             // The layer now spans x 4 to 10 and y 4 to 12, with the inner square at x 7 to 10 and
             // y 9 to 12. (10, 12) is the last pixel of both, where rows laid out at the old width
             // would show up as a shift.
             lv_obj_set_size(l, 7, 9);
             lv_obj_remove_flag(in, LV_OBJ_FLAG_HIDDEN);
             lv_obj_set_pos(in, 3, 5);
         }, 10, 12, 6, 8},
    };
    for(const Frame& f : frames) {
        SCOPED_TRACE(f.name);
        f.change(layered, inner);
        lv_refr_now(color);
        if(f.red_x >= 0) {
            EXPECT_EQ(color_px(f.red_x, f.red_y), 0xFF0000u);
        }
        EXPECT_EQ(color_px(f.black_x, f.black_y), 0u);
    }
}

TEST_F(RenderGolden, FramesUseTheDisplaysPixelLayouts) {
    /* Colour display: three bytes per pixel, blue first. */
    filled(color_screen, 1, 1, 3, 0, 0x123456);
    lv_refr_now(color);
    // Pixel 3 of the first row starts at byte 3 * 3 = 9.
    EXPECT_EQ(color_buf[9], 0x56);
    EXPECT_EQ(color_buf[10], 0x34);
    EXPECT_EQ(color_buf[11], 0x12);
    EXPECT_EQ(color_buf[0], 0); /* screen background black, not the buffer's old content */

    /* Back display: one grey byte per pixel, the colour's brightness. */
    filled(screen, 1, 1, 2, 1, 0xFFFFFF);
    filled(screen, 1, 1, 3, 1, 0xFF0000);
    filled(screen, 1, 1, 4, 1, 0x00FF00);
    lv_refr_now(disp);
    // Rows of this buffer are 160 bytes long, so 160 + 2 is pixel (2, 1). The grey is weighted by
    // perceived brightness: pure red gives about 0.299 * 255 = 76 and pure green 0.587 * 255 =
    // 150, where a plain average would give 85 for both.
    EXPECT_EQ(back_buf[160 + 2], 255);
    EXPECT_EQ(back_buf[160 + 3], 76);
    EXPECT_EQ(back_buf[160 + 4], 150);
    EXPECT_EQ(back_buf[0], 0);
    EXPECT_EQ(lv_test_golden(disp, "back_l8"), "");
}

TEST_F(RenderGolden, HiddenAndClippedObjectsDrawNothing) {
    lv_obj_t* hidden = filled(color_screen, 10, 10, 0, 0, 0xFFFFFF);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    lv_obj_t* parent = filled(color_screen, 10, 10, 20, 0, 0x000010);
    lv_obj_set_style_pad_all(parent, 0, 0);
    // A scrollable parent would react to the overflowing child with a scrollbar, which could
    // disturb the pixels checked.
    lv_obj_remove_flag(parent, LV_OBJ_FLAG_SCROLLABLE);
    filled(parent, 30, 5, 0, 0, 0xFF0000); /* sticks out of its parent on the right */
    lv_refr_now(color);
    EXPECT_EQ(color_px(5, 5), 0u);
    // The child spans x 20 to 49 but its parent ends at 29: x 25 is inside both, x 35 is inside
    // the child alone and must stay black.
    EXPECT_EQ(color_px(25, 2), 0xFF0000u);
    EXPECT_EQ(color_px(35, 2), 0u);
}

namespace {

/* The drawing stages' events an object hears during one frame, in order. */
std::vector<std::string> g_heard;

// Relies on LVGL numbering the six drawing stages consecutively, from the main stage's start to
// the post stage's end.
bool is_draw_stage(lv_event_code_t code) {
    return code >= LV_EVENT_DRAW_MAIN_BEGIN && code <= LV_EVENT_DRAW_POST_END;
}

void hear(lv_event_t* e) {
    // Callbacks for all events and class callbacks also receive layout, style and other events,
    // which are filtered out here. Names are stored instead of codes so that a failed comparison
    // is readable.
    if(is_draw_stage(lv_event_get_code(e))) g_heard.push_back(lv_event_code_get_name(lv_event_get_code(e)));
}

// Adds a listener for a later stage while an earlier one is being delivered; the new one must be
// heard in the same frame. It then removes itself, so another drawing would not add a second
// listener.
void hear_and_listen_for_main_end(lv_event_t* e) {
    hear(e);
    lv_obj_add_event_cb(lv_event_get_current_target_obj(e), hear, LV_EVENT_DRAW_MAIN_END, nullptr);
    lv_obj_remove_event_cb(lv_event_get_current_target_obj(e), hear_and_listen_for_main_end);
}

void hearing_class_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first, which includes the actual drawing. A result other
    // than OK means the object was deleted meanwhile, so the event must not be touched any more.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    hear(e);
}

// Sizes left out are zero, for which LVGL uses the base class's values.
const lv_obj_class_t hearing_obj_class = {
    .base_class = &lv_obj_class,
    .event_cb = hearing_class_event,
    .name = "hearing obj",
};

// The same callback serves both classes because it passes on the class it was called with, so the
// event goes to the label's handler here and to the plain object's above.
const lv_obj_class_t hearing_label_class = {
    .base_class = &lv_label_class,
    .event_cb = hearing_class_event,
    .name = "hearing label",
};

// Does what LVGL's own create functions do: the first call allocates the object, the second runs
// the constructors and applies the theme. An object without the second step is not ready for use.
lv_obj_t* make_obj(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

}  // namespace

/* Whoever listens to an object's drawing stages hears each of them, in order, in the frame they
 * listen; nobody else is asked. */
TEST_F(RenderGolden, DrawingStagesReachEveryoneListening) {
    // The order is part of the expectation, since the vectors are compared element by element.
    const std::vector<std::string> all = {"LV_EVENT_DRAW_MAIN_BEGIN", "LV_EVENT_DRAW_MAIN", "LV_EVENT_DRAW_MAIN_END",
                                          "LV_EVENT_DRAW_POST_BEGIN", "LV_EVENT_DRAW_POST", "LV_EVENT_DRAW_POST_END"};
    struct Case {
        const char* name;
        std::function<lv_obj_t*(lv_obj_t* parent)> make;
        std::vector<std::string> heard;
    };
    // Returns a function that makes a plain object with one callback. The filter is a plain
    // integer because it may combine an event code with the LV_EVENT_PREPROCESS flag. The captures
    // are copies, since the returned function outlives this call.
    const auto plain_with = [](lv_event_cb_t cb, uint32_t filter) {
        return [cb, filter](lv_obj_t* parent) {
            lv_obj_t* o = lv_obj_create(parent);
            lv_obj_add_event_cb(o, cb, static_cast<lv_event_code_t>(filter), nullptr);
            return o;
        };
    };
    const Case cases[] = {
        {"callback for every event", plain_with(hear, LV_EVENT_ALL), all},
        {"callback for the last stage's end", plain_with(hear, LV_EVENT_DRAW_POST_END), {"LV_EVENT_DRAW_POST_END"}},
        {"preprocess callback for the first stage's start",
         plain_with(hear, LV_EVENT_DRAW_MAIN_BEGIN | LV_EVENT_PREPROCESS), {"LV_EVENT_DRAW_MAIN_BEGIN"}},
        {"callback added while the object is drawn", plain_with(hear_and_listen_for_main_end, LV_EVENT_DRAW_MAIN),
         {"LV_EVENT_DRAW_MAIN", "LV_EVENT_DRAW_MAIN_END"}},
        {"callback removed before the frame",
         [](lv_obj_t* parent) {
             lv_obj_t* o = lv_obj_create(parent);
             lv_obj_add_event_cb(o, hear, LV_EVENT_DRAW_MAIN_END, nullptr);
             // Removed before the object is ever drawn, so a listener that has gone must leave
             // nothing behind that still delivers events.
             lv_obj_remove_event_cb(o, hear);
             return o;
         },
         {}},
        {"class with its own event callback", [](lv_obj_t* parent) { return make_obj(&hearing_obj_class, parent); },
         all},
        {"class built on a label", [](lv_obj_t* parent) { return make_obj(&hearing_label_class, parent); }, all},
        {"nobody listening", [](lv_obj_t* parent) { return lv_label_create(parent); }, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lv_obj_clean(color_screen);
        lv_obj_t* obj = c.make(color_screen);
        // A fixed size gives each object an area to draw, including the label with no text set by
        // the test.
        lv_obj_set_size(obj, 10, 10);
        // Cleared after the object is built and right before the refresh, so the list holds the
        // events of this one frame.
        g_heard.clear();
        lv_refr_now(color);
        EXPECT_EQ(g_heard, c.heard);
    }
}
