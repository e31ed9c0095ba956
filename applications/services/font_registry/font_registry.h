#pragma once

/*
 * The font registry (record "font_registry"): shares the card's toolkit fonts (".font" files)
 * between the widgets that show them. It keeps one loaded copy per path with a count of its users
 * and, once it holds eight or more, frees the least recently loaded font nobody uses, one per
 * load or unload. The small font compiled into the firmware is served for its card path without
 * reading the card. It does not watch the card: a font file that changes while loaded is not
 * read again.
 *
 * Created by its start-up hook; any thread may load and unload (a mutex of its own serialises the
 * cache). Loading reads the card through the toolkit's "C:" drive, so it blocks on storage.
 */

#include <lvgl.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FONT_REGISTRY "font_registry"

typedef struct FontRegistry FontRegistry;

/** A font compiled in, served for the card path it stands for. */
typedef struct {
    const char* simulated_path;
    const lv_font_t* font;
} FontRegistryBaked;

/** The font for `path` (a card path such as "/ext/apps_assets/shared/fonts/kuvo_regular_9.font"):
 * the compiled-in font for its path, the cached copy, a newly loaded one, or the compiled-in font
 * when the file cannot be loaded. Never NULL; the registry owns it. Each load is paired with one
 * font_registry_unload_font of the returned font. NULL arguments stop the system. Threads only. */
const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* path);
/** Drops one use of a font font_registry_load_font returned; the compiled-in font is ignored. A
 * font the registry did not load stops the system. Threads only. */
void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font);

/** The start-up hook: creates the registry (opening "storage") and publishes "font_registry". */
void font_registry_startup(void);

#ifdef __cplusplus
}
#endif
