// The scene manager: the order of enter and exit around every stack operation, the data blocks,
// the cases on an empty or one-entry stack, and misuse.

#include "scene_manager.h"

#include <core/check.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Serves as the context given to scene_manager_alloc, so the handlers below get it back as their
// void pointer. Enter, exit and event append to one shared list, which is what makes their
// relative order testable.
struct Recorder {
    std::vector<std::string> calls;
    // The answer given by the event handlers. False by default, so a back event goes on to the
    // previous scene unless a case sets it.
    bool consume = false;
    SceneManager* manager = nullptr;
    // Optional hook that lets a case act from inside an enter handler.
    std::function<void(uint32_t)> on_enter;
};

// The id is a template parameter because a scene takes plain function pointers, which cannot
// capture which scene they belong to.
template <uint32_t Id>
void enter(void* context) {
    auto* r = static_cast<Recorder*>(context);
    r->calls.push_back("enter " + std::to_string(Id));
    // The hook runs after the record is made, so the calls of a nested switch are listed behind
    // this scene's own "enter".
    if (r->on_enter) {
        r->on_enter(Id);
    }
}
template <uint32_t Id>
void exit_scene(void* context) {
    static_cast<Recorder*>(context)->calls.push_back("exit " + std::to_string(Id));
}
template <uint32_t Id>
bool event(const SceneManagerEvent* e, void* context) {
    auto* r = static_cast<Recorder*>(context);
    // Gives "event 1 back" or "event 2 custom 7"; the event's number is added for custom events
    // alone.
    r->calls.push_back("event " + std::to_string(Id) + (e->type == SceneManagerEventTypeBack ? " back" : " custom ")
                       + (e->type == SceneManagerEventTypeBack ? "" : std::to_string(e->event)));
    return r->consume;
}

const Scene kScene0{enter<0>, exit_scene<0>, event<0>, 0};
// The last value is the size of the scene's data block. Only scene 1 has one here, 16 bytes, so
// index 15 is its last byte.
const Scene kScene1{enter<1>, exit_scene<1>, event<1>, 16};
const Scene kScene2{enter<2>, exit_scene<2>, event<2>, 0};
// A scene's position in this table is its id, so the order must match the template numbers above.
const SceneArray kScenes[] = {&kScene0, &kScene1, &kScene2};

using Calls = std::vector<std::string>;

struct Case {
    const char* what;
    std::vector<uint32_t> stack;                     // pushed first, calls then forgotten
    std::function<bool(SceneManager*, Recorder&)> op; // the operation; its result
    bool result;
    Calls calls;
    // Scene id expected on top afterwards; UINT32_MAX stands for an empty stack.
    uint32_t current;
};

const Case kCases[] = {
    {"next exits the current scene before entering the new one", {0},
     [](SceneManager* m, Recorder&) { scene_manager_next_scene(m, 1); return true; }, true,
     {"exit 0", "enter 1"}, 1},
    {"previous on one entry exits and empties the stack", {0},
     [](SceneManager* m, Recorder&) { return scene_manager_previous_scene(m); }, false, {"exit 0"}, UINT32_MAX},
    {"previous returns to the scene below", {0, 1},
     [](SceneManager* m, Recorder&) { return scene_manager_previous_scene(m); }, true, {"exit 1", "enter 0"}, 0},
    {"previous on an empty stack does nothing", {},
     [](SceneManager* m, Recorder&) { return scene_manager_previous_scene(m); }, false, {}, UINT32_MAX},
    {"replace on an empty stack does nothing", {},
     [](SceneManager* m, Recorder&) { return scene_manager_replace_current_scene(m, 1); }, false, {}, UINT32_MAX},
    {"replace swaps the top entry", {0, 1},
     [](SceneManager* m, Recorder&) { return scene_manager_replace_current_scene(m, 2); }, true,
     {"exit 1", "enter 2"}, 2},
    {"search finds a lower scene and drops what is above", {0, 1, 2},
     [](SceneManager* m, Recorder&) { return scene_manager_search_and_switch_to_previous_scene(m, 0); }, true,
     {"exit 2", "enter 0"}, 0},
    {"search for the current scene alone changes nothing", {0, 1},
     [](SceneManager* m, Recorder&) { return scene_manager_search_and_switch_to_previous_scene(m, 1); }, false, {}, 1},
    {"a consumed back stays on the scene", {0, 1},
     [](SceneManager* m, Recorder& r) { r.consume = true; return scene_manager_handle_back_event(m); }, true,
     {"event 1 back"}, 1},
    {"an unconsumed back goes to the previous scene", {0, 1},
     [](SceneManager* m, Recorder&) { return scene_manager_handle_back_event(m); }, true,
     {"event 1 back", "exit 1", "enter 0"}, 0},
    {"an unconsumed back on the first scene leaves it", {0},
     [](SceneManager* m, Recorder&) { return scene_manager_handle_back_event(m); }, false,
     {"event 0 back", "exit 0"}, UINT32_MAX},
    {"a custom event goes to the current scene", {2},
     [](SceneManager* m, Recorder& r) { r.consume = true; return scene_manager_handle_custom_event(m, 7); }, true,
     {"event 2 custom 7"}, 2},
    {"a custom event without a scene is not consumed", {},
     [](SceneManager* m, Recorder&) { return scene_manager_handle_custom_event(m, 7); }, false, {}, UINT32_MAX},
    {"an enter handler may switch scenes itself", {0},
     [](SceneManager* m, Recorder& r) {
         // Only id 1 triggers the switch, so the nested "enter 2" does not start another. The
         // expected "exit 1" shows that scene 1 must already be on the stack when its enter
         // handler runs. The manager pointer is captured by value because the hook outlives this
         // lambda's parameters.
         r.on_enter = [m](uint32_t id) { if (id == 1) scene_manager_replace_current_scene(m, 2); };
         scene_manager_next_scene(m, 1);
         return true;
     }, true, {"exit 0", "enter 1", "exit 1", "enter 2"}, 2},
};

TEST(SceneManager, EachOperationRunsExitThenEnterAroundTheStackChange) {
    for (const Case& c : kCases) {
        Recorder recorder;
        // A new recorder and manager for each case, so no stack or handler setting carries over.
        SceneManager* manager = scene_manager_alloc(kScenes, 3, &recorder);
        for (uint32_t id : c.stack) {
            scene_manager_next_scene(manager, id);
        }
        // Building the stack runs handlers too: for {0, 1} it records enter 0, exit 0, enter 1.
        // These are dropped so that the comparison covers the operation alone.
        recorder.calls.clear();
        EXPECT_EQ(c.op(manager, recorder), c.result) << c.what;
        EXPECT_EQ(recorder.calls, c.calls) << c.what;
        EXPECT_EQ(scene_manager_get_current_scene_id(manager), c.current) << c.what;
        recorder.on_enter = nullptr;
        // Freeing can still call the top scene's exit handler, so the recorder has to be alive
        // here.
        scene_manager_free(manager);
    }
}

TEST(SceneManager, TracksLowerScenesAndKeepsDataPerScene) {
    Recorder recorder;
    SceneManager* manager = scene_manager_alloc(kScenes, 3, &recorder);
    scene_manager_next_scene(manager, 0);
    scene_manager_next_scene(manager, 1);
    EXPECT_TRUE(scene_manager_has_previous_scene(manager, 0));
    // Only entries below the top count: scene 1 is current, so it is not its own previous scene.
    EXPECT_FALSE(scene_manager_has_previous_scene(manager, 1));
    auto* data = static_cast<uint8_t*>(scene_manager_get_scene_data(manager, 1));
    ASSERT_NE(data, nullptr);
    // Reads the last byte of the block to show that it starts zeroed up to its end.
    EXPECT_EQ(data[15], 0);
    data[0] = 42;
    // Covering scene 1 and coming back runs its exit and enter handlers; its data must survive
    // both.
    scene_manager_next_scene(manager, 2);
    scene_manager_previous_scene(manager);
    EXPECT_EQ(static_cast<uint8_t*>(scene_manager_get_scene_data(manager, 1))[0], 42);
    recorder.calls.clear();
    scene_manager_free(manager);
    // The stack is 0, 1, yet scene 0 gets no call: it already exited when scene 1 covered it.
    EXPECT_EQ(recorder.calls, Calls{"exit 1"});
}

// EXPECT_EXIT runs each statement in a child process, so the managers allocated there need no
// free.
TEST(SceneManagerDeathTest, MisuseStopsTheSystem) {
    setenv("CI", "true", 1);
    Recorder recorder;
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"no table", [] { scene_manager_alloc(nullptr, 1, nullptr); }},
        {"no scenes", [] { scene_manager_alloc(kScenes, 0, nullptr); }},
        {"no manager", [] { scene_manager_get_current_scene_id(nullptr); }},
        {"id out of range", [&] { scene_manager_next_scene(scene_manager_alloc(kScenes, 3, &recorder), 3); }},
        {"data of a scene not current", [&] {
             // Id 1 is valid and has a data block, but the stack holds only scene 0, so the
             // request must stop the system.
             SceneManager* m = scene_manager_alloc(kScenes, 3, &recorder);
             scene_manager_next_scene(m, 0);
             scene_manager_get_scene_data(m, 1);
         }},
    };
    for (const auto& [what, statement] : cases) {
        // Exit status and message must both match, so a crash of another kind fails the test.
        EXPECT_EXIT(statement(), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed") << what;
    }
}

} // namespace
