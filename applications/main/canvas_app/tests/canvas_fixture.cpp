// The running system under the canvas tests (see canvas_fixture.h).

#include <korvane_asset_tree.h>
#include <gtest/gtest.h>

#include "canvas_fixture.h"

#include "fake_storage.h"
#include "font_registry_private.h"
#include "golden.h"
#include "gui_private.h"
#include "runtime_fixture.h"

#include <back_display.h>
#include <front_display.h>

#include <core/check.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>
#include <vexo_hal_rtc.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

using runtime_test::run_in_thread;
using runtime_test::wait_until;

namespace canvas_test {

// Atomic because tests change it while the canvas and GUI threads read it through the two clock
// functions below.
std::atomic<time_t> g_now{1767225600}; // 2026-01-01 00:00:00 UTC

} // namespace canvas_test

extern "C" {

// Defined here in place of the hardware clock, so time stands still for the whole system until a
// test changes g_now.
uint32_t vexo_hal_rtc_get_timestamp(void) {
    return static_cast<uint32_t>(canvas_test::g_now.load());
}

DateTimeMs vexo_hal_rtc_get_datetime(void) {
    // Widened before the multiplication, because the present time in milliseconds does not fit in
    // 32 bits. The millisecond part is always 0.
    return datetime_timestamp_ms_to_datetime(static_cast<int64_t>(canvas_test::g_now.load()) * 1000);
}

} // extern "C"

namespace canvas_test {

namespace {

// Only the addresses of these two are used, as the contents of the display services' records.
int g_front_srv;
int g_back_srv;
VexoPubSub* g_input = nullptr;
// Set once by start_system() and kept for the whole process; null also tells SetUpTestSuite() that
// nothing has been started yet.
Gui* g_gui = nullptr;
Loader* g_loader = nullptr;

// Paths relative to the asset tree. A test that shows another asset needs it added here, or the
// file is absent from the card.
const char* const kCardFiles[] = {
    "apps_assets/shared/fonts/kuvo_regular_5.font",        "apps_assets/shared/fonts/kuvo_regular_7.font",
    "apps_assets/shared/fonts/kuvo_condensed_7.font",      "apps_assets/shared/fonts/kuvo_bold_10.font",
    "apps_assets/shared/fonts/kuvo_regular_9.font",        "apps_assets/shared/fonts/kuvo_regular_14.font",
    "apps_assets/shared/images/active_indicator_left_28x7.image",
    "apps_assets/shared/animations/wave_invitation_72x16.anim",
};

// Builds the system from the bottom up: the card's files, storage, the font registry that reads
// from it, the display and input records, and then the services that work on them.
void start_system() {
    setenv("CI", "true", 1);
    vexo_record_init();
    // The process id keeps test runs side by side apart, including the child process of a death
    // test, which builds a card of its own.
    const std::string root = fs::temp_directory_path() / ("canvas_app_test_" + std::to_string(getpid()));
    for (const char* file : kCardFiles) {
        const fs::path target = fs::path(root) / "ext" / file;
        fs::create_directories(target.parent_path());
        // Overwriting lets the copy succeed in a directory left by an earlier process that had the
        // same id.
        fs::copy_file(fs::path(KORVANE_ASSET_TREE) / file, target, fs::copy_options::overwrite_existing);
    }
    Storage* storage = fake_storage_alloc(root);
    vexo_record_create(RECORD_STORAGE, storage);
    vexo_record_create(RECORD_FONT_REGISTRY, font_registry_alloc(storage));
    vexo_record_create(FRONT_DISPLAY_RECORD, &g_front_srv);
    vexo_record_create(BACK_DISPLAY_RECORD, &g_back_srv);
    g_input = vexo_pubsub_alloc();
    vexo_record_create(RECORD_INPUT_EVENTS, g_input);

    run_in_thread([] {
        VexoThread* gui = vexo_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
        // The application id is set before the start, so the service has it from its first
        // instruction.
        vexo_thread_set_appid(gui, "gui");
        vexo_thread_start(gui);
        VexoThread* loader = vexo_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr);
        vexo_thread_set_appid(loader, "loader");
        vexo_thread_start(loader);
        // Both records stay open for good, so g_gui and g_loader can be used by each test without
        // opening them again.
        g_gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
        g_loader = static_cast<Loader*>(vexo_record_open("loader"));
        return 0;
    });
}

// Starts from a zeroed element, so whatever a builder does not set, such as the limits, the text
// width and the scroll rate, is off. The id is copied, so callers may pass a temporary.
CanvasElement base(const char* id, int16_t x, int16_t y, GuiDisplayId display, Align align, CanvasElementType type) {
    CanvasElement element{};
    element.id = strdup(id);
    element.x = x;
    element.y = y;
    element.display = display;
    element.align = align;
    element.type = type;
    return element;
}

} // namespace

CanvasElement text(const char* id, const char* str, const char* font, int16_t x, int16_t y, GuiDisplayId display, Align align) {
    CanvasElement element = base(id, x, y, display, align, CanvasElementTypeText);
    element.text.text_str = strdup(str);
    element.text.font_path = strdup(font);
    // Opaque white; the goldens depend on it.
    element.text.color = Color{0xFF, 0xFF, 0xFF, 0xFF};
    return element;
}

CanvasElement image(const char* id, const char* path, int16_t x, int16_t y, GuiDisplayId display, Align align) {
    CanvasElement element = base(id, x, y, display, align, CanvasElementTypeImage);
    // The path goes into a VexoString, unlike the plain C strings of a text element.
    element.image.file_path = vexo_string_alloc_set_str(path);
    return element;
}

CanvasElement anim(const char* id, const char* path, int16_t x, int16_t y, GuiDisplayId display) {
    CanvasElement element = base(id, x, y, display, AlignTopLeft, CanvasElementTypeAnimPlayer);
    element.anim_player.file_path = vexo_string_alloc_set_str(path);
    return element;
}

CanvasElement countdown(const char* id, time_t timestamp, int16_t x, int16_t y, GuiDisplayId display) {
    CanvasElement element = base(id, x, y, display, AlignTopLeft, CanvasElementTypeCountdown);
    element.countdown.timestamp = timestamp;
    element.countdown.color = Color{0x00, 0xFF, 0x00, 0xFF};
    element.countdown.direction = CountdownDirectionTimeLeft;
    // An hour part appears only from 3600 s left, which the two countdown goldens check from
    // either side.
    element.countdown.hours = CountdownShowHourWhenNonZero;
    return element;
}

void CanvasTest::SetUpTestSuite() {
    // Runs once per suite, and CanvasDeathTest is a suite of its own. The guard keeps a second
    // suite in the same process from creating the records and services again.
    if (g_gui == nullptr) start_system();
}

void CanvasTest::SetUp() {
    // Undoes any change a test made to the clock. The table-driven tests also call SetUp() between
    // cases and count on this value.
    g_now = 1767225600;
    run_in_thread([this] {
        EXPECT_EQ(loader_start(g_loader, "canvas", nullptr, nullptr), LoaderStatusOk);
        // The canvas creates its record on its own thread some time after the loader has started
        // it, so the record has to be waited for.
        EXPECT_TRUE(wait_until([] { return vexo_record_exists(RECORD_CANVAS); }));
        // Held until TearDown(), which keeps the canvas object alive even after it has begun to
        // stop, so tests can still read its flags.
        canvas = static_cast<CanvasApp*>(vexo_record_open(RECORD_CANVAS));
        return 0;
    });
}

void CanvasTest::TearDown() {
    // A canvas that is already stopping refuses requests, so the clear is left out for it.
    if (canvas != nullptr && !canvas->stopping) clear(nullptr);
    run_in_thread([] {
        // Comes after the clear, which still uses the canvas; the application can finish only once
        // this hold is gone.
        vexo_record_close(RECORD_CANVAS);
        return 0;
    });
    // The loader must be free again before the next SetUp() starts the canvas.
    EXPECT_TRUE(wait_until([this] { return !running(); }));
    // The largest number of whole seconds whose milliseconds fit in 32 bits: 4294967 s, or about
    // 49 days.
    canvas_timer_max_seconds = UINT32_MAX / 1000;
}

bool CanvasTest::show(const char* app_id, size_t priority, std::vector<CanvasElement> elements) {
    CanvasElementsArray* array = canvas_elements_array_alloc();
    // Hands each element's strings over to the array, so the vector's elements must not be used or
    // freed afterwards.
    for (CanvasElement& element : elements) canvas_elements_array_push_back_move(array, &element);
    bool result = false;
    run_in_thread([&] {
        result = canvas_show_elements(canvas, app_id, priority, array);
        return 0;
    }, "Client");
    // The array is freed here whether the request succeeded or not.
    canvas_elements_array_free(array);
    return result;
}

bool CanvasTest::clear(const char* app_id) {
    bool result = false;
    run_in_thread([&] {
        result = canvas_delete_elements(canvas, app_id);
        return 0;
    }, "Client");
    return result;
}

bool CanvasTest::running() {
    bool result = false;
    run_in_thread([&] {
        VexoString* name = vexo_string_alloc();
        // Only the answer whether an application is running matters; the name is thrown away.
        result = loader_get_application_name(g_loader, name);
        vexo_string_free(name);
        return 0;
    });
    return result;
}

bool CanvasTest::ends() {
    // Watches the stopping flag and not the loader, because the record held by the fixture keeps
    // the application from finishing. Gives false if the time runs out.
    return wait_until([this] { return canvas->stopping.load(); });
}

size_t CanvasTest::priority() {
    size_t result = 0;
    run_in_thread([&] {
        result = loader_get_priority(g_loader);
        return 0;
    });
    return result;
}

std::vector<std::string> CanvasTest::ids() {
    std::vector<std::string> result;
    for (const auto& entry : canvas->widgets) result.push_back(entry.first);
    // Makes the result independent of the map's own order, so it can be compared with a plain
    // list.
    std::sort(result.begin(), result.end());
    return result;
}

void CanvasTest::press_back() {
    run_in_thread([] {
        const InputEvent event{InputKeyBack, InputTypeShort, 0, 1};
        // The key enters at the input channel and reaches the canvas by way of the GUI service;
        // this returns before the canvas has acted on it.
        vexo_pubsub_publish(g_input, &event);
        return 0;
    });
}

std::string CanvasTest::golden(GuiDisplayId display, const char* name) {
    std::string result;
    run_in_thread([&] {
        gui_lock(g_gui);
        lv_display_t* lv_display = g_gui->displays[display].lv_display;
        // Marks the whole screen as changed, so the draw below renders a full frame and not just
        // the parts that changed.
        lv_obj_invalidate(lv_display_get_screen_active(lv_display));
        lv_refr_now(lv_display);
        // Compared under the lock, so the GUI thread cannot draw over the frame in between.
        result = lv_test_golden(lv_display, name);
        gui_unlock(g_gui);
        return 0;
    });
    return result;
}

std::vector<uint8_t> CanvasTest::frame(GuiDisplayId display) {
    std::vector<uint8_t> result;
    run_in_thread([&] {
        gui_lock(g_gui);
        lv_display_t* lv_display = g_gui->displays[display].lv_display;
        lv_obj_invalidate(lv_display_get_screen_active(lv_display));
        lv_refr_now(lv_display);
        const lv_draw_buf_t* buffer = lv_display_get_buf_active(lv_display);
        // Copies the bytes out while the lock is held, since the next draw reuses the buffer.
        result.assign(buffer->data, buffer->data + buffer->data_size);
        gui_unlock(g_gui);
        return 0;
    });
    return result;
}

bool CanvasTest::mirror_shown() {
    bool shown = false;
    run_in_thread([&] {
        gui_lock(g_gui);
        shown = widget_is_visible(display_mirror_get_base(canvas->display_mirror));
        gui_unlock(g_gui);
        return 0;
    });
    return shown;
}

} // namespace canvas_test
