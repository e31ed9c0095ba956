/*
 * Takes '/'-separated paths apart and joins them purely as text, by finding the last slash or dot
 * and cutting there. Base name and directory name work on a private copy that path_cleanup has
 * stripped, so a trailing '/' does not count as a separator. The file name and extension functions
 * search the path as given.
 */
#include "path.h"

#include <core/check.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kBlanks = " \n\r\t";

// Position of the last `c` in `string`, or VEXO_STRING_FAILURE.
size_t last_of(const VexoString* string, char c) {
    return vexo_string_search_rchar(string, c, 0);
}

} // namespace

void path_cleanup(VexoString* path) {
    vexo_check(path != nullptr);
    vexo_string_trim(path, kBlanks);
    size_t size = vexo_string_size(path);
    // Only the count moves here; the single cut after the loop drops the whole run, and a path of
    // slashes alone ends at size 0.
    while(size > 0 && vexo_string_get_char(path, size - 1) == '/') {
        size--;
    }
    vexo_string_left(path, size);
}

void path_extract_filename_no_ext(const char* path, VexoString* filename) {
    vexo_check(path != nullptr);
    vexo_check(filename != nullptr);
    const char* slash = std::strrchr(path, '/');
    const char* start = slash != nullptr ? slash + 1 : path;
    const char* dot = std::strrchr(start, '.');
    const size_t length = dot != nullptr ? static_cast<size_t>(dot - start) : std::strlen(start);
    // The copy is finished before filename changes, so path may point into filename's own text.
    VexoString* text = vexo_string_alloc_set_str(start);
    vexo_string_left(text, length);
    vexo_string_move(filename, text);
}

void path_extract_filename(VexoString* path, VexoString* name, bool trim_ext) {
    vexo_check(path != nullptr);
    vexo_check(name != nullptr);
    const size_t slash = last_of(path, '/');
    const size_t start = slash != VEXO_STRING_FAILURE ? slash + 1 : 0;
    vexo_string_set_n(name, path, start, vexo_string_size(path) - start);
    if(trim_ext) {
        const size_t dot = last_of(name, '.');
        if(dot != VEXO_STRING_FAILURE && dot != 0) {
            vexo_string_left(name, dot);
        }
    }
}

void path_extract_extension(VexoString* path, char* ext, size_t ext_len_max) {
    vexo_check(path != nullptr);
    vexo_check(ext != nullptr);
    const size_t dot = last_of(path, '.');
    const size_t slash = last_of(path, '/');
    // A zero ext_len_max has to leave here, because ext_len_max - 1 below would wrap to a huge
    // length. Callers that need to notice a missing extension must preset ext.
    if(dot == VEXO_STRING_FAILURE || slash == VEXO_STRING_FAILURE || dot < slash ||
       ext_len_max == 0) {
        return;
    }
    const char* text = vexo_string_get_cstr(path) + dot;
    // With ext_len_max 4, ".json" is cut to 3 characters and ext receives ".js".
    const size_t length = std::min(std::strlen(text), ext_len_max - 1);
    std::memcpy(ext, text, length);
    ext[length] = '\0';
}

namespace {

// The cleaned path, split at its last '/': the part before it or after it. Without a '/' the
// whole cleaned path is either part.
void cleaned_part(const char* path, VexoString* out, bool after_slash) {
    vexo_check(path != nullptr);
    vexo_check(out != nullptr);
    VexoString* text = vexo_string_alloc_set_str(path);
    path_cleanup(text);
    // For "/ext/a" the slash is at 4: the right part starts at 5 and gives "a", the left part
    // keeps 4 characters and gives "/ext".
    const size_t slash = last_of(text, '/');
    if(slash != VEXO_STRING_FAILURE) {
        if(after_slash) {
            vexo_string_right(text, slash + 1);
        } else {
            vexo_string_left(text, slash);
        }
    }
    vexo_string_move(out, text);
}

} // namespace

void path_extract_basename(const char* path, VexoString* basename) {
    cleaned_part(path, basename, true);
}

void path_extract_dirname(const char* path, VexoString* dirname) {
    cleaned_part(path, dirname, false);
}

void path_append(VexoString* path, const char* suffix) {
    vexo_check(path != nullptr);
    vexo_check(suffix != nullptr);
    // path is cut before suffix is copied, so suffix must not point into path's text.
    path_cleanup(path);
    VexoString* tail = vexo_string_alloc_set_str(suffix);
    vexo_string_trim(tail, kBlanks);
    vexo_string_trim(tail, "/");
    vexo_string_push_back(path, '/');
    vexo_string_cat(path, tail);
    vexo_string_free(tail);
}

void path_concat(const char* path, const char* suffix, VexoString* out_path) {
    vexo_check(path != nullptr);
    vexo_check(out_path != nullptr);
    // out_path is overwritten before suffix is read, so suffix must not point into it.
    vexo_string_set_str(out_path, path);
    path_append(out_path, suffix);
}
