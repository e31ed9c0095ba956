/*
 * Gives read access to one partition by calling the function table in a StorageData that
 * storage_ext_init fills. Mounting yields a handle, and opening a file links its entry into the
 * volume's `files` list, where it stays until the file is closed. The unmount insists on an empty
 * list, so every file has to be closed first. Nothing here takes a lock, so the list and the
 * handles rely on a single caller.
 */
#include "storage_volume.h"

#include "storage_private.h"

#include <core/check.h>

#include <string>

struct StorageVolume {
    StorageData data;
    uint8_t unit;
};

struct StorageVolumeFile {
    StorageVolume* volume;
    File file;
    // The back end keeps its open files in the partition's register, as the service does.
    StorageFile entry;
};

namespace {

// "1:/a//b" -> "1:/a/b"; false for a path without this volume's drive.
bool volume_path(const StorageVolume* volume, const char* path, std::string* out) {
    // An empty path fails on its first character, so path[1] is read only after a match and never
    // lies past the terminator.
    if(path[0] != static_cast<char>('0' + volume->unit) || path[1] != ':') {
        return false;
    }
    std::string result = "0:/";
    result[0] = path[0];
    bool after_slash = true;
    for(const char* p = path + 2; *p != '\0'; p++) {
        const bool slash = *p == '/';
        if(!(slash && after_slash)) {
            result += *p;
        }
        after_slash = slash;
    }
    *out = std::move(result);
    return true;
}

void unregister(StorageVolumeFile* file) {
    // Walking the links rather than the entries lets the head and a middle entry be removed the
    // same way; an entry that is not in the list changes nothing.
    StorageFile** link = &file->volume->data.files;
    while(*link != nullptr && *link != &file->entry) {
        link = &(*link)->next;
    }
    if(*link != nullptr) {
        *link = file->entry.next;
    }
}

} // namespace

StorageVolume* storage_volume_mount(uint8_t unit) {
    vexo_check(unit < ST_MAX);
    auto* volume = new StorageVolume{};
    volume->unit = unit;
    storage_ext_init(&volume->data, unit);
    if(volume->data.fs_api->storage.mount(&volume->data) != FSE_OK) {
        storage_ext_deinit(&volume->data);
        delete volume;
        return nullptr;
    }
    return volume;
}

void storage_volume_unmount(StorageVolume* volume) {
    vexo_check(volume != nullptr);
    vexo_check(volume->data.files == nullptr);
    volume->data.fs_api->storage.unmount(&volume->data);
    storage_ext_deinit(&volume->data);
    delete volume;
}

bool storage_volume_get_free(StorageVolume* volume, uint64_t* free_bytes) {
    vexo_check(volume != nullptr && free_bytes != nullptr);
    StorageData* data = &volume->data;
    return data->fs_api->common.fs_info(data, data->fs_api->storage.prefix(data), nullptr, free_bytes) == FSE_OK;
}

StorageVolumeFile* storage_volume_file_open(StorageVolume* volume, const char* path) {
    vexo_check(volume != nullptr && path != nullptr);
    std::string resolved;
    if(!volume_path(volume, path, &resolved)) {
        return nullptr;
    }
    auto* file = new StorageVolumeFile{};
    file->volume = volume;
    file->file.file_id = 1;
    file->file.type = FileTypeOpenFile;
    file->entry.file = &file->file;
    file->entry.path = resolved;
    file->entry.access_mode = FSAM_READ;
    file->entry.next = volume->data.files;
    // The entry is registered before the back end is asked to open, so a refused open must unlink
    // it before the delete, or the list would keep a dangling pointer.
    volume->data.files = &file->entry;
    if(!volume->data.fs_api->file.open(&volume->data, &file->file, resolved.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        unregister(file);
        delete file;
        return nullptr;
    }
    return file;
}

uint64_t storage_volume_file_size(StorageVolumeFile* file) {
    vexo_check(file != nullptr);
    return file->volume->data.fs_api->file.size(&file->volume->data, &file->file);
}

size_t storage_volume_file_read(StorageVolumeFile* file, void* buffer, size_t size) {
    vexo_check(file != nullptr && (buffer != nullptr || size == 0));
    StorageData* data = &file->volume->data;
    size_t done = 0;
    while(done < size) {
        // The back end counts in 32 bits. Where size_t is wider, a request of 5368709120 bytes is
        // split into 4294967295 and 1073741825.
        const auto chunk = static_cast<uint32_t>(size - done < UINT32_MAX ? size - done : UINT32_MAX);
        const uint32_t got = data->fs_api->file.read(data, &file->file, static_cast<uint8_t*>(buffer) + done, chunk);
        done += got;
        // A short count ends the loop, and the caller gets the bytes read so far.
        if(got < chunk) {
            break;
        }
    }
    return done;
}

void storage_volume_file_close(StorageVolumeFile* file) {
    vexo_check(file != nullptr);
    file->volume->data.fs_api->file.close(&file->volume->data, &file->file);
    unregister(file);
    delete file;
}
