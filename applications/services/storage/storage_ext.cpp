// The card back end: the table FS_Api over the partition folders of the card folder, with the
// card's name rules, its error codes and a space quota taken from the partition sizes, so that
// a full partition behaves as a full card does.
//
// The folder is a boundary: entries are reached through directory descriptors without following
// links, only regular files and directories are ever opened, and a file that other names share
// is never written through. The card itself stands behind every request as the file system's
// sector traffic would: a drive that reports itself not initialised serves nothing, looking a
// path up reads a block, a change writes one, and file data crosses the card as the blocks it
// fills, so a card that stops answering or fails a write is seen by the request that needs it.
// Those blocks go to a window at the start of the partition's area; the data itself lives in
// the partition's folder. Since the blocks only exercise the card, they are left out while the
// SD host can tell that they would go through: each costs exchanges with the board, far more
// than the request's own file I/O.

#include "storage_ext_private.h"

#include "sd_diskio.h"
#include "vexo_hal_sdmmc.h"

#include <core/check.h>
#include <core/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define TAG "StorageExt"

namespace {

constexpr uint64_t kSectorSize = 512;
constexpr const char* kLabel = "Korvane SD";
constexpr uint32_t kBackupPartitionSectors = 0x80000;
// The card window of a volume: as many blocks as the largest request fills, so that a request's
// data crosses the card in one transfer (each transfer costs a few exchanges with the card
// whatever its length). A write that fails part-way has written the requests before it.
constexpr uint32_t kWindowBlocks = 128;
// A drive left not initialised by a failure is brought up again at most this often while
// requests keep coming; each attempt waits for the card's power-up.
constexpr std::chrono::milliseconds kInitRetry{1000};
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct CardVolume {
    uint8_t lun = 0;
    char prefix[3] = {};
    uint64_t cluster_bytes = 4096;
    uint64_t total_clusters = 0;
    uint64_t used_clusters = 0;
    SDFsType fs_type = FST_UNKNOWN;
    std::string label;
    // The partition's folder, opened at mount: every path is resolved below it.
    CardFd root;
    uint32_t window_sector = 0;
    uint32_t window_blocks = 1;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(kWindowBlocks * kSectorSize);
};

// When the card behind both volumes may next be brought up again. A transfer that fails pushes
// it out, so a failure leaves the drive not ready for a while before the first new attempt.
std::chrono::steady_clock::time_point g_next_init;

FRESULT card_failed() {
    g_next_init = std::chrono::steady_clock::now() + kInitRetry;
    return FR_DISK_ERR;
}

struct CardFile {
    int fd = -1;
    uint8_t access = 0;
    uint64_t position = 0;
    uint64_t size = 0;
};

// Entries of a directory that one of its blocks holds on the card.
constexpr uint32_t kEntriesPerBlock = 16;

struct CardDir {
    DIR* dir = nullptr;
    // Entries read since the last block came from the card.
    uint32_t entries = 0;
};

CardVolume* volume_of(StorageData* storage) {
    return static_cast<CardVolume*>(storage->data);
}

std::string partition_root(const CardVolume* volume) {
    return card_dir_path() + "/" + card_partition_folder(volume->lun);
}

// "1:/a/b" -> "/a/b"; the volume prefix was put there by the service.
std::string_view rest_of(const char* path) {
    const std::string_view text(path);
    return text.size() >= 2 ? text.substr(2) : std::string_view();
}

FRESULT resolve(StorageData* storage, const char* path, CardPath* out) {
    const CardVolume* volume = volume_of(storage);
    if (!volume->root) {
        return FR_NOT_READY;
    }
    return card_path_resolve(volume->root.get(), rest_of(path), out);
}

/* Space */

uint64_t clusters_of(const CardVolume* volume, uint64_t bytes) {
    return (bytes + volume->cluster_bytes - 1) / volume->cluster_bytes;
}

uint64_t free_clusters(const CardVolume* volume) {
    return volume->total_clusters > volume->used_clusters ? volume->total_clusters - volume->used_clusters : 0;
}

// The largest size a file of `size` bytes may grow to with the clusters that are left.
uint64_t size_limit(const CardVolume* volume, uint64_t size) {
    return (clusters_of(volume, size) + free_clusters(volume)) * volume->cluster_bytes;
}

// Files put into the folder behind the back end's back (by hand, by the board) were not counted;
// releasing them must not wrap the count.
void account(CardVolume* volume, uint64_t old_size, uint64_t new_size) {
    const uint64_t released = std::min(volume->used_clusters, clusters_of(volume, old_size));
    volume->used_clusters = volume->used_clusters - released + clusters_of(volume, new_size);
}

// Counts the space in use from the folder as it is: a cluster per directory and the clusters of
// every file. Files added or removed from the host side are seen only this way.
void count_used(CardVolume* volume) {
    uint64_t used = 0;
    card_walk_tree(
        volume->root.get(), false,
        [&](int, const char*, const struct stat& info) {
            if (S_ISREG(info.st_mode)) {
                used += clusters_of(volume, static_cast<uint64_t>(info.st_size));
            }
            return true;
        },
        [&](int, const char*) {
            used++;
            return true;
        });
    volume->used_clusters = used;
}

// Before a change is refused for want of room, the count is taken again: the host may have freed
// space since.
void recount_when_short(CardVolume* volume, uint64_t clusters_needed) {
    if (free_clusters(volume) < clusters_needed && volume->root) {
        count_used(volume);
    }
}

// Removes everything below the directory `dir`, never following a link.
bool empty_folder(int dir) {
    return card_walk_tree(
        dir, true, [](int parent, const char* name, const struct stat&) { return unlinkat(parent, name, 0) == 0; },
        [](int parent, const char* name) { return unlinkat(parent, name, AT_REMOVEDIR) == 0; });
}

// Cluster size and type a fresh file system gets on a partition of this many sectors.
void geometry_for(uint32_t sectors, uint64_t* cluster_bytes, SDFsType* fs_type) {
    if (sectors < 8400) {
        *fs_type = FST_FAT12;
        *cluster_bytes = 512;
    } else if (sectors < 0x100000) {
        *fs_type = FST_FAT16;
        *cluster_bytes = 4096;
    } else if (sectors < 0x4000000) {
        *fs_type = FST_FAT32;
        *cluster_bytes = 32768;
    } else {
        *fs_type = FST_EXFAT;
        *cluster_bytes = 131072;
    }
}

uint64_t exfat_cluster_bytes(uint32_t sectors) {
    return sectors <= 0x80000 ? 4096 : sectors <= 0x4000000 ? 32768 : 131072;
}

FRESULT errno_result(int error) {
    switch (error) {
    case ENOENT:
        return FR_NO_FILE;
    case ENOTDIR:
        return FR_NO_PATH;
    case EEXIST:
        return FR_EXIST;
    case EACCES:
    case EPERM:
    case ENOTEMPTY:
    case ELOOP:
    case EISDIR:
    case ENXIO:
    case ENOSPC:
        return FR_DENIED;
    default:
        return FR_DISK_ERR;
    }
}

bool set_result(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

CardFile* card_file(StorageData* storage, File* file) {
    return static_cast<CardFile*>(storage_get_storage_file_data(file, storage));
}

/* The card */

FRESULT card_ready(const CardVolume* volume) {
    return (disk_status(volume->lun) & STA_NOINIT) != 0 || card_dir_path().empty() ? FR_NOT_READY : FR_OK;
}

FRESULT mount_volume(CardVolume* volume);

// The drive of a mounted volume, brought up again when a failure has left it not initialised;
// the volume is then mounted afresh, taking the folder as it finds it.
FRESULT drive_ready(CardVolume* volume) {
    if ((disk_status(volume->lun) & STA_NOINIT) == 0) {
        return FR_OK;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < g_next_init) {
        return FR_NOT_READY;
    }
    g_next_init = now + kInitRetry;
    if ((disk_initialize(volume->lun) & STA_NOINIT) != 0) {
        return FR_NOT_READY;
    }
    return mount_volume(volume);
}

// Reads the blocks that `bytes` fill (at least one: a lookup reads a directory block).
FRESULT card_read(CardVolume* volume, uint64_t bytes) {
    if (vexo_hal_sd_transfer_assured(false)) {
        return FR_OK;
    }
    uint64_t blocks = std::max<uint64_t>(1, (bytes + kSectorSize - 1) / kSectorSize);
    while (blocks > 0) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(blocks, volume->window_blocks));
        if (disk_read(volume->lun, volume->scratch.data(), volume->window_sector, count) != RES_OK) {
            return card_failed();
        }
        blocks -= count;
    }
    return FR_OK;
}

// One block written, as a change of a directory entry or of the allocation table writes one.
FRESULT card_write_block(CardVolume* volume) {
    if (vexo_hal_sd_transfer_assured(true)) {
        return FR_OK;
    }
    std::fill_n(volume->scratch.begin(), kSectorSize, 0);
    return disk_write(volume->lun, volume->scratch.data(), volume->window_sector, 1) == RES_OK ? FR_OK : card_failed();
}

// Writes `size` bytes of file data through the card window; `accepted` is how many went through
// before a transfer failed.
FRESULT card_write_data(CardVolume* volume, const uint8_t* data, uint64_t size, uint64_t* accepted) {
    if (vexo_hal_sd_transfer_assured(true)) {
        *accepted = size;
        return FR_OK;
    }
    *accepted = 0;
    const uint64_t transfer = uint64_t{volume->window_blocks} * kSectorSize;
    uint32_t offset = 0;
    while (*accepted < size) {
        const uint64_t chunk = std::min(size - *accepted, transfer);
        const auto blocks = static_cast<uint32_t>((chunk + kSectorSize - 1) / kSectorSize);
        if (offset + blocks > volume->window_blocks) {
            offset = 0;
        }
        const uint8_t* from = data + *accepted;
        if (chunk % kSectorSize != 0) {
            std::fill_n(volume->scratch.begin(), blocks * kSectorSize, 0);
            std::memcpy(volume->scratch.data(), from, chunk);
            from = volume->scratch.data();
        }
        if (disk_write(volume->lun, from, volume->window_sector + offset, blocks) != RES_OK) {
            return card_failed();
        }
        offset += blocks;
        *accepted += chunk;
    }
    return FR_OK;
}

// The drive is ready and the lookup's block came from the card.
FRESULT card_lookup(CardVolume* volume) {
    const FRESULT result = drive_ready(volume);
    return result != FR_OK ? result : card_read(volume, 1);
}

/* Files */

FRESULT open_file(StorageData* storage, const char* path, FS_AccessMode access, FS_OpenMode mode, CardFile* out) {
    CardVolume* volume = volume_of(storage);
    CardPath target;
    FRESULT result = card_lookup(volume);
    if (result == FR_OK) {
        result = resolve(storage, path, &target);
    }
    if (result != FR_OK) {
        return result;
    }
    if (target.is_root || target.trailing_slash) {
        return FR_INVALID_NAME;
    }
    if (target.is_link || target.is_special) {
        return FR_DENIED;
    }
    const bool creates = mode != FSOM_OPEN_EXISTING;
    if (target.exists && target.is_dir) {
        return mode == FSOM_CREATE_NEW ? FR_EXIST : creates ? FR_DENIED : FR_NO_FILE;
    }
    if (target.exists && mode == FSOM_CREATE_NEW) {
        return FR_EXIST;
    }
    if (!target.exists && !creates) {
        return FR_NO_FILE;
    }
    // An open that only reads must not change the read-only partition either.
    const bool changes = !target.exists || mode == FSOM_CREATE_ALWAYS;
    if (changes && storage->read_only) {
        return FR_DENIED;
    }
    if (changes && (result = card_write_block(volume)) != FR_OK) {
        return result;
    }
    // Not blocking: a FIFO put in a file's place between the look and the open must not hold
    // the service in open().
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    flags |= access == FSAM_READ ? O_RDONLY : access == FSAM_WRITE ? O_WRONLY : O_RDWR;
    if (!target.exists) {
        flags |= O_CREAT | O_EXCL;
    }
    CardFd fd(openat(target.parent.get(), target.name.c_str(), flags, 0644));
    if (!fd) {
        return errno_result(errno);
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        return FR_DISK_ERR;
    }
    if (!S_ISREG(info.st_mode)) {
        return FR_DENIED;
    }
    // A file with further names may be one outside the card, linked in: writing it would change
    // that file as well.
    if ((access & FSAM_WRITE) && info.st_nlink > 1) {
        return FR_DENIED;
    }
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (target.exists && mode == FSOM_CREATE_ALWAYS && size > 0) {
        if (ftruncate(fd.get(), 0) != 0) {
            return FR_DISK_ERR;
        }
        account(volume, size, 0);
        size = 0;
    }
    out->fd = fd.release();
    out->access = access;
    out->size = size;
    out->position = mode == FSOM_OPEN_APPEND ? size : 0;
    return FR_OK;
}

bool file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    auto* data = new CardFile();
    const FRESULT result = open_file(storage, path, access, mode, data);
    if (result != FR_OK) {
        delete data;
        return set_result(file, result);
    }
    storage_set_storage_file_data(file, data, storage);
    return set_result(file, FR_OK);
}

bool file_close(StorageData* storage, File* file) {
    CardFile* data = card_file(storage, file);
    if (data == nullptr) {
        return set_result(file, FR_INVALID_OBJECT);
    }
    const bool closed = close(data->fd) == 0;
    delete data;
    storage_set_storage_file_data(file, nullptr, storage);
    return set_result(file, closed ? FR_OK : FR_DISK_ERR);
}

uint32_t file_read(StorageData* storage, File* file, void* buff, uint32_t bytes_to_read) {
    CardVolume* volume = volume_of(storage);
    CardFile* data = card_file(storage, file);
    if (data == nullptr) {
        set_result(file, FR_INVALID_OBJECT);
        return 0;
    }
    if (!(data->access & FSAM_READ)) {
        set_result(file, FR_DENIED);
        return 0;
    }
    uint32_t done = 0;
    auto* bytes = static_cast<uint8_t*>(buff);
    const uint64_t available = data->size > data->position ? data->size - data->position : 0;
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(bytes_to_read, available));
    FRESULT result = drive_ready(volume);
    if (result == FR_OK && wanted > 0) {
        result = card_read(volume, wanted);
    }
    if (result != FR_OK) {
        set_result(file, result);
        return 0;
    }
    while (done < wanted) {
        const ssize_t count = pread(data->fd, bytes + done, wanted - done, static_cast<off_t>(data->position));
        if (count <= 0) {
            set_result(file, count < 0 ? FR_DISK_ERR : FR_OK);
            return done;
        }
        done += static_cast<uint32_t>(count);
        data->position += static_cast<uint64_t>(count);
    }
    set_result(file, FR_OK);
    return done;
}

// Grows or shrinks the file to `new_size` on the host and in the quota.
bool resize(CardVolume* volume, CardFile* data, uint64_t new_size) {
    if (ftruncate(data->fd, static_cast<off_t>(new_size)) != 0) {
        return false;
    }
    account(volume, data->size, new_size);
    data->size = new_size;
    return true;
}

uint32_t file_write(StorageData* storage, File* file, const void* buff, uint32_t bytes_to_write) {
    CardVolume* volume = volume_of(storage);
    CardFile* data = card_file(storage, file);
    if (data == nullptr) {
        set_result(file, FR_INVALID_OBJECT);
        return 0;
    }
    if (!(data->access & FSAM_WRITE)) {
        set_result(file, FR_DENIED);
        return 0;
    }
    FRESULT result = drive_ready(volume);
    if (result != FR_OK) {
        set_result(file, result);
        return 0;
    }
    const uint64_t end = data->position + bytes_to_write;
    if (end > data->size) {
        recount_when_short(volume, clusters_of(volume, end) - clusters_of(volume, data->size));
    }
    // A full partition takes what still fits and reports the rest as not written, with success:
    // callers see the short count.
    const uint64_t limit = size_limit(volume, data->size);
    const uint64_t room = limit > data->position ? limit - data->position : 0;
    const auto* bytes = static_cast<const uint8_t*>(buff);
    uint64_t accepted = 0;
    result = card_write_data(volume, bytes, std::min<uint64_t>(bytes_to_write, room), &accepted);
    uint32_t done = 0;
    while (done < accepted) {
        const ssize_t count = pwrite(data->fd, bytes + done, accepted - done, static_cast<off_t>(data->position));
        if (count <= 0) {
            if (result == FR_OK) {
                result = count < 0 && errno == ENOSPC ? FR_OK : FR_DISK_ERR;
            }
            break;
        }
        done += static_cast<uint32_t>(count);
        data->position += static_cast<uint64_t>(count);
    }
    if (data->position > data->size) {
        account(volume, data->size, data->position);
        data->size = data->position;
    }
    set_result(file, result);
    return done;
}

bool file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    CardVolume* volume = volume_of(storage);
    CardFile* data = card_file(storage, file);
    if (data == nullptr) {
        return set_result(file, FR_INVALID_OBJECT);
    }
    const FRESULT ready = drive_ready(volume);
    if (ready != FR_OK) {
        return set_result(file, ready);
    }
    uint64_t target = from_start ? offset : data->position + offset;
    if (target > data->size) {
        if (data->access & FSAM_WRITE) {
            // As on the card, seeking past the end of a writable file allocates up to there, as
            // far as there is room.
            recount_when_short(volume, clusters_of(volume, target) - clusters_of(volume, data->size));
            target = std::min(target, size_limit(volume, data->size));
            if (target > data->size) {
                const FRESULT written = card_write_block(volume);
                if (written != FR_OK) {
                    return set_result(file, written);
                }
                if (!resize(volume, data, target)) {
                    return set_result(file, FR_DISK_ERR);
                }
            }
        } else {
            target = data->size;
        }
    }
    data->position = target;
    return set_result(file, FR_OK);
}

uint64_t file_tell(StorageData* storage, File* file) {
    CardFile* data = card_file(storage, file);
    set_result(file, data == nullptr ? FR_INVALID_OBJECT : FR_OK);
    return data == nullptr ? 0 : data->position;
}

bool file_truncate(StorageData* storage, File* file) {
    CardVolume* volume = volume_of(storage);
    CardFile* data = card_file(storage, file);
    if (data == nullptr) {
        return set_result(file, FR_INVALID_OBJECT);
    }
    if (!(data->access & FSAM_WRITE)) {
        return set_result(file, FR_DENIED);
    }
    FRESULT result = drive_ready(volume);
    if (result == FR_OK && data->position < data->size) {
        result = card_write_block(volume);
        if (result == FR_OK && !resize(volume, data, data->position)) {
            result = FR_DISK_ERR;
        }
    }
    return set_result(file, result);
}

uint64_t file_size(StorageData* storage, File* file) {
    CardFile* data = card_file(storage, file);
    set_result(file, data == nullptr ? FR_INVALID_OBJECT : FR_OK);
    return data == nullptr ? 0 : data->size;
}

bool file_sync(StorageData* storage, File* file) {
    CardVolume* volume = volume_of(storage);
    CardFile* data = card_file(storage, file);
    if (data == nullptr) {
        return set_result(file, FR_INVALID_OBJECT);
    }
    FRESULT result = drive_ready(volume);
    if (result == FR_OK && (data->access & FSAM_WRITE)) {
        result = card_write_block(volume);
        if (result == FR_OK && fdatasync(data->fd) != 0) {
            result = FR_DISK_ERR;
        }
    }
    return set_result(file, result);
}

bool file_eof(StorageData* storage, File* file) {
    CardFile* data = card_file(storage, file);
    set_result(file, data == nullptr ? FR_INVALID_OBJECT : FR_OK);
    return data != nullptr && data->position == data->size;
}

/* Directories */

// Information of a regular file or a directory; false for anything else (links included).
bool fill_info(const struct stat& info, FileInfo* fileinfo) {
    if (!(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
        return false;
    }
    if (fileinfo != nullptr) {
        fileinfo->flags = S_ISDIR(info.st_mode) ? FSF_DIRECTORY : 0;
        fileinfo->size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
    }
    return true;
}

bool dir_open(StorageData* storage, File* file, const char* path) {
    CardVolume* volume = volume_of(storage);
    CardPath target;
    FRESULT result = card_lookup(volume);
    if (result == FR_OK) {
        result = resolve(storage, path, &target);
    }
    if (result == FR_OK && (!target.exists || !target.is_dir)) {
        result = FR_NO_PATH;
    }
    DIR* dir = nullptr;
    if (result == FR_OK) {
        const int fd = target.is_root ? openat(volume->root.get(), ".", kDirectoryFlags)
                                      : openat(target.parent.get(), target.name.c_str(), kDirectoryFlags);
        dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            result = errno_result(errno);
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    if (result != FR_OK) {
        return set_result(file, result);
    }
    // The block the open read holds the first entries.
    storage_set_storage_file_data(file, new CardDir{dir, 1}, storage);
    return set_result(file, FR_OK);
}

bool dir_close(StorageData* storage, File* file) {
    auto* data = static_cast<CardDir*>(storage_get_storage_file_data(file, storage));
    if (data == nullptr) {
        return set_result(file, FR_INVALID_OBJECT);
    }
    closedir(data->dir);
    delete data;
    storage_set_storage_file_data(file, nullptr, storage);
    return set_result(file, FR_OK);
}

bool dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    auto* data = static_cast<CardDir*>(storage_get_storage_file_data(file, storage));
    if (data == nullptr) {
        return set_result(file, FR_INVALID_OBJECT);
    }
    CardVolume* volume = volume_of(storage);
    FRESULT result = drive_ready(volume);
    if (result == FR_OK && data->entries++ % kEntriesPerBlock == 0) {
        result = card_read(volume, 1);
    }
    if (result != FR_OK) {
        return set_result(file, result);
    }
    while (const dirent* entry = readdir(data->dir)) {
        struct stat info {};
        // Links, special files and names the card could not hold are not part of the card.
        if (!card_name_valid(entry->d_name) ||
            fstatat(dirfd(data->dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !fill_info(info, fileinfo)) {
            continue;
        }
        if (name != nullptr && name_length > 0) {
            const size_t length = std::min<size_t>(std::strlen(entry->d_name), name_length - 1u);
            std::memcpy(name, entry->d_name, length);
            name[length] = '\0';
        }
        return set_result(file, FR_OK);
    }
    set_result(file, FR_OK);
    file->error_id = FSE_NOT_EXIST;
    return false;
}

bool dir_rewind(StorageData* storage, File* file) {
    auto* data = static_cast<CardDir*>(storage_get_storage_file_data(file, storage));
    if (data == nullptr) {
        return set_result(file, FR_INVALID_OBJECT);
    }
    const FRESULT result = drive_ready(volume_of(storage));
    if (result == FR_OK) {
        rewinddir(data->dir);
        data->entries = 0;
    }
    return set_result(file, result);
}

/* Common */

FS_Error common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    CardVolume* volume = volume_of(storage);
    CardPath target;
    FRESULT result = card_lookup(volume);
    if (result == FR_OK) {
        result = resolve(storage, path, &target);
    }
    if (result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    if (!target.exists) {
        return FSE_NOT_EXIST;
    }
    if (target.is_link) {
        return FSE_DENIED;
    }
    if (target.trailing_slash && !target.is_dir) {
        return FSE_INVALID_NAME;
    }
    struct stat info {};
    const int status = target.is_root ? fstat(volume->root.get(), &info)
                                      : fstatat(target.parent.get(), target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
    return status == 0 && fill_info(info, fileinfo) ? FSE_OK : FSE_NOT_EXIST;
}

FS_Error common_remove(StorageData* storage, const char* path) {
    CardVolume* volume = volume_of(storage);
    CardPath target;
    FRESULT result = card_lookup(volume);
    if (result == FR_OK) {
        result = resolve(storage, path, &target);
    }
    if (result == FR_OK) {
        result = target.is_root                            ? FR_INVALID_NAME
                 : !target.exists                          ? FR_NO_FILE
                 : target.trailing_slash && !target.is_dir ? FR_INVALID_NAME
                                                           : FR_OK;
    }
    if (result == FR_OK) {
        result = card_write_block(volume);
    }
    if (result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    struct stat info {};
    fstatat(target.parent.get(), target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
    if (unlinkat(target.parent.get(), target.name.c_str(), target.is_dir ? AT_REMOVEDIR : 0) != 0) {
        return storage_ext_parse_error(errno_result(errno));
    }
    if (target.is_dir) {
        volume->used_clusters -= std::min<uint64_t>(volume->used_clusters, 1);
    } else if (S_ISREG(info.st_mode)) {
        account(volume, static_cast<uint64_t>(info.st_size), 0);
    }
    return FSE_OK;
}

FS_Error common_mkdir(StorageData* storage, const char* path) {
    CardVolume* volume = volume_of(storage);
    CardPath target;
    FRESULT result = card_lookup(volume);
    if (result == FR_OK) {
        result = resolve(storage, path, &target);
    }
    if (result == FR_OK) {
        recount_when_short(volume, 1);
        result = target.is_root ? FR_INVALID_NAME : target.exists ? FR_EXIST : free_clusters(volume) == 0 ? FR_DENIED : FR_OK;
    }
    if (result == FR_OK) {
        result = card_write_block(volume);
    }
    if (result == FR_OK && mkdirat(target.parent.get(), target.name.c_str(), 0755) != 0) {
        result = errno_result(errno);
    }
    if (result == FR_OK) {
        volume->used_clusters++;
    }
    return storage_ext_parse_error(result);
}

FS_Error common_fs_info(StorageData* storage, const char* /*fs_path*/, uint64_t* total_space, uint64_t* free_space) {
    CardVolume* volume = volume_of(storage);
    const FRESULT result = card_lookup(volume);
    if (result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    count_used(volume);
    if (total_space != nullptr) {
        *total_space = volume->total_clusters * volume->cluster_bytes;
    }
    if (free_space != nullptr) {
        *free_space = free_clusters(volume) * volume->cluster_bytes;
    }
    return FSE_OK;
}

bool common_equivalent_path(const char* path1, const char* path2) {
    std::string canonical1;
    std::string canonical2;
    return card_path_canonical(path1, &canonical1) && card_path_canonical(path2, &canonical2) &&
           canonical1 == canonical2;
}

bool common_canonical_path(const char* path, std::string* out) {
    return card_path_canonical(path, out);
}

bool same_directory(int a, int b) {
    struct stat first {};
    struct stat second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

FS_Error common_rename(StorageData* storage, const char* old_path, const char* new_path) {
    CardVolume* volume = volume_of(storage);
    CardPath source;
    CardPath target;
    FRESULT result = card_lookup(volume);
    if (result == FR_OK) {
        result = resolve(storage, old_path, &source);
    }
    if (result == FR_OK) {
        result = resolve(storage, new_path, &target);
    }
    if (result == FR_OK) {
        result = !source.exists ? FR_NO_FILE
                 : (source.is_dir || source.is_link || source.is_special || source.is_root || target.is_root ||
                       target.is_dir || target.is_link || target.is_special)
                     ? FR_DENIED
                 : source.trailing_slash || target.trailing_slash ? FR_INVALID_NAME
                                                                  : FR_OK;
    }
    if (result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    if (source.name == target.name && same_directory(source.parent.get(), target.parent.get())) {
        return FSE_OK;
    }
    if ((result = card_write_block(volume)) != FR_OK) {
        return storage_ext_parse_error(result);
    }
    struct stat replaced {};
    const bool replaces =
        target.exists && fstatat(target.parent.get(), target.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0;
    if (renameat(source.parent.get(), source.name.c_str(), target.parent.get(), target.name.c_str()) != 0) {
        return storage_ext_parse_error(errno_result(errno));
    }
    if (replaces) {
        account(volume, static_cast<uint64_t>(replaced.st_size), 0);
    }
    return FSE_OK;
}

/* Storage */

// The partition's folder, opened without following a link.
CardFd open_partition_folder(const CardVolume* volume) {
    const std::string root = partition_root(volume);
    mkdir(card_dir_path().c_str(), 0755);
    mkdir(root.c_str(), 0755);
    return CardFd(open(root.c_str(), kDirectoryFlags));
}

void place_window(CardVolume* volume, const CardMeta& meta) {
    volume->window_sector = volume->lun == 0 ? 0 : meta.partitions[0].sectors;
    volume->window_blocks = std::max<uint32_t>(1, std::min(kWindowBlocks, meta.partitions[volume->lun].sectors));
}

FRESULT mount_volume(CardVolume* volume) {
    volume->root.reset();
    FRESULT result = card_ready(volume);
    if (result != FR_OK) {
        return result;
    }
    uint32_t card_sectors = 0;
    if (disk_ioctl(volume->lun, GET_SECTOR_COUNT, &card_sectors) != RES_OK) {
        return FR_NOT_READY;
    }
    CardMeta meta;
    if (!card_meta_load(card_dir_path(), &meta)) {
        return FR_NO_FILESYSTEM;
    }
    const CardPartitionMeta& partition = meta.partitions[volume->lun];
    const uint64_t table_sectors = uint64_t{meta.partitions[0].sectors} + meta.partitions[1].sectors;
    if (partition.sectors == 0 || partition.fs_type == FST_UNKNOWN || table_sectors > card_sectors) {
        return FR_NO_FILESYSTEM;
    }
    place_window(volume, meta);
    if ((result = card_read(volume, 1)) != FR_OK) {
        return result;
    }
    CardFd root = open_partition_folder(volume);
    if (!root) {
        return FR_DISK_ERR;
    }
    if (partition.fs_type == FST_EXFAT) {
        volume->cluster_bytes = exfat_cluster_bytes(partition.sectors);
    } else {
        SDFsType ignored{};
        geometry_for(partition.sectors, &volume->cluster_bytes, &ignored);
    }
    volume->fs_type = partition.fs_type;
    volume->label = partition.label;
    volume->total_clusters = partition.sectors * kSectorSize / volume->cluster_bytes;
    volume->root = std::move(root);
    count_used(volume);
    return FR_OK;
}

FS_Error storage_mount(StorageData* storage) {
    const FRESULT result = mount_volume(volume_of(storage));
    if (result == FR_OK) {
        storage->status = StorageStatusOK;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_unmount(StorageData* storage) {
    volume_of(storage)->root.reset();
    storage->status = StorageStatusNotReady;
    return FSE_OK;
}

FRESULT make_filesystem(CardVolume* volume, CardMeta* meta) {
    FRESULT result = card_ready(volume);
    if (result != FR_OK) {
        return result;
    }
    if (!card_meta_load(card_dir_path(), meta) || meta->partitions[volume->lun].sectors == 0) {
        return FR_MKFS_ABORTED;
    }
    place_window(volume, *meta);
    if ((result = card_write_block(volume)) != FR_OK) {
        return result;
    }
    CardPartitionMeta& partition = meta->partitions[volume->lun];
    uint64_t cluster_bytes = 0;
    geometry_for(partition.sectors, &cluster_bytes, &partition.fs_type);
    partition.label.clear();
    volume->root.reset();
    const CardFd root = open_partition_folder(volume);
    if (!root || !empty_folder(root.get()) || !card_meta_store(card_dir_path(), *meta)) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

FS_Error storage_format(StorageData* storage) {
    CardVolume* volume = volume_of(storage);
    storage->status = StorageStatusNotAccessible;
    CardMeta meta;
    FRESULT result = make_filesystem(volume, &meta);
    if (result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    storage->status = StorageStatusNoFS;
    meta.partitions[volume->lun].label = kLabel;
    if (!card_meta_store(card_dir_path(), meta)) {
        return storage_ext_parse_error(FR_DISK_ERR);
    }
    storage->status = StorageStatusNotMounted;
    return storage_mount(storage);
}

FS_Error storage_info(StorageData* storage, SDInfo* info) {
    CardVolume* volume = volume_of(storage);
    *info = SDInfo{};
    const FRESULT result = card_lookup(volume);
    if (result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    std::strncpy(info->label, volume->label.c_str(), sizeof(info->label) - 1);
    info->fs_type = volume->fs_type;
    const uint64_t sectors_per_cluster = volume->cluster_bytes / kSectorSize;
    const uint64_t total_sectors = volume->total_clusters * sectors_per_cluster;
    const uint64_t free_sectors = free_clusters(volume) * sectors_per_cluster;
    info->kb_total = static_cast<uint32_t>(total_sectors / 1024 * 512);
    info->kb_free = static_cast<uint32_t>(free_sectors / 1024 * 512);
    info->cluster_size = static_cast<uint16_t>(sectors_per_cluster);
    info->sector_size = kSectorSize;
    if (vexo_hal_sd_alive()) {
        VexoHalSdInfo card{};
        vexo_hal_sdmmc_get_card_info(&card);
        info->manufacturer_id = card.manufacturer_id;
        std::memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        std::memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->oem_id[sizeof(info->oem_id) - 1] = '\0';
        info->product_name[sizeof(info->product_name) - 1] = '\0';
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return FSE_OK;
}

const char* storage_prefix(StorageData* storage) {
    return volume_of(storage)->prefix;
}

const FS_Api fs_api = {
    .file =
        {
            .open = file_open,
            .close = file_close,
            .read = file_read,
            .write = file_write,
            .seek = file_seek,
            .tell = file_tell,
            .truncate = file_truncate,
            .size = file_size,
            .sync = file_sync,
            .eof = file_eof,
        },
    .dir =
        {
            .open = dir_open,
            .close = dir_close,
            .read = dir_read,
            .rewind = dir_rewind,
        },
    .common =
        {
            .stat = common_stat,
            .remove = common_remove,
            .mkdir = common_mkdir,
            .fs_info = common_fs_info,
            .equivalent_path = common_equivalent_path,
            .rename = common_rename,
            .canonical_path = common_canonical_path,
        },
    .storage =
        {
            .mount = storage_mount,
            .unmount = storage_unmount,
            .format = storage_format,
            .info = storage_info,
            .prefix = storage_prefix,
        },
};

} // namespace

FS_Error storage_ext_parse_error(FRESULT result) {
    switch (result) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

void storage_ext_init(StorageData* storage, uint8_t lun) {
    auto* volume = new CardVolume();
    volume->lun = lun;
    g_next_init = {};
    vexo_check(fatfs_init(volume->prefix, lun));
    storage->data = volume;
    storage->fs_api = &fs_api;
}

void storage_ext_deinit(StorageData* storage) {
    delete volume_of(storage);
    storage->data = nullptr;
}

FS_Error storage_ext_make_partitions(StorageData* backup, StorageData* external) {
    uint32_t sectors = 0;
    const DRESULT disk = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if (disk != RES_OK) {
        VEXO_LOG_E(TAG, "disk_ioctl failed: %d", disk);
        return FSE_INTERNAL;
    }
    if (sectors <= kBackupPartitionSectors) {
        VEXO_LOG_E(TAG, "f_fdisk failed: %d", FR_MKFS_ABORTED);
        return storage_ext_parse_error(FR_MKFS_ABORTED);
    }
    CardMeta meta;
    meta.partitions[0] = {kBackupPartitionSectors, FST_EXFAT, ""};
    meta.partitions[1] = {sectors - kBackupPartitionSectors, FST_EXFAT, ""};
    if (!card_meta_store(card_dir_path(), meta)) {
        VEXO_LOG_E(TAG, "f_fdisk failed: %d", FR_DISK_ERR);
        return storage_ext_parse_error(FR_DISK_ERR);
    }
    StorageData* partitions[] = {backup, external};
    for (StorageData* storage : partitions) {
        CardVolume* volume = volume_of(storage);
        place_window(volume, meta);
        const CardFd root = open_partition_folder(volume);
        if (card_write_block(volume) != FR_OK || !root || !empty_folder(root.get())) {
            VEXO_LOG_E(TAG, "f_mkfs \"%s/\" failed: %d", volume->prefix, FR_DISK_ERR);
            return storage_ext_parse_error(FR_DISK_ERR);
        }
        // The new geometry applies from the next mount; what is gone is free already.
        volume->used_clusters = 0;
    }
    return FSE_OK;
}
