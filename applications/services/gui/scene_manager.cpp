/*
 * Keeps a stack of scene ids and turns each change of it into calls on the application's scene
 * table. A switch keeps one order: exit the scene on top, change the stack, enter the new top. So
 * an exit handler still finds its own scene current, and an enter handler already finds the new
 * one. Events go to the top scene alone, and a Back that it does not consume pops it.
 */
#include "scene_manager.h"

#include <core/check.h>

#include <cstdlib>
#include <vector>

struct SceneManager {
    const SceneArray* scenes;
    // One entry per scene id: a zeroed block, or null where data_size is 0. Owned by the manager,
    // unlike scenes and context.
    SceneData** scene_data;
    uint32_t scene_count;
    // An id may stand here more than once; its entries then share one data block.
    std::vector<uint32_t> scene_id_stack;
    void* context;
};

namespace {

const Scene* scene_of(SceneManager* manager, uint32_t scene_id) {
    vexo_check(scene_id < manager->scene_count);
    return manager->scenes[scene_id];
}

void enter(SceneManager* manager, uint32_t scene_id) {
    scene_of(manager, scene_id)->enter_callback(manager->context);
}

void exit_current(SceneManager* manager) {
    if (!manager->scene_id_stack.empty()) {
        scene_of(manager, manager->scene_id_stack.back())->exit_callback(manager->context);
    }
}

bool send(SceneManager* manager, const SceneManagerEvent& event) {
    if (manager->scene_id_stack.empty()) {
        return false;
    }
    return scene_of(manager, manager->scene_id_stack.back())->event_callback(&event, manager->context);
}

} // namespace

extern "C" {

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context) {
    vexo_check(scenes != nullptr && scene_count > 0);
    auto* manager = new SceneManager{scenes, nullptr, scene_count, {}, context};
    manager->scene_data = static_cast<SceneData**>(calloc(scene_count, sizeof(SceneData*)));
    for (uint32_t id = 0; id < scene_count; ++id) {
        if (scenes[id]->data_size > 0) {
            manager->scene_data[id] = calloc(1, scenes[id]->data_size);
        }
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    vexo_check(manager != nullptr);
    // The exit handler may still ask for its scene's data, so it runs before the blocks are freed.
    // Scenes further down were exited when they were covered and get no second exit.
    exit_current(manager);
    for (uint32_t id = 0; id < manager->scene_count; ++id) {
        free(manager->scene_data[id]);
    }
    free(manager->scene_data);
    delete manager;
}

uint32_t scene_manager_get_current_scene_id(SceneManager* manager) {
    vexo_check(manager != nullptr);
    return manager->scene_id_stack.empty() ? UINT32_MAX : manager->scene_id_stack.back();
}

SceneData* scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id) {
    vexo_check(manager != nullptr);
    // This also bounds the index below: ids are checked against scene_count before they get onto
    // the stack.
    vexo_check(!manager->scene_id_stack.empty() && manager->scene_id_stack.back() == scene_id);
    return manager->scene_data[scene_id];
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event) {
    vexo_check(manager != nullptr);
    return send(manager, {SceneManagerEventTypeCustom, event});
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    vexo_check(manager != nullptr);
    if (send(manager, {SceneManagerEventTypeBack, 0})) {
        return true;
    }
    return scene_manager_previous_scene(manager);
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    vexo_check(manager != nullptr);
    // Called for its check alone: a bad id stops here, before the current scene has been exited.
    scene_of(manager, scene_id);
    exit_current(manager);
    manager->scene_id_stack.push_back(scene_id);
    enter(manager, scene_id);
}

bool scene_manager_previous_scene(SceneManager* manager) {
    vexo_check(manager != nullptr);
    if (manager->scene_id_stack.empty()) {
        return false;
    }
    exit_current(manager);
    manager->scene_id_stack.pop_back();
    if (manager->scene_id_stack.empty()) {
        return false;
    }
    enter(manager, manager->scene_id_stack.back());
    return true;
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    vexo_check(manager != nullptr);
    scene_of(manager, scene_id);
    if (manager->scene_id_stack.empty()) {
        return false;
    }
    exit_current(manager);
    manager->scene_id_stack.back() = scene_id;
    enter(manager, scene_id);
    return true;
}

bool scene_manager_has_previous_scene(SceneManager* manager, uint32_t scene_id) {
    vexo_check(manager != nullptr);
    const auto& stack = manager->scene_id_stack;
    // i + 1 < size() leaves out the top and, unlike size() - 1, does not wrap around on an empty
    // stack.
    for (size_t i = 0; i + 1 < stack.size(); ++i) {
        if (stack[i] == scene_id) {
            return true;
        }
    }
    return false;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    vexo_check(manager != nullptr);
    scene_of(manager, scene_id);
    auto& stack = manager->scene_id_stack;
    // Searches downwards from the entry below the top. For {0, 1, 0, 2} and id 0, i is 3 and
    // stack[2] matches: the stack is cut to {0, 1} and 0 is pushed again, giving {0, 1, 0}. With
    // fewer than two entries the body does not run.
    for (size_t i = stack.size(); i-- > 1;) {
        if (stack[i - 1] == scene_id) {
            exit_current(manager);
            stack.resize(i - 1);
            stack.push_back(scene_id);
            enter(manager, scene_id);
            return true;
        }
    }
    return false;
}

} // extern "C"
