// Scenes still to come: each is an empty screen that Back leaves.

#include "kuvo_scene.h"

void kuvo_scene_setup_timer_on_enter(void*) {}
bool kuvo_scene_setup_timer_on_event(const SceneManagerEvent*, void*) { return false; }
void kuvo_scene_setup_timer_on_exit(void*) {}
void kuvo_scene_setup_theme_on_enter(void*) {}
bool kuvo_scene_setup_theme_on_event(const SceneManagerEvent*, void*) { return false; }
void kuvo_scene_setup_theme_on_exit(void*) {}
