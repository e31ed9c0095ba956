#include "storage_composite.h"

#include "dir_walk.h"
#include "path.h"
#include "stream/file_stream.h"
#include "text_private.h"

#include <core/check.h>

#include <cstring>

namespace {

// Names of up to 256 characters and their terminator.
constexpr uint16_t kRemoveNameBuffer = 257;
constexpr uint8_t kMergeNameMax = 255;
// Longest extension, dot included, that a merged file keeps apart from its name.
constexpr size_t kMergeExtensionMax = 15;

using toolbox::Text;

// A directory into itself or below itself would copy its own copies without end.
bool into_own_subtree(Storage* storage, const char* old_path, const char* new_path) {
    return storage_common_is_subdir(storage, old_path, new_path);
}

FS_Error copy_file(Storage* storage, const char* old_path, const char* new_path) {
    // The same path opened for reading and for writing would wait for itself.
    if(storage_common_equivalent_path(storage, old_path, new_path)) {
        return FSE_EXIST;
    }
    Stream* source = file_stream_alloc(storage);
    Stream* destination = file_stream_alloc(storage);
    FS_Error error = FSE_OK;
    if(file_stream_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING) &&
       file_stream_open(destination, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        const size_t size = stream_size(source);
        if(stream_copy_full(source, destination) != size) {
            error = file_stream_get_error(source);
            if(error == FSE_OK) {
                error = file_stream_get_error(destination);
            }
            // A short copy with no error on either handle (a full card) is still no copy.
            if(error == FSE_OK) {
                error = FSE_INTERNAL;
            }
        }
    }
    if(error == FSE_OK) {
        error = file_stream_get_error(source);
    }
    if(error == FSE_OK) {
        error = file_stream_get_error(destination);
    }
    stream_free(source);
    stream_free(destination);
    return error;
}

// Calls `visit`(entry path, entry information) for every entry the walk reports, until it
// returns an error; returns that error, the walk's error, or FSE_OK at the end.
template <typename Visit>
FS_Error for_each_entry(Storage* storage, const char* path, bool recursive, Visit visit) {
    DirWalk* walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(walk, recursive);
    Text entry;
    FileInfo info;
    FS_Error error = dir_walk_open(walk, path) ? FSE_OK : dir_walk_get_error(walk);
    while(error == FSE_OK) {
        const DirWalkResult result = dir_walk_read(walk, entry.get(), &info);
        if(result == DirWalkLast) {
            break;
        }
        error = result == DirWalkError ? dir_walk_get_error(walk) : visit(entry.c_str(), info);
    }
    dir_walk_free(walk);
    return error;
}

FS_Error copy_tree(Storage* storage, const char* old_path, const char* new_path) {
    const FS_Error error = storage_common_mkdir(storage, new_path);
    if(error != FSE_OK) {
        return error;
    }
    const size_t prefix = std::strlen(old_path);
    Text target;
    return for_each_entry(storage, old_path, true, [&](const char* entry, const FileInfo& info) {
        vexo_string_printf(target.get(), "%s%s", new_path, entry + prefix);
        return file_info_is_dir(&info) ? storage_common_mkdir(storage, target.c_str())
                                       : copy_file(storage, entry, target.c_str());
    });
}

// The target's name split at its last dot: "a.tar.gz" is "a.tar" and ".gz"; a leading dot
// (".hidden") or an over-long extension stays with the name.
void split_extension(const char* target, VexoString* name, VexoString* extension) {
    Text path(target);
    Text whole;
    path_extract_filename(path.get(), whole.get(), false);
    path_extract_filename(path.get(), name, true);
    const size_t name_size = vexo_string_size(name);
    if(vexo_string_size(whole.get()) - name_size > kMergeExtensionMax) {
        vexo_string_set(name, whole.get());
        vexo_string_reset(extension);
        return;
    }
    vexo_string_set_n(extension, whole.get(), name_size, vexo_string_size(whole.get()) - name_size);
}

FS_Error merge_file(Storage* storage, const char* old_path, const char* new_path) {
    Text target(new_path);
    if(storage_common_exists(storage, new_path)) {
        Text directory;
        Text name;
        Text extension;
        Text free_name;
        path_extract_dirname(new_path, directory.get());
        split_extension(new_path, name.get(), extension.get());
        storage_get_next_filename(storage, directory.c_str(), name.c_str(), extension.c_str(), free_name.get(),
                                  kMergeNameMax);
        vexo_string_printf(target.get(), "%s/%s%s", directory.c_str(), free_name.c_str(), extension.c_str());
    }
    return copy_file(storage, old_path, target.c_str());
}

FS_Error merge_tree(Storage* storage, const char* old_path, const char* new_path) {
    // A destination that cannot be made (a bad name, a read-only partition) is an error:
    // reported as success, a migrate would remove the source with nothing merged. A file in the
    // way is not: every entry then fails to land in it, so only a source with nothing in it
    // merges, and removing that loses nothing.
    const FS_Error made = storage_common_mkdir(storage, new_path);
    if(made != FSE_OK && made != FSE_EXIST) {
        return made;
    }
    Text name;
    Text target;
    return for_each_entry(storage, old_path, false, [&](const char* entry, const FileInfo& info) {
        path_extract_basename(entry, name.get());
        vexo_string_printf(target.get(), "%s/%s", new_path, name.c_str());
        if(!file_info_is_dir(&info)) {
            return merge_file(storage, entry, target.c_str());
        }
        FS_Error error = storage_common_mkdir(storage, target.c_str());
        if(error == FSE_EXIST) {
            error = FSE_OK;
        }
        return error == FSE_OK ? merge_tree(storage, entry, target.c_str()) : error;
    });
}

void check_pair(Storage* storage, const char* old_path, const char* new_path) {
    vexo_check(storage != nullptr);
    vexo_check(old_path != nullptr);
    vexo_check(new_path != nullptr);
}

using PathOperation = FS_Error (*)(Storage* storage, const char* old_path, const char* new_path);

struct FileOrTree {
    PathOperation file;
    PathOperation tree;
    // A tree onto its own path.
    FS_Error onto_itself;
};

FS_Error file_or_tree(Storage* storage, const char* old_path, const char* new_path, const FileOrTree& operation) {
    check_pair(storage, old_path, new_path);
    FileInfo info;
    const FS_Error error = storage_common_stat(storage, old_path, &info);
    if(error != FSE_OK) {
        return error;
    }
    // Any two spellings of one path (letter case, "//", trailing dots) are the same entry: a
    // merge of a file onto itself would copy it beside itself and a migrate then remove it.
    if(storage_common_equivalent_path(storage, old_path, new_path)) {
        return operation.onto_itself;
    }
    if(!file_info_is_dir(&info)) {
        return operation.file(storage, old_path, new_path);
    }
    if(into_own_subtree(storage, old_path, new_path)) {
        return FSE_INVALID_NAME;
    }
    return operation.tree(storage, old_path, new_path);
}

} // namespace

bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    vexo_check(storage != nullptr);
    vexo_check(path != nullptr);
    if(storage_simply_remove(storage, path)) {
        return true;
    }

    File* dir = storage_file_alloc(storage);
    Text current(path);
    Text entry;
    char name[kRemoveNameBuffer];
    bool ok = true;
    for(;;) {
        if(!storage_dir_open(dir, current.c_str())) {
            ok = false;
            break;
        }
        bool descend = false;
        FileInfo info;
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            if(file_info_is_dir(&info)) {
                // The listing of this directory is left here; it is read again from the start
                // once the subdirectory is gone.
                vexo_string_push_back(current.get(), '/');
                vexo_string_cat_str(current.get(), name);
                descend = true;
                break;
            }
            vexo_string_printf(entry.get(), "%s/%s", current.c_str(), name);
            if(storage_common_remove(storage, entry.c_str()) != FSE_OK) {
                ok = false;
                break;
            }
        }
        storage_dir_close(dir);
        if(!ok) {
            break;
        }
        if(descend) {
            continue;
        }
        if(storage_common_remove(storage, current.c_str()) != FSE_OK) {
            ok = false;
            break;
        }
        if(vexo_string_cmp_str(current.get(), path) == 0) {
            break;
        }
        const size_t slash = vexo_string_search_rchar(current.get(), '/', 0);
        vexo_string_left(current.get(), slash);
    }
    storage_file_free(dir);
    return ok;
}

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    return file_or_tree(storage, old_path, new_path, {copy_file, copy_tree, FSE_EXIST});
}

FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    check_pair(storage, old_path, new_path);
    FileInfo info;
    if(storage_common_stat(storage, old_path, &info) != FSE_OK) {
        return FSE_INVALID_NAME;
    }
    const bool equivalent = storage_common_equivalent_path(storage, old_path, new_path);
    if(file_info_is_dir(&info)) {
        if(storage_file_exists(storage, new_path) || equivalent || into_own_subtree(storage, old_path, new_path)) {
            return FSE_INVALID_NAME;
        }
    } else if(equivalent) {
        return FSE_OK;
    }
    if(storage_file_exists(storage, new_path)) {
        storage_common_remove(storage, new_path);
    }
    const FS_Error error = storage_common_copy(storage, old_path, new_path);
    if(error != FSE_OK) {
        return error;
    }
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

FS_Error storage_common_merge(Storage* storage, const char* old_path, const char* new_path) {
    return file_or_tree(storage, old_path, new_path, {merge_file, merge_tree, FSE_INVALID_NAME});
}

FS_Error storage_common_migrate(Storage* storage, const char* source, const char* dest) {
    check_pair(storage, source, dest);
    if(!storage_common_exists(storage, source)) {
        return FSE_OK;
    }
    const FS_Error error = storage_common_merge(storage, source, dest);
    if(error == FSE_OK) {
        storage_simply_remove_recursive(storage, source);
    }
    return error;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, VexoString* nextfilename, uint8_t max_len) {
    vexo_check(storage != nullptr);
    vexo_check(dirname != nullptr);
    vexo_check(filename != nullptr);
    vexo_check(fileextension != nullptr);
    vexo_check(nextfilename != nullptr);
    Text candidate;
    vexo_string_printf(candidate.get(), "%s/%s%s", dirname, filename, fileextension);
    uint16_t number = 0;
    while(storage_common_stat(storage, candidate.c_str(), nullptr) == FSE_OK && number < UINT16_MAX) {
        number++;
        vexo_string_printf(candidate.get(), "%s/%s%d%s", dirname, filename, number, fileextension);
    }
    if(number > 0 && max_len > std::strlen(filename)) {
        vexo_string_printf(nextfilename, "%s%d", filename, number);
    } else {
        vexo_string_set_str(nextfilename, filename);
    }
}
