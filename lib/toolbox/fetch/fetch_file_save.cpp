/*
 * Carries a download's bytes into one file through the storage service. Creation opens the storage
 * record and leads prepare from the directory to an open handle; when a step fails, all of it is
 * released and the caller gets null, so an object that exists began with an open file. Writes then
 * go straight to that handle and keep the text of a failure in `error`. Removing deletes the file
 * but leaves the object alive, so the free must still follow.
 */
#include "fetch_file_save.h"

#include <storage.h>
#include <toolbox/path.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Holds plain pointers only, so raw malloc without a constructor is enough; fetch_file_save_alloc
// must fill each field before prepare or release uses it.
struct FetchFileSave {
    Storage* storage;
    File* file_handle;
    VexoString* file_path;
    VexoString* error;
};

namespace {

constexpr const char* kTag = "FetchFileSave";
constexpr const char* kExt = "/ext";
constexpr const char* kBkp = "/bkp";

bool on_partition(const VexoString* directory) {
    const char* text = vexo_string_get_cstr(directory);
    return std::strncmp(text, kExt, 4) == 0 || std::strncmp(text, kBkp, 4) == 0;
}

// Both the log and the caller get the same text.
void fail(FetchFileSave* file_save, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fail(FetchFileSave* file_save, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vexo_string_vprintf(file_save->error, format, args);
    va_end(args);
    VEXO_LOG_E(kTag, "%s", vexo_string_get_cstr(file_save->error));
}

// Serves both a failed creation and the normal free. The file handle goes before the storage
// record it was allocated from is closed, and the close balances the open in
// fetch_file_save_alloc.
void release(FetchFileSave* file_save) {
    storage_file_free(file_save->file_handle);
    vexo_string_free(file_save->file_path);
    vexo_string_free(file_save->error);
    vexo_record_close(RECORD_STORAGE);
    std::free(file_save);
}

// The steps depend on their order: the path is checked before anything on storage changes, and the
// directory must exist before the file can be opened. The first failure ends the chain.
bool prepare(FetchFileSave* file_save) {
    const char* path = vexo_string_get_cstr(file_save->file_path);
    VexoString* directory = vexo_string_alloc();
    path_extract_dirname(path, directory);
    bool ok = false;
    if(!on_partition(directory)) {
        fail(file_save, "File path must be within %s or %s: %s", kExt, kBkp, path);
    } else if(path_recursive_create_dir(file_save->storage, directory) != FSE_OK) {
        fail(file_save, "Failed to create directory: %s", vexo_string_get_cstr(directory));
    } else if(storage_common_exists(file_save->storage, path) &&
              storage_common_remove(file_save->storage, path) != FSE_OK) {
        fail(file_save, "Failed to remove existing temporary file: %s", path);
    } else if(!storage_file_open(file_save->file_handle, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        fail(file_save, "Failed to open file for writing: %s", path);
    } else {
        VEXO_LOG_D(kTag, "Created file at: %s", path);
        ok = true;
    }
    vexo_string_free(directory);
    return ok;
}

} // namespace

extern "C" {

FetchFileSave* fetch_file_save_alloc(VexoString* path) {
    vexo_check(path != nullptr);
    auto* file_save = static_cast<FetchFileSave*>(std::malloc(sizeof(FetchFileSave)));
    file_save->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    file_save->file_handle = storage_file_alloc(file_save->storage);
    file_save->file_path = vexo_string_alloc_set(path);
    file_save->error = vexo_string_alloc();
    // The error text is freed along with the object, so after a failed creation the reason is
    // found in the log alone.
    if(!prepare(file_save)) {
        release(file_save);
        return nullptr;
    }
    return file_save;
}

bool fetch_file_save_write(FetchFileSave* file_save, uint8_t* data, size_t size) {
    vexo_check(file_save != nullptr && data != nullptr && size > 0);
    // Clears an earlier failure first, so the kept text belongs to the latest write.
    vexo_string_reset(file_save->error);
    if(!storage_file_is_open(file_save->file_handle)) {
        fail(file_save, "File is not open for writing");
        return false;
    }
    const size_t written = storage_file_write(file_save->file_handle, data, size);
    // A short write is a failure although part of the piece is in the file: 1000 of 1460 bytes
    // returns false, and the caller decides what becomes of the file.
    if(written != size) {
        fail(file_save, "Failed to write all data to file. Wrote %zu of %zu", written, size);
        return false;
    }
    return true;
}

void fetch_file_save_remove(FetchFileSave* file_save) {
    vexo_check(file_save != nullptr);
    const char* path = vexo_string_get_cstr(file_save->file_path);
    // The handle is closed first, so the file is not deleted while still open.
    if(storage_file_is_open(file_save->file_handle)) storage_file_close(file_save->file_handle);
    if(storage_common_remove(file_save->storage, path) == FSE_OK) {
        VEXO_LOG_D(kTag, "Removed file: %s", path);
    } else {
        VEXO_LOG_E(kTag, "Failed to remove file: %s", path);
    }
}

void fetch_file_save_free(FetchFileSave* file_save) {
    vexo_check(file_save != nullptr);
    release(file_save);
}

const char* fetch_file_save_get_error(FetchFileSave* file_save) {
    vexo_check(file_save != nullptr);
    return vexo_string_get_cstr(file_save->error);
}

} // extern "C"
