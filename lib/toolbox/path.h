#pragma once

/*
 * Path texts: clean-up, file name, extension, base name, directory name, joining.
 *
 * Paths use '/' only. All but path_recursive_create_dir work on texts alone: they never ask
 * storage whether a path exists, and they do not resolve "." or "..". Results go into the
 * caller's VexoString.
 *
 * Reentrant; thread context (a VexoString may grow on the heap). A NULL argument stops the
 * system.
 */

#include <storage.h>

#include <core/string.h>

#include <stddef.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Removes leading and trailing blanks (space, line feed, carriage return, tab), then every
 * trailing '/': "  /ext/dir// " becomes "/ext/dir" and "/" becomes "". */
void path_cleanup(VexoString* path);

/** `filename` = the text after the last '/' (from the start when there is none), without the
 * part from its last '.' on: "/ext/a/b.c" gives "b". A dot in a directory name is not an
 * extension: "/ext/dir.d/file" gives "file". */
void path_extract_filename_no_ext(const char* path, VexoString* filename);

/** `name` = the text after the last '/' (the whole path when there is none); "/a" gives "a".
 * With `trim_ext` the name is cut before its last '.', unless that dot is its first character:
 * "file.tar.gz" gives "file.tar", ".hidden" stays. */
void path_extract_filename(VexoString* path, VexoString* name, bool trim_ext);

/** When the last '.' comes after the last '/', copies the extension with its dot (".json") into
 * `ext`, cut to `ext_len_max` - 1 characters and terminated. Otherwise, and also for a bare name
 * without any '/', `ext` is left untouched. */
void path_extract_extension(VexoString* path, char* ext, size_t ext_len_max);

/** The cleaned path's text after its last '/' (all of it when there is none): "/ext/a/" gives
 * "a". */
void path_extract_basename(const char* path, VexoString* basename);

/** The cleaned path's text before its last '/' (all of it when there is none): "/ext/a/" gives
 * "/ext", "/ext" gives "". */
void path_extract_dirname(const char* path, VexoString* dirname);

/** Cleans `path`, then appends "/" and `suffix` without surrounding blanks and slashes:
 * "/ext/" and " /sub/ " give "/ext/sub". */
void path_append(VexoString* path, const char* suffix);

/** `out_path` = `path`, then path_append(out_path, suffix). */
void path_concat(const char* path, const char* suffix, VexoString* out_path);

/** Creates the directory `path` and every missing ancestor, outermost first. The volume roots
 * "/ext" and "/bkp" are never created. Returns FSE_OK when the directory exists afterwards,
 * else the first error met; directories created before it stay. Blocks on storage requests. */
FS_Error path_recursive_create_dir(Storage* storage, VexoString* path);

#ifdef __cplusplus
}
#endif
