// The settings application skeleton with a stand-in application, on the GUI service over stand-ins
// of both display services and the input channel, and a recorder in place of the desktop: the
// descriptor query, what the Main layer takes, scenes driven by Back and by posted events,
// leaving to the settings menu, the signals, and the back display's navigation bar.

#include "settings_app.h"
#include "settings_app_descriptor.h"

#include "fake_storage.h"
#include "font_registry_private.h"
#include "nav_bar_private.h"
#include "runtime_fixture.h"

#include <korvane_asset_tree.h>
#include <back_display.h>
#include <desktop.h>
#include <font_registry.h>
#include <front_display.h>
#include <storage.h>
#include <vexo_hal_nvm.h>

#include <core/check.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using runtime_test::wait_until;

namespace {

// Guards g_requests, which the code under test fills while the test thread reads it.
std::mutex g_mutex;
std::vector<std::string> g_requests;
// Its address alone serves as the desktop record; the value is not used.
int g_desktop;

} // namespace

extern "C" {

// Takes the place of the desktop's own function: notes the request as "name args" and reports
// success without switching anything, so the calling application keeps running. A null args is
// noted as "(none)".
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vexo_check(desktop == reinterpret_cast<Desktop*>(&g_desktop));
    std::lock_guard guard(g_mutex);
    g_requests.push_back(std::string(name) + " " + (args != nullptr ? args : "(none)"));
    return true;
}

} // extern "C"

namespace {

VexoPubSub* g_input = nullptr;
Gui* g_gui = nullptr;
// Both counters go up in bottom_callback and are compared before and after by offer(), on
// different threads, hence atomic.
std::atomic<uint32_t> g_back_below{0};
std::atomic<uint32_t> g_probes{0};
constexpr InputKey kProbeKey = InputKeySettings;

// What reaches the Bottom layer was left by the layers above it.
bool bottom_callback(const InputEvent* event, void* context) {
    (void)context;
    if (event->key == InputKeyBack) {
        g_back_below++;
    }
    if (event->key == kProbeKey) {
        g_probes++;
    }
    return true;
}

// The stand-in: scene 0 leaves Back to the skeleton, custom event 7 opens scene 1.
struct StandIn {
    SettingsApp* app = nullptr;
    // UINT32_MAX stands for "no scene entered". The entry function puts it back when the
    // application ends, so a later wait for scene 0 cannot be met by an earlier run.
    std::atomic<uint32_t> scene{UINT32_MAX};
    std::atomic<uint32_t> about_to_exit{0};
    std::atomic<int32_t> back_window_height{0};
    // A plain string, not atomic: it is written before settings_app_run, and the test reads it
    // after it has seen scene 0.
    std::string breadcrumbs;
};
StandIn g_standin;

void enter_scene(uint32_t id) {
    g_standin.scene = id;
}

// Shared by both scenes. Custom events count as handled whatever their number; other types, Back
// among them, return false and are left to the skeleton.
bool scene_event(const SceneManagerEvent* event, void* context) {
    auto* standin = static_cast<StandIn*>(context);
    if (event->type != SceneManagerEventTypeCustom) {
        return false;
    }
    if (event->event == SETTINGS_APP_EVENT_ABOUT_TO_EXIT) {
        standin->about_to_exit++;
    } else if (event->event == 7) {
        scene_manager_next_scene(settings_app_get_scene_manager(standin->app), 1);
    }
    return true;
}

// The second callback of scene 1 sets the number back to 0, the value the test waits for after
// going Back.
const Scene kScenes[] = {
    {[](void*) { enter_scene(0); }, [](void*) {}, scene_event, 0},
    {[](void*) { enter_scene(1); }, [](void*) { enter_scene(0); }, scene_event, 0},
};
const SceneArray kSceneTable[] = {&kScenes[0], &kScenes[1]};

// One entry point with two modes, chosen by `arg`. Given a descriptor, it fills in titles and
// icons, lists itself according to the debug flag and returns before any application exists;
// menu_extra stays as the caller left it. Given null, it creates the application, records what the
// test wants to know of the back display, runs until told to exit and frees everything again.
int32_t standin_settings_entry(void* arg) {
    if (arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        vexo_string_set_str(descriptor->front_title, "Debug apps");
        vexo_string_set_str(descriptor->back_title, "Debug apps");
        vexo_string_set_str(descriptor->front_icon, "/ext/apps_assets/standin/images/bug_front_8x8.image");
        vexo_string_set_str(descriptor->back_icon, "/ext/apps_assets/standin/images/bug_back_11x11.image");
        descriptor->display_in_menu = vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug);
        return 0;
    }
    const SettingsAppConfig config = {"standin_settings", "Debug apps", kSceneTable, 2, 0, &g_standin};
    // Stored before the application runs, because scene_event reaches the scene manager through it
    // and the test posts events to it.
    g_standin.app = settings_app_alloc(&config);
    Gui* gui = settings_app_get_gui(g_standin.app);
    gui_lock(gui);
    // LVGL puts layout off until it is needed for drawing; without this the height read next could
    // be one from before the window was laid out.
    lv_obj_update_layout(&settings_app_get_back_window(g_standin.app)->base);
    g_standin.back_window_height = widget_get_height(settings_app_get_back_window(g_standin.app));
    // A scene going one level deeper redraws the path from the names the bar holds.
    NavBar* bar = settings_app_get_nav_bar(g_standin.app);
    nav_bar_push_location(bar, "SUB");
    // Copied into a std::string before the pop, which may change the label's text.
    g_standin.breadcrumbs = lv_label_get_text(bar->breadcrumbs_label);
    nav_bar_pop_location(bar);
    gui_unlock(gui);
    settings_app_run(g_standin.app);
    settings_app_free(g_standin.app);
    g_standin.app = nullptr;
    g_standin.scene = UINT32_MAX;
    return 0;
}

void start_gui() {
    setenv("CI", "true", 1);
    vexo_record_init();
    const std::string root = fs::temp_directory_path() / ("settings_app_test_" + std::to_string(getpid()));
    Storage* storage = fake_storage_alloc(root);
    const std::string fonts = "apps_assets/shared/fonts/";
    for (const char* font : {"kuvo_regular_5", "kuvo_regular_7", "kuvo_regular_9", "kuvo_regular_14", "kuvo_bold_10"}) {
        const std::string relative = fonts + font + ".font";
        fs::create_directories(root + "/ext/" + fonts);
        // Without overwrite_existing, copy_file would throw on a file left in the directory by an
        // earlier process with the same id.
        fs::copy_file(std::string(KORVANE_ASSET_TREE) + "/" + relative, root + "/ext/" + relative,
                      fs::copy_options::overwrite_existing);
    }
    vexo_record_create(RECORD_STORAGE, storage);
    vexo_record_create(RECORD_FONT_REGISTRY, font_registry_alloc(storage));
    // Static, because the records keep these addresses after this function has returned.
    static int front_srv;
    static int back_srv;
    vexo_record_create(FRONT_DISPLAY_RECORD, &front_srv);
    vexo_record_create(BACK_DISPLAY_RECORD, &back_srv);
    vexo_record_create(RECORD_DESKTOP, &g_desktop);
    g_input = vexo_pubsub_alloc();
    vexo_record_create(RECORD_INPUT_EVENTS, g_input);

    VexoThread* thread = vexo_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
    vexo_thread_set_appid(thread, "gui");
    vexo_thread_start(thread);
    // The record's appearance shows that the service is up. On a timeout the assertion returns
    // from here with g_gui still null.
    ASSERT_TRUE(wait_until([] { return vexo_record_exists(RECORD_GUI); }, 20000));
    g_gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    runtime_test::run_in_thread([] {
        gui_lock(g_gui);
        gui_layer_add_input_callback(gui_get_layer(g_gui, GuiLayerIdBottom), bottom_callback, nullptr);
        gui_unlock(g_gui);
        return 0;
    });
}

// The GUI is started by the first suite set-up and then kept, so the tests share one service, one
// input channel and the counters above. A test must therefore leave the Main layer empty and the
// debug flag clear.
class SettingsAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g_gui == nullptr) {
            start_gui();
        }
    }

    // Publishes `event` as the input service does and waits until the GUI has walked it; true
    // when it reached the Bottom layer.
    static bool offer(InputKey key, InputType type) {
        // The counts are taken before publishing. The probe follows the event through the same
        // channel, so once it has been counted below, the event has been dealt with and
        // g_back_below is settled. Only Back is counted there: offering another key returns false
        // even if it gets through.
        const uint32_t below = g_back_below;
        const uint32_t probes = g_probes;
        runtime_test::run_in_thread([&] {
            const InputEvent event{key, type, 0, 0};
            vexo_pubsub_publish(g_input, &event);
            const InputEvent probe{kProbeKey, InputTypeRelease, 0, 0};
            vexo_pubsub_publish(g_input, &probe);
            return 0;
        });
        EXPECT_TRUE(wait_until([&] { return g_probes > probes; }));
        return g_back_below > below;
    }

    static std::vector<std::string> requests() {
        // Returns a copy, so the caller can compare it without holding the mutex. The list is not
        // emptied between tests.
        std::lock_guard guard(g_mutex);
        return g_requests;
    }

    static size_t main_children(GuiDisplayId display) {
        size_t count = 0;
        // `count` is captured by reference, which relies on run_in_thread returning after the body
        // has finished.
        runtime_test::run_in_thread([&] {
            gui_lock(g_gui);
            count = lv_obj_get_child_count(&gui_layer_get_root_widget(gui_get_layer(g_gui, GuiLayerIdMain), display)->base);
            gui_unlock(g_gui);
            return 0;
        });
        return count;
    }
};

// Calls the entry function directly with a descriptor, once with the debug flag clear and once
// with it set; the flag must decide the listing and nothing else.
TEST_F(SettingsAppTest, TheDescriptorQueryFillsTheDescriptorAndStartsNothing) {
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    struct Case {
        bool debug;
        bool listed;
    };
    for (const Case& c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.debug ? "debug flag set" : "debug flag clear");
        runtime_test::run_in_thread([&] {
            c.debug ? vexo_hal_nvm_set_flag(VexoHalNvmFlagDebug) : vexo_hal_nvm_reset_flag(VexoHalNvmFlagDebug);
            // Emptied before each query, so texts left by the first case cannot make the second
            // one pass.
            settings_app_descriptor_reset(descriptor);
            return standin_settings_entry(descriptor);
        });
        EXPECT_EQ(descriptor->display_in_menu, c.listed);
        EXPECT_STREQ(vexo_string_get_cstr(descriptor->front_title), "Debug apps");
        EXPECT_STREQ(vexo_string_get_cstr(descriptor->back_icon), "/ext/apps_assets/standin/images/bug_back_11x11.image");
        EXPECT_TRUE(vexo_string_empty(descriptor->menu_extra));
        EXPECT_EQ(main_children(GuiDisplayIdFront), 0u) << "nothing was started";
    }
    settings_app_descriptor_reset(descriptor);
    EXPECT_TRUE(descriptor->display_in_menu);
    settings_app_descriptor_free(descriptor);
    // The flag outlives this test, so it is cleared for those that follow.
    runtime_test::run_in_thread([] {
        vexo_hal_nvm_reset_flag(VexoHalNvmFlagDebug);
        return 0;
    });
}

// Follows one run from start to join. The steps build on one another: scene 0, then 1 by custom
// event 7, back to 0 by a short Back, and a second short Back that leaves. Moving a step changes
// the scene the next one starts from.
TEST_F(SettingsAppTest, BackWalksTheScenesThenLeavesForTheSettingsMenuAndSignalsEndTheApplication) {
    VexoThread* thread = vexo_thread_alloc_ex("StandIn", 8192, standin_settings_entry, nullptr);
    vexo_thread_set_appid(thread, "standin_settings");
    vexo_thread_start(thread);
    // Seeing scene 0 also means that the height and the breadcrumbs checked below may be read.
    ASSERT_TRUE(wait_until([] { return g_standin.scene == 0; }));
    EXPECT_EQ(g_standin.back_window_height, 80 - 16) << "the navigation bar is 16 high";
    // The bar shows names in capitals, and "#FFFFFF ... #" is LVGL's recolour markup, which draws
    // the last location in white.
    EXPECT_EQ(g_standin.breadcrumbs, "> DEBUG APPS > #FFFFFF SUB #");
    EXPECT_EQ(main_children(GuiDisplayIdFront), 1u);
    // The return value tells whether the signal was handled: this one is passed on to the scene,
    // while the custom signal below is refused.
    EXPECT_TRUE(vexo_thread_signal(thread, VexoSignalAboutToExit, nullptr));
    EXPECT_TRUE(wait_until([] { return g_standin.about_to_exit == 1; })) << "reaches the scene as custom event 0";
    EXPECT_FALSE(vexo_thread_signal(thread, VexoSignalCustom, nullptr));

    EXPECT_TRUE(offer(InputKeyBack, InputTypeLong)) << "a long Back is left to others";
    EXPECT_TRUE(offer(InputKeyBack, InputTypePress)) << "so is the press itself";
    EXPECT_TRUE(requests().empty());

    ASSERT_TRUE(settings_app_post_custom_event(g_standin.app, 7));
    ASSERT_TRUE(wait_until([] { return g_standin.scene == 1; }));
    EXPECT_FALSE(offer(InputKeyBack, InputTypeShort)) << "a short Back is the application's";
    ASSERT_TRUE(wait_until([] { return g_standin.scene == 0; }));
    EXPECT_TRUE(requests().empty()) << "Back on a later scene stays in the application";

    // Scene 0 has no scene before it, so the same key now makes the skeleton ask the desktop for
    // the settings menu, with this application's name as the argument.
    EXPECT_FALSE(offer(InputKeyBack, InputTypeShort));
    ASSERT_TRUE(wait_until([] { return !requests().empty(); }));
    EXPECT_EQ(requests(), std::vector<std::string>{"settings_menu standin_settings"});

    // The recorded request did not stop the application; the exit signal does. The join must come
    // before the thread is freed, and it makes the return code final.
    EXPECT_TRUE(vexo_thread_signal(thread, VexoSignalExit, nullptr));
    ASSERT_TRUE(vexo_thread_join(thread));
    EXPECT_EQ(vexo_thread_get_return_code(thread), 0);
    vexo_thread_free(thread);
    EXPECT_EQ(main_children(GuiDisplayIdFront), 0u);
    EXPECT_EQ(main_children(GuiDisplayIdBack), 0u);
    // With the application freed, a short Back passes the Main layer and reaches the Bottom layer
    // again.
    EXPECT_TRUE(offer(InputKeyBack, InputTypeShort)) << "the layer callback is gone";
}

} // namespace
