/*
 * Runs the real GUI service inside a test process, on storage kept in a temporary directory and
 * displays that discard their frames. start() builds this once, and the other functions work on
 * the globals it fills. Tests send keys with offer() and look at the main layer through
 * inspect_main(), which holds the GUI lock while the widgets are read. A callback on the bottom
 * layer tells whether an application let a key through.
 */
#include "app_gui_harness.h"

#include "fake_storage.h"
#include "font_registry_private.h"
#include "runtime_fixture.h"

#include <korvane_asset_tree.h>
#include <back_display.h>
#include <font_registry.h>
#include <front_display.h>

#include <core/pubsub.h>
#include <core/record.h>

#include <lvgl_private.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using runtime_test::wait_until;

extern "C" {

// Frames are dropped, as the harness reads the widget tree and not what is drawn.
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    (void)srv;
    (void)frame_buffer;
}

void back_display_draw(BackDisplaySrv* srv, const uint8_t* frame) {
    (void)srv;
    (void)frame;
}

uint32_t back_display_get_width(void) {
    return 160;
}

uint32_t back_display_get_height(void) {
    return 80;
}

} // extern "C"

namespace app_gui_harness {
namespace {

VexoPubSub* g_input = nullptr;
Gui* g_gui = nullptr;
Storage* g_storage = nullptr;
// Keys that no layer above the bottom one took. Atomic, like the probe count, because the callback
// raises it on another thread than the one that compares it in offer().
std::atomic<uint32_t> g_reached_bottom{0};
std::atomic<uint32_t> g_probes{0};
// The switch's key is not used as a probe: applications may take it.
constexpr InputKey kProbeKey = InputKeyRight;
constexpr InputType kProbeType = InputTypeRelease;

bool bottom_callback(const InputEvent* event, void* context) {
    (void)context;
    // The probe pair is counted apart, so a release of Right cannot itself be tested with offer():
    // it would count as a probe and never as a key that got through.
    if (event->key == kProbeKey && event->type == kProbeType) {
        g_probes++;
    } else {
        g_reached_bottom++;
    }
    return true;
}

void copy_asset(const std::string& root, const std::string& card_path) {
    const std::string ext_tree = KORVANE_ASSET_TREE;
    const bool bkp = card_path.rfind("/bkp/", 0) == 0;
    // Both prefixes are five characters long, hence substr(5): "/ext/a/b" is read from
    // "<tree>/a/b" and "/bkp/a/b" from "<tree>/../bkp/a/b". The target keeps the whole card path
    // below `root`.
    const std::string source = bkp ? ext_tree + "/../bkp/" + card_path.substr(5) : ext_tree + "/" + card_path.substr(5);
    const std::string target = root + card_path;
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
}

void walk(lv_obj_t* obj, const std::function<void(lv_obj_t*)>& visit) {
    // Parents come before their children, which fixes the order of main_texts() and decides which
    // match find_class() returns.
    visit(obj);
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); ++i) {
        walk(lv_obj_get_child(obj, static_cast<int32_t>(i)), visit);
    }
}

} // namespace

void start(const std::vector<std::string>& assets) {
    // Only the first call in a process has an effect. Assets named in a later call are not copied,
    // so the first one must list whatever the tests need.
    if (g_gui != nullptr) {
        return;
    }
    setenv("CI", "true", 1);
    vexo_record_init();
    // The process id keeps test programs running at the same time apart, and leftovers under the
    // same name are removed first.
    const std::string root = fs::temp_directory_path() / ("app_gui_harness_" + std::to_string(getpid()));
    fs::remove_all(root);
    g_storage = fake_storage_alloc(root);
    for (const char* font : {"kuvo_regular_5", "kuvo_regular_7", "kuvo_regular_9", "kuvo_regular_14", "kuvo_bold_10"}) {
        copy_asset(root, std::string("/ext/apps_assets/shared/fonts/") + font + ".font");
    }
    for (const std::string& asset : assets) {
        copy_asset(root, asset);
    }
    vexo_record_create(RECORD_STORAGE, g_storage);
    vexo_record_create(RECORD_FONT_REGISTRY, font_registry_alloc(g_storage));
    // Static, because the records keep these addresses after start() has returned. The draw
    // functions above ignore them.
    static int front_srv;
    static int back_srv;
    vexo_record_create(FRONT_DISPLAY_RECORD, &front_srv);
    vexo_record_create(BACK_DISPLAY_RECORD, &back_srv);
    g_input = vexo_pubsub_alloc();
    vexo_record_create(RECORD_INPUT_EVENTS, g_input);

    VexoThread* thread = vexo_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
    vexo_thread_set_appid(thread, "gui");
    vexo_thread_start(thread);
    // The record's appearance is the sign that the service is up; nothing may use g_gui before
    // that.
    ASSERT_TRUE(wait_until([] { return vexo_record_exists(RECORD_GUI); }, 20000));
    g_gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    runtime_test::run_in_thread([] {
        gui_lock(g_gui);
        gui_layer_add_input_callback(gui_get_layer(g_gui, GuiLayerIdBottom), bottom_callback, nullptr);
        gui_unlock(g_gui);
        return 0;
    });
}

Gui* gui() {
    return g_gui;
}

Storage* storage() {
    return g_storage;
}

std::string host_path(const std::string& card_path) {
    return fake_storage_host_path(g_storage, card_path);
}

// The probe is published right behind the key, so once it has reached the bottom layer the key has
// been dealt with as well, and the counter tells its fate. True means that nobody above took the
// key: the message test expects false for its short Back.
bool offer(InputKey key, InputType type) {
    const uint32_t reached = g_reached_bottom;
    const uint32_t probes = g_probes;
    runtime_test::run_in_thread([&] {
        const InputEvent event{key, type, 0, 0};
        vexo_pubsub_publish(g_input, &event);
        const InputEvent probe{kProbeKey, kProbeType, 0, 0};
        vexo_pubsub_publish(g_input, &probe);
        return 0;
    });
    // Fails if an application takes the probe key, since the probe then never arrives at the
    // bottom.
    EXPECT_TRUE(wait_until([&] { return g_probes > probes; }));
    return g_reached_bottom > reached;
}

std::vector<std::string> main_classes(GuiDisplayId display) {
    std::vector<std::string> classes;
    inspect_main(display, [&](lv_obj_t* root) {
        // Looks at the root's direct children only, whereas main_texts() goes through the whole
        // tree.
        for (uint32_t i = 0; i < lv_obj_get_child_count(root); ++i) {
            classes.emplace_back(lv_obj_get_class(lv_obj_get_child(root, static_cast<int32_t>(i)))->name);
        }
    });
    return classes;
}

std::vector<std::string> main_texts(GuiDisplayId display) {
    std::vector<std::string> texts;
    inspect_main(display, [&](lv_obj_t* root) {
        walk(root, [&](lv_obj_t* obj) {
            if (lv_obj_has_class(obj, &lv_label_class)) {
                // Copied into a string while the lock is held, so the result stays usable after
                // the widget changes or goes away.
                texts.emplace_back(lv_label_get_text(obj));
            }
        });
    });
    return texts;
}

bool shows(GuiDisplayId display, const std::string& text) {
    const auto texts = main_texts(display);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void create_records(const std::vector<const char*>& names) {
    // Never read as anything: only their addresses are handed around.
    static std::deque<int> placeholders;
    runtime_test::run_in_thread([&names] {
        for (const char* name : names) {
            // Existing records are left alone, so names may repeat within a call and between
            // calls.
            if (!vexo_record_exists(name)) {
                // A deque does not move its elements when it grows at the end, so addresses handed
                // out earlier stay valid; a vector would break them.
                vexo_record_create(name, &placeholders.emplace_back(0));
            }
        }
        return 0;
    });
}

// `body` runs on another thread with the GUI lock held. Object pointers are good only inside it:
// once the lock is released, the application may delete the widgets.
void inspect_main(GuiDisplayId display, const std::function<void(lv_obj_t* root)>& body) {
    runtime_test::run_in_thread([&] {
        gui_lock(g_gui);
        body(&gui_layer_get_root_widget(gui_get_layer(g_gui, GuiLayerIdMain), display)->base);
        gui_unlock(g_gui);
        return 0;
    });
}

lv_obj_t* find_class(lv_obj_t* root, const char* name) {
    lv_obj_t* found = nullptr;
    walk(root, [&](lv_obj_t* obj) {
        const char* class_name = lv_obj_get_class(obj)->name;
        // The walk does not stop at a match, so the null test on `found` keeps the first one. A
        // class may have no name, and a std::string must not be built from null.
        if (found == nullptr && class_name != nullptr && std::string(class_name) == name) {
            found = obj;
        }
    });
    return found;
}

// The caller owns the returned thread and has to join and free it, as the message test does once
// wait_stopped() has succeeded.
VexoThread* start_app(const char* name, const char* appid, VexoThreadCallback entry, void* args) {
    VexoThread* thread = vexo_thread_alloc_ex(name, 8192, entry, args);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
    return thread;
}

// Only watches the state: false means the time ran out with the thread still running, and nothing
// is stopped or freed here.
bool wait_stopped(VexoThread* thread, uint32_t timeout_ms) {
    return wait_until([&] { return vexo_thread_get_state(thread) == VexoThreadStateStopped; }, timeout_ms);
}

} // namespace app_gui_harness
