// One full refresh of both displays showing a settings-like screen (navigation bar, a five-item
// menu with icons, a status column on the back display; an icon and a title on the front), run
// by the GUI service through its flush into stand-ins of both display services, which copy the
// front frame and pack the back frame to 4 bits as the real ones do. Beside it, pixman
// compositing the same fills, glyph masks and icons into buffers of the same sizes: the
// rendering should be no slower than pixman's. gui_refresh_benchmark_same_thread is this program
// with the renderer drawing in the GUI thread, so the rendering shows without the two hand-overs
// to "swdraw" of each refresh.

#include "gui.h"
#include "gui_private.h"

#include "fake_storage.h"
#include "font_registry_private.h"
#include "runtime_start.h"

#include <korvane_asset_tree.h>
#include <back_display.h>
#include <front_display.h>

#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::array<uint8_t, 72 * 16 * 3> g_front_copy;
// Two grey pixels share each byte, so a 160 x 80 frame packs into 6400 bytes.
std::array<uint8_t, 160 * 80 / 2> g_back_packed;

} // namespace

extern "C" {

void front_display_draw(FrontDisplaySrv*, const uint8_t* frame_buffer) {
    std::memcpy(g_front_copy.data(), frame_buffer, g_front_copy.size());
}

void back_display_draw(BackDisplaySrv*, const uint8_t* frame) {
    for (size_t i = 0; i < g_back_packed.size(); ++i) {
        // The even pixel's top four bits land in the low half and the odd pixel's in the high
        // half: greys 0xAB and 0xCD pack to 0xCA.
        g_back_packed[i] = static_cast<uint8_t>((frame[2 * i] >> 4) | (frame[2 * i + 1] & 0xF0));
    }
}

// gui_srv asks for this width and the height below when it creates the back display, so their
// product must stay twice the size of g_back_packed.
uint32_t back_display_get_width(void) {
    return 160;
}

uint32_t back_display_get_height(void) {
    return 80;
}

} // extern "C"

namespace {

const char* const kItems[] = {"Wi-Fi", "Brightness", "Sound", "Smart home", "About"};
constexpr int kIconSide = 11;
constexpr int kItemHeight = 13;
constexpr int kNavHeight = 16;

// Set at the end of start_gui; build_screen, the refresh benchmark and PixmanScene's constructor
// all dereference it, so none of them may run earlier.
Gui* g_gui = nullptr;
int g_front_srv;
int g_back_srv;

// An 11 x 11 ARGB8888 icon: a ring, opaque in the middle of its stroke, soft at its edges.
struct Icon {
    std::array<uint32_t, kIconSide * kIconSide> pixels{};
    // Points into pixels of the same object, so a copied or moved Icon would still refer to the
    // old one's memory.
    lv_image_dsc_t dsc{};
    Icon() {
        for (int y = 0; y < kIconSide; ++y) {
            for (int x = 0; x < kIconSide; ++x) {
                const int d = (x - 5) * (x - 5) + (y - 5) * (y - 5);
                // The alpha follows the squared distance from the centre pixel (5, 5): up to 6 is
                // clear, 7 to 16 opaque, 17 to 25 half, beyond that clear. Pixel (5, 1) has d = 16
                // and gets 0xFF, while (5, 0) has d = 25 and gets 0x80.
                const uint32_t a = d > 25 ? 0 : d > 16 ? 0x80 : d > 6 ? 0xFF : 0;
                pixels[y * kIconSide + x] = a << 24 | 0xFFFFFF;
            }
        }
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = LV_COLOR_FORMAT_ARGB8888;
        dsc.header.w = kIconSide;
        dsc.header.h = kIconSide;
        dsc.header.stride = kIconSide * 4;
        dsc.data = reinterpret_cast<const uint8_t*>(pixels.data());
        dsc.data_size = sizeof(pixels);
    }
};

// Built on the first call and kept until the process ends, because the image widgets hold on to
// the descriptor's address instead of copying it.
Icon& icon() {
    static Icon i;
    return i;
}

lv_obj_t* row(lv_obj_t* parent, int32_t y, int32_t height) {
    lv_obj_t* r = lv_obj_create(parent);
    lv_obj_set_pos(r, 0, y);
    lv_obj_set_size(r, lv_pct(100), height);
    lv_obj_set_style_pad_left(r, 3, 0);
    lv_obj_set_style_radius(r, 4, 0);
    lv_obj_set_layout(r, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(r, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(r, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // With the left padding of 3 and the 11 pixel icon, this gap puts the label at x = 3 + 11 + 6
    // = 20, the x at which PixmanScene places its text.
    lv_obj_set_style_pad_column(r, 6, 0);
    lv_obj_remove_flag(r, LV_OBJ_FLAG_SCROLLABLE);
    return r;
}

// Creates widgets, so the caller must hold gui_lock; it runs once, before the first measurement.
void build_screen() {
    GuiLayer* main = gui_get_layer(g_gui, GuiLayerIdMain);
    lv_obj_t* back = &gui_layer_get_root_widget(main, GuiDisplayIdBack)->base;
    lv_obj_t* nav = row(back, 0, kNavHeight);
    lv_image_set_src(lv_image_create(nav), &icon().dsc);
    lv_label_set_text(lv_label_create(nav), "SETTINGS");
    for (int i = 0; i < 5; ++i) {
        // Rows follow the navigation bar without gaps: item 1 starts at 16 + 13 = 29, which is
        // also the top of the focused rectangle in PixmanScene::draw.
        lv_obj_t* item = row(back, kNavHeight + i * kItemHeight, kItemHeight);
        lv_image_set_src(lv_image_create(item), &icon().dsc);
        lv_label_set_text(lv_label_create(item), kItems[i]);
        if (i == 1) {
            lv_obj_set_style_bg_color(item, lv_color_white(), 0);
            lv_obj_set_style_bg_opa(item, LV_OPA_COVER, 0);
            lv_obj_set_style_text_color(item, lv_color_black(), 0);
        }
    }
    // The column sits on the System layer, over the 12 pixels at the right that the Main root
    // leaves free. Icons 11 high with a gap of 2 repeat every 13 rows, as in the pixman scene.
    lv_obj_t* status = lv_obj_create(&gui_layer_get_root_widget(gui_get_layer(g_gui, GuiLayerIdSystem), GuiDisplayIdBack)->base);
    lv_obj_set_size(status, 12, 80);
    lv_obj_set_align(status, LV_ALIGN_TOP_RIGHT);
    lv_obj_set_layout(status, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(status, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(status, 2, 0);
    for (int i = 0; i < 3; ++i) {
        lv_image_set_src(lv_image_create(status), &icon().dsc);
    }
    lv_obj_t* front = &gui_layer_get_root_widget(main, GuiDisplayIdFront)->base;
    lv_obj_t* title = row(front, 0, 16);
    lv_image_set_src(lv_image_create(title), &icon().dsc);
    lv_label_set_text(lv_label_create(title), kItems[1]);
}

void BM_GuiFullRefreshOfBothDisplays(benchmark::State& state) {
    lv_display_t* front = g_gui->displays[GuiDisplayIdFront].lv_display;
    lv_display_t* back = g_gui->displays[GuiDisplayIdBack].lv_display;
    for (auto _ : state) {
        // Taken anew in each iteration, because drawing here must not overlap the toolkit's own
        // timers in the GUI thread; the locking is therefore part of the measured time.
        gui_lock(g_gui);
        // Marks the whole screen as changed; without this lv_refr_now would find nothing to redraw
        // after the first pass.
        lv_obj_invalidate(lv_display_get_screen_active(front));
        lv_obj_invalidate(lv_display_get_screen_active(back));
        lv_refr_now(front);
        lv_refr_now(back);
        gui_unlock(g_gui);
    }
    benchmark::DoNotOptimize(g_front_copy.data());
    benchmark::DoNotOptimize(g_back_packed.data());
}

// The same picture's work in pixman: background fills, the focused row, an A8 mask per glyph
// (the glyph boxes of the same font), icons composited over.
struct PixmanScene {
    std::vector<uint8_t> back = std::vector<uint8_t>(160 * 80);
    std::vector<uint8_t> front = std::vector<uint8_t>(72 * 16 * 3 + 4);
    pixman_image_t* back_image;
    pixman_image_t* front_image;
    pixman_image_t* icon_image;
    pixman_image_t* white;
    pixman_image_t* grey;
    // A glyph already placed: x and y are the top left corner of its box on the target, and front
    // selects both the target image and the colour.
    struct Glyph {
        pixman_image_t* mask;
        int x, y, w, h;
        bool front;
    };
    std::vector<Glyph> glyphs;
    // Owns the bytes that the glyph mask images point to. Growing the outer vector moves the inner
    // ones, which keep their heap storage, so masks created earlier stay valid.
    std::vector<std::vector<uint8_t>> masks;

    // Does the font lookups and image creation once, outside the timed loop, so that draw only
    // fills and composites. It reads the themes of the running GUI's displays.
    PixmanScene() {
        back_image = pixman_image_create_bits(PIXMAN_a8, 160, 80, reinterpret_cast<uint32_t*>(back.data()), 160);
        front_image = pixman_image_create_bits(PIXMAN_r8g8b8, 72, 16, reinterpret_cast<uint32_t*>(front.data()), 72 * 3);
        icon_image = pixman_image_create_bits(PIXMAN_a8r8g8b8, kIconSide, kIconSide, icon().pixels.data(), kIconSide * 4);
        pixman_color_t w{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        pixman_color_t g{0xAAAA, 0xAAAA, 0xAAAA, 0xFFFF};
        white = pixman_image_create_solid_fill(&w);
        grey = pixman_image_create_solid_fill(&g);
        // The fonts the themes give the labels.
        const lv_font_t* back_font = lv_display_get_theme(g_gui->displays[GuiDisplayIdBack].lv_display)->font_normal;
        const lv_font_t* front_font = lv_display_get_theme(g_gui->displays[GuiDisplayIdFront].lv_display)->font_normal;
        // Takes one byte as one character, so it suits ASCII text only. The baseline lies 8 rows
        // below y: a box 7 high with no vertical offset, at y = 4, starts at row 5 and ends above
        // row 12.
        auto text = [&](const char* s, int x, int y, bool on_front) {
            const lv_font_t* font = on_front ? front_font : back_font;
            for (; *s; ++s) {
                lv_font_glyph_dsc_t dsc{};
                // The last argument is the following character; 0 means none, so no kerning enters
                // the advance.
                lv_font_get_glyph_dsc(font, &dsc, static_cast<uint8_t>(*s), 0);
                if (dsc.box_w > 0 && dsc.box_h > 0) {
                    // Pixman needs a row stride that is a multiple of four bytes: a box 5 wide and
                    // 7 high takes 8 bytes a row, 56 in all. Every byte is the same partial
                    // coverage, since the cost of blending matters here and not the letter's
                    // shape.
                    masks.emplace_back(static_cast<size_t>((dsc.box_w + 3) / 4 * 4 * dsc.box_h), 0xC0);
                    pixman_image_t* mask = pixman_image_create_bits(
                        PIXMAN_a8, dsc.box_w, dsc.box_h, reinterpret_cast<uint32_t*>(masks.back().data()), (dsc.box_w + 3) / 4 * 4);
                    glyphs.push_back({mask, x + dsc.ofs_x, y + 8 - dsc.box_h - dsc.ofs_y, dsc.box_w, dsc.box_h, on_front});
                }
                // Applied to glyphs with an empty box too, otherwise the space in "Smart home"
                // would vanish.
                x += dsc.adv_w;
            }
        };
        text("SETTINGS", 20, 4, false);
        for (int i = 0; i < 5; ++i) {
            text(kItems[i], 20, kNavHeight + i * kItemHeight + 2, false);
        }
        text(kItems[1], 20, 4, true);
    }

    void draw() {
        pixman_color_t black{0, 0, 0, 0xFFFF};
        const pixman_rectangle16_t back_all{0, 0, 160, 80};
        const pixman_rectangle16_t front_all{0, 0, 72, 16};
        // SRC replaces whatever the previous iteration left, so each pass starts from the same
        // state.
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, back_image, &black, 1, &back_all);
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, front_image, &black, 1, &front_all);
        pixman_color_t w{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        const pixman_rectangle16_t focused{0, kNavHeight + kItemHeight, 148, kItemHeight};
        pixman_image_fill_rectangles(PIXMAN_OP_OVER, back_image, &w, 1, &focused);
        for (int i = 0; i < 6; ++i) {
            // Icons are centred in their rows: (16 - 11) / 2 = 2 in the navigation bar and (13 -
            // 11) / 2 = 1 in an item, so i = 2 lands at 16 + 13 + 1 = 30.
            pixman_image_composite32(PIXMAN_OP_OVER, icon_image, nullptr, back_image, 0, 0, 0, 0, 3,
                                     i == 0 ? 2 : kNavHeight + (i - 1) * kItemHeight + 1, kIconSide, kIconSide);
        }
        for (int i = 0; i < 3; ++i) {
            pixman_image_composite32(PIXMAN_OP_OVER, icon_image, nullptr, back_image, 0, 0, 0, 0, 149, i * 13,
                                     kIconSide, kIconSide);
        }
        pixman_image_composite32(PIXMAN_OP_OVER, icon_image, nullptr, front_image, 0, 0, 0, 0, 3, 2, kIconSide, kIconSide);
        for (const Glyph& g : glyphs) {
            pixman_image_composite32(PIXMAN_OP_OVER, g.front ? white : grey, g.mask, g.front ? front_image : back_image,
                                     0, 0, 0, 0, g.x, g.y, g.w, g.h);
        }
    }
};

void BM_PixmanSameWork(benchmark::State& state) {
    PixmanScene scene;
    for (auto _ : state) {
        scene.draw();
    }
    benchmark::DoNotOptimize(scene.back.data());
}

void start_gui() {
    vexo_record_init();
    // The process id keeps runs at the same time from sharing a directory.
    const std::string root = fs::temp_directory_path() / ("gui_refresh_benchmark_" + std::to_string(getpid()));
    Storage* storage = fake_storage_alloc(root);
    const std::string fonts = "apps_assets/shared/fonts/";
    fs::create_directories(root + "/ext/" + fonts);
    for (const char* font : {"kuvo_regular_5", "kuvo_regular_7", "kuvo_regular_9", "kuvo_regular_14", "kuvo_bold_10"}) {
        fs::copy_file(std::string(KORVANE_ASSET_TREE) + "/" + fonts + font + ".font",
                      root + "/ext/" + fonts + font + ".font", fs::copy_options::overwrite_existing);
    }
    // The records come before the GUI thread, which opens both displays and the input events while
    // it starts.
    vexo_record_create(RECORD_STORAGE, storage);
    vexo_record_create(RECORD_FONT_REGISTRY, font_registry_alloc(storage));
    vexo_record_create(FRONT_DISPLAY_RECORD, &g_front_srv);
    vexo_record_create(BACK_DISPLAY_RECORD, &g_back_srv);
    vexo_record_create(RECORD_INPUT_EVENTS, vexo_pubsub_alloc());
    VexoThread* thread = vexo_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
    vexo_thread_set_appid(thread, "gui");
    vexo_thread_start(thread);
    // gui_srv creates this record as its last step before the event loop, so once it exists both
    // displays and the layer roots are ready.
    while (!vexo_record_exists(RECORD_GUI)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
}

struct Run {
    int argc;
    char** argv;
};

// Releases the lock before the benchmarks start, as the refresh benchmark takes it itself and it
// is not recursive.
int32_t run_benchmarks(void* context) {
    auto* run = static_cast<Run*>(context);
    gui_lock(g_gui);
    build_screen();
    gui_unlock(g_gui);
    benchmark::Initialize(&run->argc, run->argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace

BENCHMARK(BM_GuiFullRefreshOfBothDisplays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanSameWork)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    runtime_test::start_runtime();
    start_gui();
    // Lives on this stack while the other thread uses it, which holds because main joins that
    // thread before leaving.
    Run run{argc, argv};
    // The toolkit's waits need a runtime thread.
    VexoThread* thread = vexo_thread_alloc_ex("Bench", 65536, run_benchmarks, &run);
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    vexo_thread_free(thread);
    // Flushed by hand because _Exit need not write out buffered output. _Exit also skips the
    // destructors of static objects, which the GUI thread, still running, may be using.
    std::fflush(stdout);
    std::_Exit(0);
}
