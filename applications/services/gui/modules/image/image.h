#pragma once

/*
 * Image: a picture from the card (the toolkit's image files or PNG), sized by its content. A
 * picture that cannot be read shows the built-in 9 x 9 load-error image instead.
 *
 * Every function runs in the GUI thread or under gui_lock. A NULL handle or path stops the system.
 */

#include <widget.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Image Image;

Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);

/** Shows the picture at card path `path` ("/ext/...", or a toolkit path naming its drive, such as
 * "C:/ext/..."). False, with the load-error image shown,
 * when it cannot be read. A picture read before may come from the toolkit's cache. Blocks on the
 * card. */
bool image_set_source(Image* image, const char* path);
/** As image_set_source, but reads the file again even when an earlier copy is cached (for a file
 * that changed). */
bool image_set_source_no_cache(Image* image, const char* path);

#ifdef __cplusplus
}
#endif
