#pragma once

/*
 * Timer themes: a picture or an animation that replaces the timer's built-in work-phase
 * indicator. A theme is a directory named after it under KUVO_THEME_DIR, holding
 * KUVO_THEME_CONFIG_NAME, a flat JSON file whose "bg_path" names the theme's file by its full path.
 * The name KUVO_THEME_DEFAULT_NAME always means the built-in theme, never a directory.
 *
 * Threads: objects belong to their owner's thread; kuvo_theme_read blocks on storage. A NULL
 * object or name stops the system.
 */

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KUVO_THEME_DEFAULT_NAME "kuvo"
#define KUVO_THEME_DIR "/ext/apps_assets/kuvo/themes"
#define KUVO_THEME_CONFIG_NAME "theme.json"
#define KUVO_THEME_DEFAULT_BG_PATH "/ext/apps_assets/kuvo/animations/indicator_kuvo_72x16.anim"

typedef enum {
    KuvoThemeFileTypeImage = 0,
    KuvoThemeFileTypeAnim = 1,
    /** No file extension maps to it. */
    KuvoThemeFileTypeLottieAnim = 2,
    KuvoThemeFileTypeMax = 3,
} KuvoThemeFileType;

typedef struct KuvoTheme KuvoTheme;

/** A read-only view of a theme; the texts live as long as the theme is unchanged. */
typedef struct {
    const char* name;
    const char* bg_path;
    KuvoThemeFileType bg_type;
} KuvoThemeInfo;

/** An extension of a theme's file and the type it means. */
typedef struct {
    const char* extension;
    KuvoThemeFileType type;
} KuvoThemeBgSpec;

/** The extensions in the order they are tried. */
extern const KuvoThemeBgSpec kuvo_theme_bg_specs[];
extern const size_t kuvo_theme_bg_specs_count;

/** A theme with empty texts, of type Image. */
KuvoTheme* kuvo_theme_alloc(void);
KuvoTheme* kuvo_theme_alloc_default(void);
KuvoTheme* kuvo_theme_alloc_set(const KuvoTheme* other);
void kuvo_theme_free(KuvoTheme* theme);

/** Copies all three fields. */
void kuvo_theme_set(KuvoTheme* theme, const KuvoTheme* other);
void kuvo_theme_set_default(KuvoTheme* theme);

/** Loads the theme called `name`: true and the theme changed, or false and the theme as it was.
 * Reasons for a refusal go to the log at debug level. */
bool kuvo_theme_read(KuvoTheme* theme, const char* name);

void kuvo_theme_get_info(const KuvoTheme* theme, KuvoThemeInfo* info);
const char* kuvo_theme_get_name(const KuvoTheme* theme);
bool kuvo_theme_is_default(const KuvoTheme* theme);
/** Themes are the same when their names are. */
bool kuvo_theme_is_equal(const KuvoTheme* a, const KuvoTheme* b);

/** An ordered list of theme copies, owned by the model. */
typedef struct ThemePickerModel ThemePickerModel;

ThemePickerModel* theme_picker_model_alloc(void);
void theme_picker_model_free(ThemePickerModel* model);
/** Appends a copy of `theme`. */
void theme_picker_model_add_item(ThemePickerModel* model, const KuvoTheme* theme);
/** The entry at `index`; an index past the end stops the system. */
const KuvoTheme* theme_picker_model_get_item(const ThemePickerModel* model, uint32_t index);
uint32_t theme_picker_model_get_item_count(const ThemePickerModel* model);
/** The index of the first entry named as `theme`, or -1. */
int32_t theme_picker_model_get_item_index(const ThemePickerModel* model, const KuvoTheme* theme);

#ifdef __cplusplus
}
#endif
