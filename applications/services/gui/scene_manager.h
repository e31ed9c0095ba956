#pragma once

/*
 * SceneManager: the stack of an application's screens ("scenes"). It knows nothing of widgets
 * or input: it calls the handlers of the application's scene table, the old scene's exit before
 * the stack changes and the new scene's enter after it, synchronously in the caller's thread (an
 * enter handler may itself switch scenes). Each scene may own a zero-filled data block kept for
 * the manager's life.
 *
 * A manager belongs to one application thread and is not locked. A NULL manager, a scene id not
 * below the count, or asking for the data of a scene that is not current stops the system.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2, /* declared; nothing sends it */
} SceneManagerEventTypeValue;
typedef uint8_t SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event; /* the custom value; 0 for Back */
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
/** True when consumed. */
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size; /* bytes of per-scene data; 0 for none */
} Scene;

/** The table: one scene per id. */
typedef const Scene* SceneArray;
typedef void SceneData;

typedef struct SceneManager SceneManager;

/** An empty stack over `scenes` (not owned; `scene_count` rows, more than 0); `context` goes to
 * every handler. */
SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context);
/** Exits the current scene, if any, then frees everything. */
void scene_manager_free(SceneManager* manager);

/** The top of the stack; UINT32_MAX when empty. */
uint32_t scene_manager_get_current_scene_id(SceneManager* manager);
/** The current scene's data block (NULL when its size is 0); `scene_id` must be current. */
SceneData* scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id);

/** Sends {Custom, event} to the current scene; false when there is none. */
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event);
/** Sends {Back, 0} to the current scene; not consumed (or no scene): goes to the previous scene
 * and returns what scene_manager_previous_scene returns. */
bool scene_manager_handle_back_event(SceneManager* manager);

/** Pushes `scene_id` over the current scene. */
void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
/** Pops the current scene; true when a scene is current afterwards. */
bool scene_manager_previous_scene(SceneManager* manager);
/** Replaces the top entry; false (and nothing happens) on an empty stack. */
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);
/** True when `scene_id` is on the stack below the top. */
bool scene_manager_has_previous_scene(SceneManager* manager, uint32_t scene_id);
/** Drops every entry from the nearest `scene_id` below the top up to the top and enters
 * `scene_id` again; false (nothing changes) when it is not below the top. */
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);

#ifdef __cplusplus
}
#endif
