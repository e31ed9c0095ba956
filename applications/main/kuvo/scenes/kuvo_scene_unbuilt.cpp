// Scenes still to come: each is an empty screen that Back leaves.

#include "kuvo_scene.h"

void kuvo_scene_overview_on_enter(void*) {}
bool kuvo_scene_overview_on_event(const SceneManagerEvent*, void*) { return false; }
void kuvo_scene_overview_on_exit(void*) {}
void kuvo_scene_next_on_enter(void*) {}
bool kuvo_scene_next_on_event(const SceneManagerEvent*, void*) { return false; }
void kuvo_scene_next_on_exit(void*) {}
void kuvo_scene_progress_on_enter(void*) {}
bool kuvo_scene_progress_on_event(const SceneManagerEvent*, void*) { return false; }
void kuvo_scene_progress_on_exit(void*) {}
void kuvo_scene_ending_on_enter(void*) {}
bool kuvo_scene_ending_on_event(const SceneManagerEvent*, void*) { return false; }
void kuvo_scene_ending_on_exit(void*) {}
void kuvo_scene_finish_on_enter(void*) {}
bool kuvo_scene_finish_on_event(const SceneManagerEvent*, void*) { return false; }
void kuvo_scene_finish_on_exit(void*) {}
void kuvo_scene_setup_on_enter(void*) {}
bool kuvo_scene_setup_on_event(const SceneManagerEvent*, void*) { return false; }
void kuvo_scene_setup_on_exit(void*) {}
void kuvo_scene_setup_timer_on_enter(void*) {}
bool kuvo_scene_setup_timer_on_event(const SceneManagerEvent*, void*) { return false; }
void kuvo_scene_setup_timer_on_exit(void*) {}
void kuvo_scene_setup_theme_on_enter(void*) {}
bool kuvo_scene_setup_theme_on_event(const SceneManagerEvent*, void*) { return false; }
void kuvo_scene_setup_theme_on_exit(void*) {}
void kuvo_scene_setup_smart_home_on_enter(void*) {}
bool kuvo_scene_setup_smart_home_on_event(const SceneManagerEvent*, void*) { return false; }
void kuvo_scene_setup_smart_home_on_exit(void*) {}
