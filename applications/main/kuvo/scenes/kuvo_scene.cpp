/*
 * Expands the scene list twice: into one Scene per row, then into an array of their addresses in
 * the same order, so a KuvoAppSceneId finds its handlers.
 */
#include "kuvo_scene.h"

namespace {

#define KUVO_SCENE_ROW(name, fn, size)                                                                                 \
    const Scene kuvo_scene_##fn = {kuvo_scene_##fn##_on_enter, kuvo_scene_##fn##_on_exit, kuvo_scene_##fn##_on_event,  \
                                   size};
KUVO_SCENES(KUVO_SCENE_ROW)
#undef KUVO_SCENE_ROW

} // namespace

#define KUVO_SCENE_POINTER(name, fn, size) &kuvo_scene_##fn,
const SceneArray kuvo_scene_handlers[KuvoAppSceneMax] = {KUVO_SCENES(KUVO_SCENE_POINTER)};
#undef KUVO_SCENE_POINTER
