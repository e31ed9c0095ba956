// The service thread's side of every request: path rules, the register of open objects, the
// read-only backup partition, change stamps, and the calls into the back end.

#include "storage_paths.h"
#include "storage_private.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>

#include <cstring>

// Serves one storage request at a time: the command picks a handler, which turns the caller's path
// into a partition and a back-end path, checks the register of open objects and the read-only flag
// as the request demands, and calls the back end. Opening adds a register entry, later handle
// requests find their partition through that entry, and closing removes it. Two strings in the
// service object are scratch space for the current path, so the handlers rely on a single thread
// running them. The answer is published last, once the results are in the client's memory.
#define TAG "StorageProcessing"

namespace {

constexpr size_t kPrefixLength = 4; // "/ext", "/bkp"

// A thread without an application id resolves its aliases as "unknown", so such threads share one
// data folder.
const char* appid_of(VexoThreadId thread_id) {
    const char* appid = vexo_thread_get_appid(thread_id);
    return appid != nullptr ? appid : "unknown";
}

// Whole seconds only: two changes within the same second leave the same stamp.
void stamp(StorageData* storage) {
    storage->timestamp = storage_clock_now();
}

bool is_read_only(const StorageData* storage) {
    return storage->read_only;
}

StorageData* partition_of(Storage* app, std::string_view path) {
    const StorageType type = storage_get_type_by_path(path);
    return type == ST_MAX ? nullptr : &app->storage[type];
}

// Partition lookup on an aliased path.
FS_Error lookup(Storage* app, std::string_view path, StorageData** storage) {
    *storage = partition_of(app, path);
    if (*storage == nullptr) {
        return FSE_INVALID_NAME;
    }
    return (*storage)->status == StorageStatusOK ? FSE_OK : FSE_NOT_READY;
}

// Swaps the service prefix for the back end's: with prefix "1:", "/ext/a/b" loses its first four
// characters and becomes "1:/a/b". The path must have passed the partition lookup, as one shorter
// than the prefix would make substr throw. The result points into path_storage and holds only
// until the next call, so a caller that needs two paths copies the first.
const char* back_end_path(Storage* app, StorageData* storage, std::string_view aliased) {
    app->path_storage = storage->fs_api->storage.prefix(storage);
    app->path_storage.append(aliased.substr(kPrefixLength));
    return app->path_storage.c_str();
}

// Alias resolution into path_aliased. A "." or ".." component is refused first, so neither an
// alias nor a partition prefix can be walked out of.
FS_Error resolve(Storage* app, const char* path, VexoThreadId thread_id, bool create_folders);

// The register's key of an aliased path: its canonical spelling under the card's rules, so that
// every spelling of one file is one lock ("/ext/A", "/ext//a", "/ext/a. "). False for a name the
// card cannot hold.
bool register_key(const StorageData* storage, const std::string& aliased, std::string* key) {
    return storage->fs_api->common.canonical_path(aliased.c_str(), key);
}

// Two opens of one key go together only when both are FSAM_READ. A caller that passes 0, as
// directory opens, remove and replace do, therefore collides with any entry for the key, even a
// plain reader.
bool path_already_open(const std::string& key, uint8_t access_mode, const StorageData* storage) {
    for (const StorageFile* entry = storage->files; entry != nullptr; entry = entry->next) {
        if (entry->path == key && !(entry->access_mode == FSAM_READ && access_mode == FSAM_READ)) {
            return true;
        }
    }
    return false;
}

// Puts the entry at the head of the list, with file_data null until the back end attaches its
// object. The path must be the canonical key, since path_already_open compares it byte for byte.
StorageFile* push_file(Storage* app, File* file, StorageData* storage, const std::string& path, uint8_t access_mode) {
    auto* entry = new StorageFile{file, nullptr, path, access_mode, storage->files};
    storage->files = entry;
    // After 4294967295 the counter wraps to 0, which marks a handle without an entry, so it skips
    // to 1.
    if (++app->next_file_id == 0) {
        app->next_file_id = 1;
    }
    file->file_id = app->next_file_id;
    return entry;
}

void pop_file(File* file, StorageData* storage) {
    // Walking the links instead of the entries lets the head and a middle entry be unhooked by the
    // same assignment.
    for (StorageFile** link = &storage->files; *link != nullptr; link = &(*link)->next) {
        if ((*link)->file == file && file->file_id != 0) {
            StorageFile* entry = *link;
            *link = entry->next;
            delete entry;
            file->file_id = 0;
            return;
        }
    }
}

// An entry belongs to a handle by address, so a File must stay where it is while it is open.
StorageFile* find_entry(const File* file, StorageData* storage) {
    if (file->file_id == 0) {
        return nullptr;
    }
    for (StorageFile* entry = storage->files; entry != nullptr; entry = entry->next) {
        if (entry->file == file) {
            return entry;
        }
    }
    return nullptr;
}

// Handle requests: the partition whose register holds the File.
StorageData* storage_of_file(Storage* app, File* file) {
    for (StorageData& storage : app->storage) {
        if (find_entry(file, &storage) != nullptr) {
            return &storage;
        }
    }
    file->error_id = FSE_INVALID_PARAMETER;
    return nullptr;
}

FS_Error resolve(Storage* app, const char* path, VexoThreadId thread_id, bool create_folders) {
    app->path_aliased = path;
    if (storage_path_has_dot_component(app->path_aliased)) {
        return FSE_INVALID_NAME;
    }
    const char* appid = appid_of(thread_id);
    if (storage_path_resolve_alias(app->path_aliased, appid) == StorageAlias::Data && create_folders) {
        StorageData* ext = &app->storage[ST_EXT];
        if (ext->status == StorageStatusOK) {
            // The service's own scratch space is in use, so the two folders get their own.
            const std::string app_dir = std::string(ext->fs_api->storage.prefix(ext)) +
                                        storage_path_app_data_dir(appid).substr(kPrefixLength);
            // The mkdir calls run only when the stat fails, so an ordinary request costs one stat
            // and moves no stamp.
            if (ext->fs_api->common.stat(ext, app_dir.c_str(), nullptr) != FSE_OK) {
                // The parent comes first, since a folder cannot be made inside a missing one:
                // "1:/p/app" is cut at the last slash to "1:/p". Both results are dropped: the
                // parent may exist already, and resolving succeeds either way.
                const std::string apps_data = app_dir.substr(0, app_dir.rfind('/'));
                ext->fs_api->common.mkdir(ext, apps_data.c_str());
                ext->fs_api->common.mkdir(ext, app_dir.c_str());
                stamp(ext);
            }
        }
    }
    return FSE_OK;
}

// Resolves, then looks the partition up; on success `storage` is the ready partition.
FS_Error resolve_and_lookup(Storage* app, const char* path, VexoThreadId thread_id, bool create_folders,
    StorageData** storage) {
    const FS_Error error = resolve(app, path, thread_id, create_folders);
    return error != FSE_OK ? error : lookup(app, app->path_aliased, storage);
}

// The first failing check decides the error and the later ones are skipped: a write to a path
// already open on the read-only partition reports FSE_ALREADY_OPEN, not FSE_DENIED. A refusal here
// leaves no register entry, whereas a failure in the back end's open does, and that entry stays
// until the handle is closed.
bool file_open(Storage* app, SADataFOpen* data) {
    File* file = data->file;
    StorageData* storage = nullptr;
    std::string key;
    FS_Error error = resolve_and_lookup(app, data->path, data->thread_id, true, &storage);
    // A file's name never ends in "/": "/ext/a.txt/" is no other spelling of "/ext/a.txt".
    if (error == FSE_OK && (app->path_aliased.back() == '/' || !register_key(storage, app->path_aliased, &key))) {
        error = FSE_INVALID_NAME;
    }
    if (error == FSE_OK && path_already_open(key, data->access_mode, storage)) {
        error = FSE_ALREADY_OPEN;
    }
    if (error == FSE_OK && (data->access_mode & FSAM_WRITE)) {
        if (is_read_only(storage)) {
            error = FSE_DENIED;
        } else {
            // The stamp moves before the back end has opened anything, so it may announce a change
            // that then fails.
            stamp(storage);
        }
    }
    if (error != FSE_OK) {
        file->error_id = error;
        file->internal_error_id = 0;
        return false;
    }
    // The entry must exist before the back end opens: storing its object through
    // storage_set_storage_file_data checks for one.
    push_file(app, file, storage, key, data->access_mode);
    return storage->fs_api->file.open(storage, file, back_end_path(app, storage, app->path_aliased),
        static_cast<FS_AccessMode>(data->access_mode), static_cast<FS_OpenMode>(data->open_mode));
}

bool file_close(Storage* app, File* file) {
    StorageData* storage = storage_of_file(app, file);
    if (storage == nullptr) {
        return false;
    }
    bool result = false;
    StorageEvent event{};
    if (file->type == FileTypeOpenDir) {
        result = storage->fs_api->dir.close(storage, file);
        event.type = StorageEventTypeDirClose;
    } else if (file->type == FileTypeOpenFile) {
        result = storage->fs_api->file.close(storage, file);
        event.type = StorageEventTypeFileClose;
    } else {
        file->error_id = FSE_INVALID_PARAMETER;
    }
    // An entry whose back-end open failed holds no back-end object; its close only ends it.
    pop_file(file, storage);
    // The type is still the old one here; it is reset after this test. Publishing after pop_file
    // means that a listener told of the close finds the path free.
    if (file->type == FileTypeOpenDir || file->type == FileTypeOpenFile) {
        vexo_pubsub_publish(app->pubsub, &event);
    }
    file->type = FileTypeClosed;
    return result;
}

// Passing 0 as access mode makes a directory exclusive: a second open of the same folder gets
// FSE_ALREADY_OPEN. Unlike in file_open, a path ending in a slash is not refused here.
bool dir_open(Storage* app, SADataDOpen* data) {
    File* file = data->file;
    StorageData* storage = nullptr;
    std::string key;
    FS_Error error = resolve_and_lookup(app, data->path, data->thread_id, true, &storage);
    if (error == FSE_OK && !register_key(storage, app->path_aliased, &key)) {
        error = FSE_INVALID_NAME;
    }
    if (error == FSE_OK && path_already_open(key, 0, storage)) {
        error = FSE_ALREADY_OPEN;
    }
    if (error != FSE_OK) {
        file->error_id = error;
        file->internal_error_id = 0;
        return false;
    }
    push_file(app, file, storage, key, 0);
    return storage->fs_api->dir.open(storage, file, back_end_path(app, storage, app->path_aliased));
}

// Write-type handle requests on the read-only partition are refused on the handle.
bool writable_handle(StorageData* storage, File* file) {
    // The partition can turn read-only while files are open, so the check at open time is not
    // enough; a handle opened for writing earlier is stopped here.
    if (is_read_only(storage)) {
        file->error_id = FSE_DENIED;
        file->internal_error_id = 0;
        return false;
    }
    stamp(storage);
    return true;
}

uint16_t file_read(Storage* app, SADataFRead* data) {
    StorageData* storage = storage_of_file(app, data->file);
    return storage == nullptr ? 0 :
                                static_cast<uint16_t>(storage->fs_api->file.read(storage, data->file, data->buff, data->bytes_to_read));
}

uint16_t file_write(Storage* app, SADataFWrite* data) {
    StorageData* storage = storage_of_file(app, data->file);
    if (storage == nullptr || !writable_handle(storage, data->file)) {
        return 0;
    }
    return static_cast<uint16_t>(storage->fs_api->file.write(storage, data->file, data->buff, data->bytes_to_write));
}

void sync_writers(StorageData* storage) {
    for (StorageFile* entry = storage->files; entry != nullptr; entry = entry->next) {
        // Directories drop out by their access mode of 0, and entries without a back-end object by
        // their null file_data.
        if ((entry->access_mode & FSAM_WRITE) && entry->file->type == FileTypeOpenFile && entry->file_data != nullptr) {
            stamp(storage);
            storage->fs_api->file.sync(storage, entry->file);
        }
    }
}

// Open writers are flushed before the gate bit is cleared, because the service loop waits on that
// gate and serves no request until it is set again. Files are synced, not closed, so their
// register entries survive the shutdown.
void shutdown(Storage* app) {
    for (StorageData& storage : app->storage) {
        if (!storage.read_only) {
            sync_writers(&storage);
        }
    }
    vexo_event_flag_clear(app->shutdown_gate, kStorageGateServing);
    VEXO_LOG_I(TAG, "Storage shutdown done");
}

FS_Error common_remove(Storage* app, SADataPath* data) {
    StorageData* storage = nullptr;
    std::string key;
    FS_Error error = resolve_and_lookup(app, data->path, data->thread_id, false, &storage);
    if (error != FSE_OK) {
        return error;
    }
    if (!register_key(storage, app->path_aliased, &key)) {
        return FSE_INVALID_NAME;
    }
    if (path_already_open(key, 0, storage)) {
        return FSE_ALREADY_OPEN;
    }
    if (is_read_only(storage)) {
        return FSE_DENIED;
    }
    stamp(storage);
    return storage->fs_api->common.remove(storage, back_end_path(app, storage, app->path_aliased));
}

FS_Error common_mkdir(Storage* app, SADataPath* data) {
    StorageData* storage = nullptr;
    FS_Error error = resolve_and_lookup(app, data->path, data->thread_id, true, &storage);
    if (error != FSE_OK) {
        return error;
    }
    if (is_read_only(storage)) {
        return FSE_DENIED;
    }
    stamp(storage);
    return storage->fs_api->common.mkdir(storage, back_end_path(app, storage, app->path_aliased));
}

// Resolves the target first and the source second, since both go through path_aliased: the target
// is copied out, and the source stays there for the rest of the method.
FS_Error common_replace(Storage* app, SADataCReplace* data) {
    StorageData* storage = nullptr;
    FS_Error error = resolve_and_lookup(app, data->new_path, data->thread_id, false, &storage);
    if (error != FSE_OK) {
        return error;
    }
    const std::string new_aliased = app->path_aliased;
    StorageData* source_storage = nullptr;
    error = resolve_and_lookup(app, data->old_path, data->thread_id, false, &source_storage);
    if (error != FSE_OK) {
        return error;
    }
    // The back end renames within one partition only, so a move from "/ext" to "/bkp" is refused.
    if (source_storage != storage) {
        return FSE_INVALID_NAME;
    }
    std::string old_key;
    std::string new_key;
    if (!register_key(storage, app->path_aliased, &old_key) || !register_key(storage, new_aliased, &new_key)) {
        return FSE_INVALID_NAME;
    }
    // Whoever holds either path open would see its file change under it.
    if (path_already_open(old_key, 0, storage) || path_already_open(new_key, 0, storage)) {
        return FSE_ALREADY_OPEN;
    }
    if (is_read_only(storage)) {
        return FSE_DENIED;
    }
    stamp(storage);
    // This must be a copy. back_end_path reuses one buffer, so without it both arguments would
    // point at the target's path.
    const std::string old_back_end = back_end_path(app, storage, app->path_aliased);
    return storage->fs_api->common.rename(storage, old_back_end.c_str(), back_end_path(app, storage, new_aliased));
}

FS_Error common_fs_info(Storage* app, SADataCFSInfo* data) {
    StorageData* storage = nullptr;
    const FS_Error error = resolve_and_lookup(app, data->fs_path, data->thread_id, false, &storage);
    if (error != FSE_OK) {
        return error;
    }
    // The flag is optional and is filled in even if the back end's query then fails.
    if (data->is_read_only != nullptr) {
        *data->is_read_only = storage->read_only;
    }
    return storage->fs_api->common.fs_info(
        storage, back_end_path(app, storage, app->path_aliased), data->total_space, data->free_space);
}

FS_Error sd_format(Storage* app, SADataPath* data) {
    const FS_Error error = resolve(app, data->path, data->thread_id, false);
    if (error != FSE_OK) {
        return error;
    }
    // partition_of stands in place of lookup, so a partition whose status is not StorageStatusOK
    // can still be formatted, for instance one with StorageStatusNoFS.
    StorageData* storage = partition_of(app, app->path_aliased);
    if (storage == nullptr) {
        return FSE_INVALID_NAME;
    }
    if (is_read_only(storage)) {
        return FSE_DENIED;
    }
    const FS_Error result = storage->fs_api->storage.format(storage);
    stamp(storage);
    return result;
}

FS_Error sd_mount_or_unmount(Storage* app, SADataPath* data, bool mount) {
    StorageData* storage = nullptr;
    const FS_Error error = resolve_and_lookup(app, data->path, data->thread_id, false, &storage);
    if (error != FSE_OK) {
        return error;
    }
    if (is_read_only(storage)) {
        return FSE_DENIED;
    }
    const FS_Error result = mount ? storage->fs_api->storage.mount(storage) : storage->fs_api->storage.unmount(storage);
    stamp(storage);
    return result;
}

// Works on local copies and leaves path_aliased alone. Two paths on different partitions, or on
// one that is not ready, are simply not equivalent; the result does not tell these cases apart.
bool equivalent_path(Storage* app, SADataCEquivPath* data) {
    std::string path1 = data->path1;
    std::string path2 = data->path2;
    for (std::string* path : {&path1, &path2}) {
        storage_path_resolve_alias(*path, appid_of(data->thread_id));
    }
    const StorageType type = storage_get_type_by_path(path1);
    if (type == ST_MAX || type != storage_get_type_by_path(path2) || app->storage[type].status != StorageStatusOK) {
        return false;
    }
    // Both are compared in the one spelling the card gives every name, so "/ext/a", "/ext//A"
    // and "/ext/a." are the same path, and a subdirectory is one below it in that spelling too.
    const StorageData* storage = &app->storage[type];
    std::string key1;
    std::string key2;
    if (!register_key(storage, path1, &key1) || !register_key(storage, path2, &key2)) {
        return false;
    }
    if (!data->check_subdir) {
        return key1 == key2;
    }
    // The slash test keeps siblings out: with key1 "1:/a", "1:/a/b" has a slash at index 4 and
    // counts as below it, while "1:/ab" has a b there and does not. The size test guards that
    // index, and path1 itself counts as inside.
    return key2 == key1 || (key2.size() > key1.size() && key2.compare(0, key1.size(), key1) == 0 && key2[key1.size()] == '/');
}

FS_Error sd_make_partitions(Storage* app, SADataPath* data) {
    // Partitioning concerns the whole card, so the root is the only path taken, and neither
    // partition has to be ready.
    if (std::strcmp(data->path, "/") != 0) {
        return FSE_INVALID_NAME;
    }
    // One read-only partition is enough to refuse, because both are rebuilt together.
    if (app->storage[ST_BKP].read_only || app->storage[ST_EXT].read_only) {
        return FSE_DENIED;
    }
    const FS_Error result = storage_ext_make_partitions(&app->storage[ST_BKP], &app->storage[ST_EXT]);
    stamp(&app->storage[ST_BKP]);
    stamp(&app->storage[ST_EXT]);
    return result;
}

} // namespace

StorageFile* storage_get_file(const File* file, StorageData* storage) {
    return find_entry(file, storage);
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = find_entry(file, storage);
    vexo_check(entry != nullptr);
    return entry->file_data;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = find_entry(file, storage);
    // file_data is kept as a bare pointer: deleting the entry does not free what it points to, so
    // the back end has to release its object in its own close, which runs before pop_file.
    vexo_check(entry != nullptr);
    entry->file_data = file_data;
}

// Runs one request to its end and answers it. The command decides which member of the data and
// return unions is valid, so client and service must agree on it. Shutdown and path resolution
// leave the return value untouched.
void storage_process_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* ret = message->return_data;
    StorageData* storage = nullptr;

    switch (static_cast<StorageCommand>(message->command)) {
    case StorageCommandFileOpen:
        ret->bool_value = file_open(app, &data->fopen);
        break;
    case StorageCommandFileClose:
    case StorageCommandDirClose:
        ret->bool_value = file_close(app, data->file.file);
        break;
    case StorageCommandFileRead:
        ret->uint16_value = file_read(app, &data->fread);
        break;
    case StorageCommandFileWrite:
        ret->uint16_value = file_write(app, &data->fwrite);
        break;
    case StorageCommandFileSeek:
        storage = storage_of_file(app, data->fseek.file);
        ret->bool_value = storage != nullptr &&
                          storage->fs_api->file.seek(storage, data->fseek.file, data->fseek.offset, data->fseek.from_start);
        break;
    case StorageCommandFileTell:
        storage = storage_of_file(app, data->file.file);
        ret->uint64_value = storage == nullptr ? 0 : storage->fs_api->file.tell(storage, data->file.file);
        break;
    case StorageCommandFileTruncate:
        storage = storage_of_file(app, data->file.file);
        ret->bool_value = storage != nullptr && writable_handle(storage, data->file.file) &&
                          storage->fs_api->file.truncate(storage, data->file.file);
        break;
    case StorageCommandFileSize:
        storage = storage_of_file(app, data->file.file);
        ret->uint64_value = storage == nullptr ? 0 : storage->fs_api->file.size(storage, data->file.file);
        break;
    case StorageCommandFileSync:
        storage = storage_of_file(app, data->file.file);
        // Sync passes through writable_handle like a write, so it is refused on a read-only
        // partition and moves the stamp.
        ret->bool_value = storage != nullptr && writable_handle(storage, data->file.file) &&
                          storage->fs_api->file.sync(storage, data->file.file);
        break;
    case StorageCommandFileEof:
        storage = storage_of_file(app, data->file.file);
        ret->bool_value = storage != nullptr && storage->fs_api->file.eof(storage, data->file.file);
        break;
    case StorageCommandDirOpen:
        ret->bool_value = dir_open(app, &data->dopen);
        break;
    case StorageCommandDirRead:
        storage = storage_of_file(app, data->dread.file);
        ret->bool_value = storage != nullptr && storage->fs_api->dir.read(storage, data->dread.file,
                                                    data->dread.fileinfo, data->dread.name, data->dread.name_length);
        break;
    case StorageCommandDirRewind:
        storage = storage_of_file(app, data->file.file);
        ret->bool_value = storage != nullptr && storage->fs_api->dir.rewind(storage, data->file.file);
        break;
    case StorageCommandCommonTimestamp:
        ret->error_value =
            resolve_and_lookup(app, data->ctimestamp.path, data->ctimestamp.thread_id, false, &storage);
        if (ret->error_value == FSE_OK) {
            *data->ctimestamp.timestamp = storage->timestamp;
        }
        break;
    case StorageCommandCommonStat:
        ret->error_value = resolve_and_lookup(app, data->cstat.path, data->cstat.thread_id, false, &storage);
        if (ret->error_value == FSE_OK) {
            ret->error_value = storage->fs_api->common.stat(
                storage, back_end_path(app, storage, app->path_aliased), data->cstat.fileinfo);
        }
        break;
    case StorageCommandCommonRemove:
        ret->error_value = common_remove(app, &data->path);
        break;
    case StorageCommandCommonMkDir:
        ret->error_value = common_mkdir(app, &data->path);
        break;
    case StorageCommandCommonFSInfo:
        ret->error_value = common_fs_info(app, &data->cfsinfo);
        break;
    case StorageCommandSDFormat:
        ret->error_value = sd_format(app, &data->path);
        break;
    case StorageCommandSDMakePartitions:
        ret->error_value = sd_make_partitions(app, &data->path);
        break;
    case StorageCommandSDUnmount:
        ret->error_value = sd_mount_or_unmount(app, &data->path, false);
        break;
    case StorageCommandSDMount:
        ret->error_value = sd_mount_or_unmount(app, &data->path, true);
        break;
    case StorageCommandSDInfo:
        ret->error_value = resolve_and_lookup(app, data->sdinfo.path, data->sdinfo.thread_id, false, &storage);
        if (ret->error_value == FSE_OK) {
            ret->error_value = storage->fs_api->storage.info(storage, data->sdinfo.info);
            stamp(storage);
        }
        break;
    case StorageCommandSDStatus:
        // The lookup's own result is the status: nothing is asked of the back end.
        ret->error_value = resolve_and_lookup(app, data->path.path, data->path.thread_id, false, &storage);
        break;
    case StorageCommandCommonResolvePath: {
        std::string path = vexo_string_get_cstr(data->cresolvepath.path);
        // On a refused path the client's string stays as it was and no error is reported. On
        // success it is replaced by the resolved path, and the caller's data folder may have been
        // created on the way.
        if (!storage_path_has_dot_component(path) &&
            resolve(app, path.c_str(), data->cresolvepath.thread_id, true) == FSE_OK) {
            vexo_string_set_str(data->cresolvepath.path, app->path_aliased.c_str());
        }
        break;
    }
    case StorageCommandCommonEquivalentPath:
        ret->bool_value = equivalent_path(app, &data->cequivpath);
        break;
    case StorageCommandBackupReadOnly:
        // Once this is true, handles already open stay registered, but their writes, truncates and
        // syncs fail with FSE_DENIED, while reads go on.
        app->storage[ST_BKP].read_only = data->readonly.readonly;
        ret->bool_value = true;
        break;
    case StorageCommandCommonShutdown:
        shutdown(app);
        break;
    case StorageCommandCommonReplace:
        ret->error_value = common_replace(app, &data->creplace);
        break;
    default:
        vexo_crash("Unknown storage command");
    }

    // The text behind a back_end_path pointer is gone after this point, so such a pointer must not
    // be kept beyond the request.
    app->path_aliased.clear();
    app->path_storage.clear();
    // The client may return the moment it sees the answer, so nothing of its own is touched after.
    VexoApiLock lock = message->lock;
    // The exchange both publishes and asks. Its release half makes the results written above
    // visible to a client that reads StorageAnswerDone with acquire order, and the old value tells
    // whether that client had gone to sleep. A client still spinning finds the new value by itself
    // and needs no wake-up; one marked StorageAnswerAsleep gets the flag. Without an answer word
    // the flag is the only signal.
    if (message->answer == nullptr ||
        message->answer->exchange(StorageAnswerDone, std::memory_order_acq_rel) == StorageAnswerAsleep) {
        vexo_event_flag_set(lock, kStorageLockDone);
    }
}
