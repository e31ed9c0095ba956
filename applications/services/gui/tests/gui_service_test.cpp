// The GUI service on stand-ins of both display services and of "input_events", with the theme
// fonts on a card folder: start-up, the layers and their roots, the frames handed over, the walk
// of input down the layers, the log bridge, and misuse.

#include "gui.h"
#include "gui_private.h"

#include "fake_storage.h"
#include "font_registry_private.h"
#include "log_capture.h"
#include "runtime_fixture.h"

#include <korvane_asset_tree.h>
#include <back_display.h>
#include <front_display.h>

#include <core/check.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the draw functions below have received: how many frames for each display and a copy of the
// last one. The GUI service writes it while the tests read it, so each access takes the mutex.
struct Frames {
    std::mutex mutex;
    int front = 0;
    int back = 0;
    std::vector<uint8_t> last_front;
    std::vector<uint8_t> last_back;
};

// A function-local static is built once, on first use, whichever thread gets here first.
Frames& frames() {
    static Frames f;
    return f;
}

} // namespace

extern "C" {

// Takes the place of the display service's own function and keeps the frame for the tests. The
// bytes are copied, so a test can look at them after the call has returned. A front frame is 72 *
// 16 pixels of 3 bytes, 3456 in all.
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    vexo_check(srv != nullptr);
    std::lock_guard guard(frames().mutex);
    frames().front++;
    frames().last_front.assign(frame_buffer, frame_buffer + 72 * 16 * 3);
}

// Like the front one, but with one byte per pixel: 160 * 80 = 12800 bytes. The size must agree
// with the width and height reported below.
void back_display_draw(BackDisplaySrv* srv, const uint8_t* frame) {
    vexo_check(srv != nullptr);
    std::lock_guard guard(frames().mutex);
    frames().back++;
    frames().last_back.assign(frame, frame + 160 * 80);
}

uint32_t back_display_get_width(void) {
    return 160;
}

uint32_t back_display_get_height(void) {
    return 80;
}

} // extern "C"

namespace {

using runtime_test::wait_until;

// Only the addresses of these two matter: they go into the display records, and the draw functions
// check no more than that the pointer is not null.
int g_front_srv;
int g_back_srv;
VexoPubSub* g_input = nullptr;
Gui* g_gui = nullptr;

// Who saw what, in order; the GUI thread appends under the lock, the test reads after the probe.
std::vector<std::string> g_seen;
// Counts the probe events that have come down to the Bottom layer. A test notes the count,
// publishes its events and then a probe, and waits for the count to grow.
std::atomic<uint32_t> g_probes_seen{0};
constexpr InputKey kProbeKey = InputKeySettings;

// Sits on the Bottom layer, the last one visited, and is registered before any test's callback
// there, so with newest first it is also the last of its layer. It consumes the probe and lets
// other keys pass without recording them, so it does not show up in what a test has seen.
bool probe_callback(const InputEvent* event, void* context) {
    (void)context;
    if (event->key == kProbeKey) {
        g_probes_seen++;
        return true;
    }
    return false;
}

// Brings the service up once for the whole process. The storage, font, display and input records
// are created before the GUI thread starts, and the GUI's own record appearing is the sign that it
// can be used. Returns void because ASSERT_TRUE needs that.
void start_gui() {
    setenv("CI", "true", 1);
    vexo_record_init();
    const std::string root = fs::temp_directory_path() / ("gui_service_test_" + std::to_string(getpid()));
    Storage* storage = fake_storage_alloc(root);
    const std::string fonts = "apps_assets/shared/fonts/";
    for (const char* font : {"kuvo_regular_5", "kuvo_regular_7", "kuvo_regular_9", "kuvo_regular_14", "kuvo_bold_10"}) {
        const std::string relative = fonts + font + ".font";
        fs::create_directories(root + "/ext/" + fonts);
        // The folder is named after the process id, which can come round again; overwriting keeps
        // files left by an earlier run from failing the copy.
        fs::copy_file(std::string(KORVANE_ASSET_TREE) + "/" + relative, root + "/ext/" + relative,
                      fs::copy_options::overwrite_existing);
    }
    vexo_record_create(RECORD_STORAGE, storage);
    vexo_record_create(RECORD_FONT_REGISTRY, font_registry_alloc(storage));
    vexo_record_create(FRONT_DISPLAY_RECORD, &g_front_srv);
    vexo_record_create(BACK_DISPLAY_RECORD, &g_back_srv);
    g_input = vexo_pubsub_alloc();
    vexo_record_create(RECORD_INPUT_EVENTS, g_input);

    VexoThread* thread = vexo_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
    vexo_thread_set_appid(thread, "gui");
    vexo_thread_start(thread);
    ASSERT_TRUE(wait_until([] { return vexo_record_exists(RECORD_GUI); }, 20000));
    g_gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    // The probe callback is added once and stays for good; the tests remove only what they add
    // themselves.
    runtime_test::run_in_thread([] {
        gui_lock(g_gui);
        gui_layer_add_input_callback(gui_get_layer(g_gui, GuiLayerIdBottom), probe_callback, nullptr);
        gui_unlock(g_gui);
        return 0;
    });
}

// The tests share one running service that is not torn down between them. Whatever a test puts on
// a layer it has to take off again, or the next test's events would reach it.
class GuiServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite can be set up more than once in a process, for instance when the tests are
        // repeated; a second service must not be started then.
        if (g_gui == nullptr) {
            start_gui();
        }
    }

    // Runs `body` in a runtime thread holding the GUI lock.
    static void locked(const std::function<void()>& body) {
        runtime_test::run_in_thread([&] {
            gui_lock(g_gui);
            body();
            gui_unlock(g_gui);
            return 0;
        });
    }

    // Publishes `event` as the input service does and waits until the GUI has walked it.
    static std::vector<std::string> offer(InputEvent event) {
        g_seen.clear();
        // Read before publishing; read afterwards, it might already include this call's probe and
        // the wait would not end.
        const uint32_t probes = g_probes_seen;
        runtime_test::run_in_thread([&] {
            vexo_pubsub_publish(g_input, &event);
            // Published after the event from the same thread, so once the probe has come through,
            // the walk of the event is over.
            const InputEvent probe{kProbeKey, InputTypeRelease, 0, 0};
            vexo_pubsub_publish(g_input, &probe);
            return 0;
        });
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(wait_until([&] { return g_probes_seen > probes; }));
        std::vector<std::string> seen;
        // Copied under the lock, because the GUI thread appends to g_seen while holding it.
        locked([&] { seen = g_seen; });
        return seen;
    }
};

TEST_F(GuiServiceTest, BothDisplaysStartBlackAndHandOverWholeFrames) {
    // Waiting for a first frame on both sides matters: all_of is true for an empty range, so
    // without it the checks below would pass with nothing drawn. The guard in the lambda is gone
    // before the next one is taken; the mutex is not recursive.
    ASSERT_TRUE(wait_until([] {
        std::lock_guard guard(frames().mutex);
        return frames().front > 0 && frames().back > 0;
    }));
    std::lock_guard guard(frames().mutex);
    EXPECT_TRUE(std::all_of(frames().last_front.begin(), frames().last_front.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(frames().last_back.begin(), frames().last_back.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(gui_display_get_frame_buffer(g_gui, GuiDisplayIdFront), g_gui->displays[GuiDisplayIdFront].draw_buffer);
    EXPECT_EQ(gui_display_get_frame_buffer(g_gui, GuiDisplayIdBack), g_gui->displays[GuiDisplayIdBack].draw_buffer);
}

TEST_F(GuiServiceTest, ANewWidgetIsDrawnIntoTheFrameHandedOver) {
    locked([] {
        Widget* root = gui_layer_get_root_widget(gui_get_layer(g_gui, GuiLayerIdMain), GuiDisplayIdFront);
        Widget* box = widget_alloc(root);
        widget_set_background_color(box, Color{0x00, 0x00, 0xFF, 0xFF});
    });
    EXPECT_TRUE(wait_until([] {
        std::lock_guard guard(frames().mutex);
        // The frame starts with the first pixel's three bytes, so index 2 is its third one, the
        // component set to 0xFF above. The size is compared first, so that an empty vector is not
        // indexed.
        return frames().last_front.size() == 72 * 16 * 3 && frames().last_front[2] == 0xFF;
    }));
    // The box was known only inside the first lambda, so the root is emptied instead, which
    // deletes the box with it.
    locked([] {
        lv_obj_t* root = &gui_layer_get_root_widget(gui_get_layer(g_gui, GuiLayerIdMain), GuiDisplayIdFront)->base;
        lv_obj_clean(root);
    });
}

// System, Top and Bottom use the toolkit's own layers of each display. Main differs: on the front
// its root is the active screen itself, on the back a child of that screen, narrower than the
// display.
TEST_F(GuiServiceTest, LayersHaveTheirRootsOnEachDisplay) {
    locked([] {
        for (uint32_t d = 0; d < GuiDisplayIdMax; ++d) {
            lv_display_t* display = g_gui->displays[d].lv_display;
            auto root = [&](GuiLayerId layer) {
                return &gui_layer_get_root_widget(gui_get_layer(g_gui, layer), static_cast<GuiDisplayId>(d))->base;
            };
            EXPECT_EQ(root(GuiLayerIdSystem), lv_display_get_layer_sys(display));
            EXPECT_EQ(root(GuiLayerIdTop), lv_display_get_layer_top(display));
            EXPECT_EQ(root(GuiLayerIdBottom), lv_display_get_layer_bottom(display));
            for (uint32_t layer = 0; layer < GuiLayerIdMax; ++layer) {
                EXPECT_FALSE(lv_obj_has_flag(root(static_cast<GuiLayerId>(layer)), LV_OBJ_FLAG_SCROLLABLE));
            }
        }
        Widget* front_main = gui_layer_get_root_widget(gui_get_layer(g_gui, GuiLayerIdMain), GuiDisplayIdFront);
        EXPECT_EQ(&front_main->base, lv_display_get_screen_active(g_gui->displays[GuiDisplayIdFront].lv_display));
        Widget* back_main = gui_layer_get_root_widget(gui_get_layer(g_gui, GuiLayerIdMain), GuiDisplayIdBack);
        Widget* full = widget_alloc(back_main);
        // The toolkit works out sizes lazily; without this the widths and heights read below could
        // still be those from before the widget was added.
        lv_obj_update_layout(&full->base);
        EXPECT_EQ(lv_obj_get_parent(&back_main->base), lv_display_get_screen_active(g_gui->displays[GuiDisplayIdBack].lv_display));
        // 148 of the display's 160 columns, at full height. The new widget is given no size of its
        // own and is expected to take the root's width.
        EXPECT_EQ(widget_get_width(back_main), 148);
        EXPECT_EQ(widget_get_height(back_main), 80);
        EXPECT_EQ(widget_get_width(full), 148);
        widget_free(full);
    });
}

// One receiver of events in a test: the name it leaves in g_seen and the answer it gives.
struct Party {
    std::string name;
    bool consume;
};

// Input callback of the test's widgets. It gets no context argument, so the party travels in the
// toolkit object's user data. The probe is neither recorded nor consumed; if it were consumed
// here, it would not get down to the Bottom layer and offer would wait in vain.
bool widget_party(Widget* widget, const InputEvent* event) {
    if (event->key == kProbeKey) {
        return false;
    }
    auto* party = static_cast<Party*>(lv_obj_get_user_data(&widget->base));
    g_seen.push_back(party->name);
    return party->consume;
}

// N is not used in the body: it only makes separate functions of one text. A layer refuses the
// same function twice and removes by function, so two callbacks on one layer need two instances.
template <int N>
bool layer_party(const InputEvent* event, void* context) {
    if (event->key == kProbeKey) {
        return false;
    }
    auto* party = static_cast<Party*>(context);
    g_seen.push_back(party->name);
    return party->consume;
}

// A scenario: widgets and callbacks on layers, each with its name and whether it consumes.
struct Member {
    // The callback kinds stand last and in the order of kCallbacks, so that kind - Callback0 is
    // the index there: 0 for Callback0, 1 for Callback1.
    enum Kind { FrontWidget, BackWidget, Callback0, Callback1 } kind;
    GuiLayerId layer;
    Party party;
};

constexpr GuiInputCallback kCallbacks[] = {layer_party<0>, layer_party<1>};

// For each case, builds the members on the running service, offers one event, compares who saw it
// and in what order, and takes everything off again.
TEST_F(GuiServiceTest, InputWalksTheLayersAsTheCasesSay) {
    using M = Member;
    // Members are added in the order listed and seen holds the names in the order of the visits,
    // so a case can show that the two differ.
    struct Case {
        const char* what;
        std::vector<Member> members;
        std::vector<std::string> seen;
    };
    // Together the cases fix these rules: layers go from System down to Bottom; within a layer the
    // widgets come before the callbacks; consuming does not stop the others of the same group, but
    // it does stop the layer's callbacks after a widget, and the layers below after either.
    const Case cases[] = {
        {"a System widget that consumes hides the event from everything below and its own callbacks",
         {{M::BackWidget, GuiLayerIdSystem, {"system widget", true}},
          {M::Callback0, GuiLayerIdSystem, {"system callback", false}},
          {M::BackWidget, GuiLayerIdTop, {"top widget", false}},
          {M::BackWidget, GuiLayerIdMain, {"main widget", false}},
          {M::Callback0, GuiLayerIdBottom, {"bottom callback", false}}},
         {"system widget"}},
        {"both widgets of a layer see the event; its callbacks do not",
         {{M::BackWidget, GuiLayerIdMain, {"first", true}},
          {M::BackWidget, GuiLayerIdMain, {"second", false}},
          {M::Callback0, GuiLayerIdMain, {"callback", false}}},
         {"first", "second"}},
        {"front widgets get events as back ones do, front root first",
         {{M::BackWidget, GuiLayerIdMain, {"back", false}}, {M::FrontWidget, GuiLayerIdMain, {"front", true}}},
         {"front", "back"}},
        {"the newest callback goes first and all are called",
         {{M::Callback0, GuiLayerIdTop, {"older", true}},
          {M::Callback1, GuiLayerIdTop, {"newer", true}},
          {M::Callback0, GuiLayerIdMain, {"main", false}}},
         {"newer", "older"}},
        {"an event nobody consumes visits every layer, top first, and is dropped",
         {{M::Callback0, GuiLayerIdBottom, {"bottom", false}},
          {M::BackWidget, GuiLayerIdMain, {"main", false}},
          {M::Callback0, GuiLayerIdSystem, {"system", false}},
          {M::FrontWidget, GuiLayerIdTop, {"top", false}}},
         {"system", "top", "main", "bottom"}},
        {"a hidden widget sees nothing",
         {{M::BackWidget, GuiLayerIdMain, {"hidden", true}}, {M::Callback0, GuiLayerIdMain, {"callback", false}}},
         {"callback"}},
    };
    for (const Case& c : cases) {
        std::vector<Party> parties;
        // Widgets and callbacks are given pointers to elements of this vector. Without the reserve
        // a push_back could move the elements and leave the earlier pointers dangling.
        parties.reserve(c.members.size());
        std::vector<Widget*> widgets;
        locked([&] {
            for (const Member& m : c.members) {
                parties.push_back(m.party);
                GuiLayer* layer = gui_get_layer(g_gui, m.layer);
                if (m.kind == M::FrontWidget || m.kind == M::BackWidget) {
                    Widget* w = widget_alloc(gui_layer_get_root_widget(
                        layer, m.kind == M::FrontWidget ? GuiDisplayIdFront : GuiDisplayIdBack));
                    lv_obj_set_user_data(&w->base, &parties.back());
                    widget_set_input_feed_callback(w, widget_party);
                    // The party's name alone decides this: a member called "hidden" is made
                    // invisible, all others are shown.
                    widget_set_visible(w, m.party.name != "hidden");
                    widgets.push_back(w);
                } else {
                    gui_layer_add_input_callback(layer, kCallbacks[m.kind - M::Callback0], &parties.back());
                }
            }
        });
        // Outside the locked blocks, since offer takes the lock itself and the GUI thread needs it
        // for the walk.
        EXPECT_EQ(offer({InputKeyOk, InputTypeShort, 0, 1}), c.seen) << c.what;
        // The parties die at the end of this round while the service runs on, so everything
        // pointing to them has to go first.
        locked([&] {
            for (Widget* w : widgets) {
                widget_free(w);
            }
            for (const Member& m : c.members) {
                if (m.kind == M::Callback0 || m.kind == M::Callback1) {
                    gui_layer_remove_input_callback(gui_get_layer(g_gui, m.layer), kCallbacks[m.kind - M::Callback0]);
                }
            }
            // Removing what is not there does nothing.
            gui_layer_remove_input_callback(gui_get_layer(g_gui, GuiLayerIdTop), layer_party<0>);
        });
    }
}

// The ban on registering a function twice holds per layer. Each registration keeps its own
// context, which is how the one function reports two names, and removing it from Top leaves the
// one on Main in place.
TEST_F(GuiServiceTest, TheSameCallbackMayServeTwoLayers) {
    Party top{"top", false};
    Party main{"main", false};
    locked([&] {
        gui_layer_add_input_callback(gui_get_layer(g_gui, GuiLayerIdTop), layer_party<0>, &top);
        gui_layer_add_input_callback(gui_get_layer(g_gui, GuiLayerIdMain), layer_party<0>, &main);
    });
    EXPECT_EQ(offer({InputKeyBack, InputTypeShort, 0, 2}), (std::vector<std::string>{"top", "main"}));
    locked([&] {
        gui_layer_remove_input_callback(gui_get_layer(g_gui, GuiLayerIdTop), layer_party<0>);
        gui_layer_remove_input_callback(gui_get_layer(g_gui, GuiLayerIdMain), layer_party<0>);
    });
}

// Publishes 40 events in one go, without waiting between them, and a single probe at the end.
TEST_F(GuiServiceTest, AFullBurstOfEventsIsWalkedInOrder) {
    Party party{"", false};
    std::vector<std::string> expected;
    locked([&] { gui_layer_add_input_callback(gui_get_layer(g_gui, GuiLayerIdTop), layer_party<1>, &party); });
    g_seen.clear();
    const uint32_t probes = g_probes_seen;
    runtime_test::run_in_thread([] {
        for (uint32_t n = 0; n < 40; ++n) {
            const InputEvent event{InputKeyOk, InputTypePress, 0, n};
            vexo_pubsub_publish(g_input, &event);
        }
        const InputEvent probe{kProbeKey, InputTypeRelease, 0, 0};
        vexo_pubsub_publish(g_input, &probe);
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return g_probes_seen > probes; }));
    locked([&] {
        // The callback adds one entry for each event other than the probe, so 40 entries mean that
        // none was lost and none was walked twice.
        EXPECT_EQ(g_seen.size(), 40u);
        gui_layer_remove_input_callback(gui_get_layer(g_gui, GuiLayerIdTop), layer_party<1>);
    });
}

// Calls the bridge directly and so needs no running service, hence no fixture. The log ends its
// lines with "\r\n" itself; a line feed left on the message would show up as "\n\r\n" and the text
// would not be found.
TEST(GuiLogBridge, DropsOnlyATrailingLineFeed) {
    struct Case {
        lv_log_level_t level;
        const char* line;
        std::string expected;
    };
    const Case cases[] = {
        {LV_LOG_LEVEL_WARN, "image refused\n", "image refused\r\n"},
        {LV_LOG_LEVEL_WARN, "\n", "\r\n"},
        {LV_LOG_LEVEL_WARN, "no line feed", "no line feed\r\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each round, so that an earlier line cannot satisfy the search.
        LogCapture log;
        gui_log_bridge(c.level, c.line);
        // \033[0m is the terminal's colour reset, which stands between the tag and the message.
        // Searching from the tag on leaves out whatever comes before it in the line.
        EXPECT_NE(log.text().find("[Gui] \033[0m" + c.expected), std::string::npos) << c.line << " in " << log.text();
    }
    // Levels: warn and error as such; info as info; the others as debug.
    const std::pair<lv_log_level_t, const char*> levels[] = {
        {LV_LOG_LEVEL_WARN, "W"}, {LV_LOG_LEVEL_ERROR, "E"}, {LV_LOG_LEVEL_INFO, "I"},
        {LV_LOG_LEVEL_TRACE, "D"}, {LV_LOG_LEVEL_USER, "D"}};
    for (auto [level, letter] : levels) {
        LogCapture log;
        gui_log_bridge(level, "x\n");
        EXPECT_NE(log.text().find(std::string("[") + letter + "][Gui] "), std::string::npos) << log.text();
    }
}

// EXPECT_EXIT runs each statement in a child process, so the stop ends only the child and the
// service here goes on. The exit status and the message on stderr must both match; the max ids are
// the first values out of range.
TEST_F(GuiServiceTest, MisuseStopsTheSystem) {
    const std::tuple<const char*, std::function<void()>, const char*> cases[] = {
        {"no GUI", [] { gui_get_layer(nullptr, GuiLayerIdMain); }, "vexo_check failed"},
        {"layer 4", [] { gui_get_layer(g_gui, GuiLayerIdMax); }, "vexo_check failed"},
        {"display 2", [] { gui_layer_get_root_widget(gui_get_layer(g_gui, GuiLayerIdMain), GuiDisplayIdMax); },
         "vexo_check failed"},
        {"frame of display 2", [] { gui_display_get_frame_buffer(g_gui, GuiDisplayIdMax); }, "vexo_check failed"},
        {"no callback", [] { gui_layer_add_input_callback(gui_get_layer(g_gui, GuiLayerIdMain), nullptr, nullptr); },
         "vexo_check failed"},
        {"a callback twice on a layer, another context",
         [] {
             GuiLayer* layer = gui_get_layer(g_gui, GuiLayerIdMain);
             // Only the addresses are used, as two different contexts: another context does not
             // make the second registration of the same function acceptable. The first one also
             // happens only in the child, so nothing has to be removed afterwards.
             static int a, b;
             gui_layer_add_input_callback(layer, layer_party<0>, &a);
             gui_layer_add_input_callback(layer, layer_party<0>, &b);
         },
         "Gui: Callback already registered"},
    };
    for (const auto& [what, statement, message] : cases) {
        // Goes through locked so that the statement runs as a proper caller would, in a runtime
        // thread with the GUI lock, and the misuse is the only thing wrong with it.
        EXPECT_EXIT(locked(statement), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), message) << what;
    }
}

} // namespace
