/*
 * Creates a directory by first making sure of its parent through recursion. For "/ext/a/b" the
 * calls go up towards "/ext", and missing directories are made on the way back. An ancestor that
 * already exists ends the climb early.
 */
#include "path.h"

#include <core/check.h>
#include <core/log.h>

#include <cstring>

namespace {

constexpr const char* kTag = "Path";

bool is_volume_root(const char* path) {
    return std::strcmp(path, "/ext") == 0 || std::strcmp(path, "/bkp") == 0;
}

} // namespace

FS_Error path_recursive_create_dir(Storage* storage, VexoString* path) {
    vexo_check(storage != nullptr);
    vexo_check(path != nullptr);
    const char* text = vexo_string_get_cstr(path);
    if(storage_dir_exists(storage, text)) {
        return FSE_OK;
    }

    VexoString* parent = vexo_string_alloc();
    path_extract_dirname(text, parent);
    if(!vexo_string_empty(parent)) {
        const FS_Error error = path_recursive_create_dir(storage, parent);
        if(error != FSE_OK) {
            VEXO_LOG_E(kTag, "Failed to create directory: %s", text);
            vexo_string_free(parent);
            return error;
        }
    }
    vexo_string_free(parent);

    // Success here only lets the recursion return; the mkdir of the directory below the root then
    // decides the result.
    if(is_volume_root(text)) {
        return FSE_OK;
    }
    VEXO_LOG_D(kTag, "Created directory: %s", text);
    const FS_Error error = storage_common_mkdir(storage, text);
    // Two downloads into one new folder race here; the one that loses still has its folder.
    if(error == FSE_EXIST && storage_dir_exists(storage, text)) return FSE_OK;
    return error;
}
