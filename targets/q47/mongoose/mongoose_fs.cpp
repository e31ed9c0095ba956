// The file-system table over storage's client interface.

#include "mongoose_glue.h"

#include <storage.h>
#include <toolbox/storage_composite.h>

#include <core/log.h>
#include <core/record.h>

#include <cstdint>

namespace {

constexpr const char* kTag = "MongooseGlue";
constexpr uint16_t kNameMax = 256; // 255 bytes and the terminator

// "storage" for the duration of one operation.
class OpenStorage {
public:
    // The record hands back an untyped pointer, hence the cast; each constructed object stands for
    // one open that its destructor pairs with one close.
    OpenStorage() : storage_(static_cast<Storage*>(vexo_record_open(RECORD_STORAGE))) {}
    ~OpenStorage() { vexo_record_close(RECORD_STORAGE); }
    // A copy would close the record a second time for a single open.
    OpenStorage(const OpenStorage&) = delete;
    OpenStorage& operator=(const OpenStorage&) = delete;
    Storage* get() const { return storage_; }

private:
    Storage* storage_;
};

int fs_stat(const char* path, size_t* size, time_t* mtime) {
    VEXO_LOG_D(kTag, "fs_stat: %s", path);
    OpenStorage storage;
    FileInfo info{};
    // Every storage error, not just a missing path, comes back as 0, and it does so before either
    // output is touched, so the caller's values stay as they were.
    if(storage_common_stat(storage.get(), path, &info) != FSE_OK) return 0;
    // The whole 64-bit size: a card file past 4 GiB would otherwise announce a wrong length.
    if(size != nullptr) *size = static_cast<size_t>(info.size);
    if(mtime != nullptr) {
        uint32_t timestamp = 0;
        *mtime = storage_common_timestamp(storage.get(), path, &timestamp) == FSE_OK ? static_cast<time_t>(timestamp) : 0;
    }
    // Read and write are reported for whatever exists, without asking for its real access rights:
    // a file gives 1 | 2 = 3, a directory 3 | 4 = 7.
    return MG_FS_READ | MG_FS_WRITE | (file_info_is_dir(&info) ? MG_FS_DIR : 0);
}

// `fn` runs while the directory and the record are still open, and the name it gets lives in a
// buffer that the next entry overwrites, so a callback that keeps names has to copy them.
void fs_list(const char* path, void (*fn)(const char*, void*), void* userdata) {
    VEXO_LOG_D(kTag, "fs_list: %s", path);
    OpenStorage storage;
    File* dir = storage_file_alloc(storage.get());
    if(storage_dir_open(dir, path)) {
        FileInfo info{};
        char name[kNameMax];
        while(storage_dir_read(dir, &info, name, sizeof(name))) fn(name, userdata);
    }
    // Reached whether or not the directory opened, because the handle was allocated before the
    // attempt.
    storage_file_free(dir);
}

void* fs_open(const char* path, int flags) {
    VEXO_LOG_D(kTag, "fs_open: %s (flags: 0x%x)", path, static_cast<unsigned>(flags));
    if(flags & MG_FS_DIR) {
        VEXO_LOG_W(kTag, "TODO: %s MG_FS_DIR", "fs_open");
        return nullptr;
    }
    OpenStorage storage;
    File* file = storage_file_alloc(storage.get());
    // The write bit alone decides the mode: 2 and 3 both open for appending, while 1 opens an
    // existing file for reading.
    const bool opened = (flags & MG_FS_WRITE) ? storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_APPEND)
                                              : storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(!opened) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

void fs_close(void* fd) {
    VEXO_LOG_D(kTag, "fs_close: fd=%p", fd);
    OpenStorage storage;
    storage_file_free(static_cast<File*>(fd));
}

size_t fs_read(void* fd, void* buf, size_t len) {
    // The guard is not passed on: it holds the record open during the call, since the one taken in
    // fs_open was released when that function returned, long before the handle is closed.
    OpenStorage storage;
    const size_t result = storage_file_read(static_cast<File*>(fd), buf, len);
    VEXO_LOG_T(kTag, "fs_read: fd=%p, len=%zu, result=%zu", fd, len, result);
    return result;
}

size_t fs_write(void* fd, const void* buf, size_t len) {
    VEXO_LOG_T(kTag, "fs_write: fd=%p, len=%zu", fd, len);
    OpenStorage storage;
    const size_t result = storage_file_write(static_cast<File*>(fd), buf, len);
    VEXO_LOG_T(kTag, "fs_write: result=%zu", result);
    return result;
}

bool fs_seek(void* fd, size_t offset) {
    OpenStorage storage;
    // Storage seeks within 32 bits; a farther offset is refused rather than cut.
    const bool result = offset <= UINT32_MAX && storage_file_seek(static_cast<File*>(fd), static_cast<uint32_t>(offset), true);
    VEXO_LOG_D(kTag, "fs_seek: fd=%p, offset=%zu, result=%zu", fd, offset, static_cast<size_t>(result));
    return result;
}

bool fs_rename(const char* from, const char* to) {
    VEXO_LOG_D(kTag, "fs_rename: %s -> %s", from, to);
    OpenStorage storage;
    return storage_common_rename(storage.get(), from, to) == FSE_OK;
}

bool fs_remove(const char* path) {
    VEXO_LOG_D(kTag, "fs_remove: %s", path);
    OpenStorage storage;
    return storage_common_remove(storage.get(), path) == FSE_OK;
}

bool fs_mkdir(const char* path) {
    VEXO_LOG_D(kTag, "fs_mkdir: %s", path);
    OpenStorage storage;
    const FS_Error error = storage_common_mkdir(storage.get(), path);
    VEXO_LOG_D(kTag, "fs_mkdir: result=%d", static_cast<int>(error));
    return error == FSE_OK;
}

} // namespace

// Filled by position, so the order must follow the fields of `mg_fs`. Neighbours of one type, such
// as fs_remove and fs_mkdir, would swap without a compile error.
struct mg_fs mg_fs_korvane = {
    fs_stat, fs_list, fs_open, fs_close, fs_read, fs_write, fs_seek, fs_rename, fs_remove, fs_mkdir,
};

extern "C" struct mg_fs* http_fs_get(void) {
    return &mg_fs_korvane;
}
