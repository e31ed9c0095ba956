// A theme replaces the built-in picture of work phases only; rest phases keep theirs.

#include "kuvo_scene_timer_theme.h"

#include "../kuvo_app_private.h"

#include <core/log.h>

#include <cstdio>

// Turns the application's theme into a preset kept in the caller's struct, from which the second
// function picks the indicator's preset. The struct is cleared first, so the built-in theme leaves
// it marked as not custom. The preset points into the struct's own path buffer, so a copied struct
// would still refer to the original.
void kuvo_scene_timer_apply_theme(KuvoApp* app, KuvoSceneTimerTheme* theme) {
    *theme = {};
    if (kuvo_theme_is_default(app->theme)) return;
    KuvoThemeInfo info;
    kuvo_theme_get_info(app->theme, &info);
    const int length = std::snprintf(theme->path, sizeof(theme->path), "%s", info.bg_path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(theme->path)) {
        VEXO_LOG_W(KUVO_TAG, "Theme path too long: %s", info.bg_path);
    }
    theme->is_custom = true;
    if (info.bg_type == KuvoThemeFileTypeImage) {
        theme->preset.foreground_config.image_path = theme->path;
    } else if (info.bg_type == KuvoThemeFileTypeAnim) {
        theme->preset.background_config.anim_path = theme->path;
    }
}

// Rest is tested before the theme, so a custom picture never reaches it. The mode matters only
// with the built-in theme.
const TimerIndicatorPreset* kuvo_scene_timer_indicator_preset(const KuvoSceneTimerTheme* theme, KuvoTimerState state,
                                                              KuvoTimerMode mode) {
    if (state == KuvoTimerStateRest) return &kuvo_timer_indicator_presets[TimerIndicatorPresetRest];
    if (theme->is_custom) return &theme->preset;
    if (mode == KuvoTimerModeInfinite) return &kuvo_timer_indicator_presets[TimerIndicatorPresetInfinite];
    return &kuvo_timer_indicator_presets[TimerIndicatorPresetWork];
}
