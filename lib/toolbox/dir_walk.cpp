/*
 * Walks a directory tree depth first with a single directory handle. dir_walk_read loops until it
 * has an entry to report, an error or the end: a directory entry makes it descend, the end of a
 * directory makes it ascend, and rejected entries keep it looping. The path, the counter of
 * entries read and the stack of ancestor counters move together, so descend and ascend must change
 * all three. A new walk needs dir_walk_close before dir_walk_open, since opening does not clear
 * the stack.
 */
#include "dir_walk.h"

#include <core/check.h>

#include <cstdlib>
#include <cstring>

namespace {

// Names of up to 255 characters and their terminator.
constexpr uint16_t kNameBuffer = 256;

} // namespace

struct DirWalk {
    File* file;
    VexoString* path;
    // For every open ancestor, how many of its entries had been read when the walk descended.
    uint32_t* index_list;
    size_t index_count;
    size_t index_capacity;
    // Entries read so far in the directory that is open now, counting those the filter rejected;
    // it is the position ascend has to restore.
    uint32_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
};

namespace {

// Capacity goes 4, 8, 16 and so on. The first call passes the null list from calloc to realloc,
// which then acts as malloc.
void push_index(DirWalk* walk, uint32_t index) {
    if(walk->index_count == walk->index_capacity) {
        walk->index_capacity = walk->index_capacity != 0 ? walk->index_capacity * 2 : 4;
        walk->index_list =
            static_cast<uint32_t*>(std::realloc(walk->index_list, walk->index_capacity * sizeof(uint32_t)));
    }
    walk->index_list[walk->index_count++] = index;
}

// index_list keeps its memory for the next walk; only the count drops to zero.
void reset_walk(DirWalk* walk) {
    if(storage_file_is_open(walk->file)) {
        storage_dir_close(walk->file);
    }
    walk->index_count = 0;
    vexo_string_reset(walk->path);
    walk->current_index = 0;
}

void descend(DirWalk* walk, const char* name) {
    push_index(walk, walk->current_index);
    walk->current_index = 0;
    storage_dir_close(walk->file);
    vexo_string_push_back(walk->path, '/');
    vexo_string_cat_str(walk->path, name);
    // A failed open shows up as the error of the next read.
    storage_dir_open(walk->file, vexo_string_get_cstr(walk->path));
}

// Back to the parent, past the entries already read there. False when a re-read fails.
bool ascend(DirWalk* walk) {
    const uint32_t saved = walk->index_list[--walk->index_count];
    walk->current_index = 0;
    storage_dir_close(walk->file);
    // Undoes the one '/' and name that descend added: in "/ext/a/b" the last slash is at index 6,
    // leaving "/ext/a".
    const size_t slash = vexo_string_search_rchar(walk->path, '/', 0);
    vexo_string_left(walk->path, slash != VEXO_STRING_FAILURE ? slash : 0);
    storage_dir_open(walk->file, vexo_string_get_cstr(walk->path));
    // If the directory just left was the third entry of its parent, saved is 3: three reads pass
    // over it and its predecessors, and the next read yields the fourth.
    while(walk->current_index < saved) {
        if(!storage_dir_read(walk->file, nullptr, nullptr, 0)) {
            return false;
        }
        walk->current_index++;
    }
    return true;
}

} // namespace

DirWalk* dir_walk_alloc(Storage* storage) {
    vexo_check(storage != nullptr);
    auto* walk = static_cast<DirWalk*>(std::calloc(1, sizeof(DirWalk)));
    walk->file = storage_file_alloc(storage);
    walk->path = vexo_string_alloc();
    walk->recursive = true;
    return walk;
}

void dir_walk_free(DirWalk* dir_walk) {
    vexo_check(dir_walk != nullptr);
    storage_file_free(dir_walk->file);
    vexo_string_free(dir_walk->path);
    std::free(dir_walk->index_list);
    std::free(dir_walk);
}

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    vexo_check(dir_walk != nullptr);
    dir_walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    vexo_check(dir_walk != nullptr);
    dir_walk->filter_cb = cb;
    dir_walk->filter_context = context;
}

bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    vexo_check(dir_walk != nullptr);
    vexo_check(path != nullptr);
    vexo_string_set_str(dir_walk->path, path);
    dir_walk->current_index = 0;
    return storage_dir_open(dir_walk->file, path);
}

DirWalkResult dir_walk_read(DirWalk* dir_walk, VexoString* return_path, FileInfo* fileinfo) {
    vexo_check(dir_walk != nullptr);
    auto* name = static_cast<char*>(std::malloc(kNameBuffer));
    DirWalkResult result = DirWalkError;
    for(;;) {
        FileInfo info = {};
        storage_dir_read(dir_walk->file, &info, name, kNameBuffer);
        const FS_Error error = storage_file_get_error(dir_walk->file);
        if(error == FSE_OK) {
            // Counted before the filter runs, because ascend has to skip rejected entries too.
            dir_walk->current_index++;
            const bool report =
                dir_walk->filter_cb == nullptr || dir_walk->filter_cb(name, &info, dir_walk->filter_context);
            if(report) {
                // Must come before descend, which appends the name to the path and would make the
                // result "dir/name/name".
                if(return_path != nullptr) {
                    vexo_string_printf(return_path, "%s/%s", vexo_string_get_cstr(dir_walk->path), name);
                }
                if(fileinfo != nullptr) {
                    *fileinfo = info;
                }
            }
            if(file_info_is_dir(&info) && dir_walk->recursive) {
                descend(dir_walk, name);
            }
            if(report) {
                result = DirWalkOK;
                break;
            }
        } else if(error == FSE_NOT_EXIST) {
            // FSE_NOT_EXIST marks the end of a directory. With no ancestor on the stack it was the
            // starting directory, so the walk is over.
            if(dir_walk->index_count == 0) {
                result = DirWalkLast;
                break;
            }
            if(!ascend(dir_walk)) {
                result = DirWalkError;
                break;
            }
        } else {
            result = DirWalkError;
            break;
        }
    }
    std::free(name);
    return result;
}

FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    vexo_check(dir_walk != nullptr);
    return storage_file_get_error(dir_walk->file);
}

void dir_walk_close(DirWalk* dir_walk) {
    vexo_check(dir_walk != nullptr);
    reset_walk(dir_walk);
}
