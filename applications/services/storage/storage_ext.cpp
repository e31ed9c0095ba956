// The card back end: the table FS_Api over the partition folders of the card folder, with the
// card's name rules, its error codes and a space quota taken from the partition sizes, so that
// a full partition behaves as a full card does.

#include "storage_ext_private.h"

#include "sd_diskio.h"
#include "vexo_hal_sdmmc.h"

#include <core/check.h>
#include <core/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#define TAG "StorageExt"

namespace {

constexpr uint64_t kSectorSize = 512;
constexpr const char* kLabel = "Korvane SD";
constexpr uint32_t kBackupPartitionSectors = 0x80000;

struct CardVolume {
    uint8_t lun = 0;
    char prefix[3] = {};
    uint64_t cluster_bytes = 4096;
    uint64_t total_clusters = 0;
    uint64_t used_clusters = 0;
    SDFsType fs_type = FST_UNKNOWN;
    std::string label;
};

struct CardFile {
    int fd = -1;
    uint8_t access = 0;
    uint64_t position = 0;
    uint64_t size = 0;
};

struct CardDir {
    DIR* dir = nullptr;
    std::string host;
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
    return card_path_resolve(partition_root(volume_of(storage)), rest_of(path), out);
}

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

// Files put into the folder behind the back end's back (by hand, by the board) were not counted
// at mount; releasing them must not wrap the count.
void account(CardVolume* volume, uint64_t old_size, uint64_t new_size) {
    const uint64_t released = std::min(volume->used_clusters, clusters_of(volume, old_size));
    volume->used_clusters = volume->used_clusters - released + clusters_of(volume, new_size);
}

// Space in use below a host folder: a cluster per directory and the clusters of every file.
uint64_t used_below(const CardVolume* volume, const std::string& host) {
    DIR* dir = opendir(host.c_str());
    if (dir == nullptr) {
        return 0;
    }
    uint64_t used = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        const std::string child = host + "/" + name;
        if (lstat(child.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
            continue;
        }
        used += S_ISDIR(info.st_mode) ? 1 + used_below(volume, child) : clusters_of(volume, info.st_size);
    }
    closedir(dir);
    return used;
}

// Removes everything below a host folder, never following a link.
bool empty_folder(const std::string& host) {
    DIR* dir = opendir(host.c_str());
    if (dir == nullptr) {
        return errno == ENOENT;
    }
    bool emptied = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string child = host + "/" + name;
        struct stat info {};
        if (lstat(child.c_str(), &info) != 0) {
            emptied = false;
        } else if (S_ISDIR(info.st_mode)) {
            emptied = empty_folder(child) && rmdir(child.c_str()) == 0 && emptied;
        } else {
            emptied = unlink(child.c_str()) == 0 && emptied;
        }
    }
    closedir(dir);
    return emptied;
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
        return FR_DENIED;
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

/* Files */

FRESULT open_file(StorageData* storage, const char* path, FS_AccessMode access, FS_OpenMode mode, CardFile* out) {
    CardVolume* volume = volume_of(storage);
    CardPath target;
    FRESULT result = resolve(storage, path, &target);
    if (result != FR_OK) {
        return result;
    }
    if (target.is_root) {
        return FR_INVALID_NAME;
    }
    if (target.is_link) {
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
    int flags = O_CLOEXEC | O_NOFOLLOW;
    flags |= access == FSAM_READ ? O_RDONLY : access == FSAM_WRITE ? O_WRONLY : O_RDWR;
    if (!target.exists) {
        flags |= O_CREAT | O_EXCL;
    }
    const int fd = open(target.host.c_str(), flags, 0644);
    if (fd < 0) {
        return errno_result(errno);
    }
    struct stat info {};
    fstat(fd, &info);
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (target.exists && mode == FSOM_CREATE_ALWAYS && size > 0) {
        if (ftruncate(fd, 0) != 0) {
            close(fd);
            return FR_DISK_ERR;
        }
        account(volume, size, 0);
        size = 0;
    }
    out->fd = fd;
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
    // A full partition takes what still fits and reports the rest as not written, with success:
    // callers see the short count.
    const uint64_t limit = size_limit(volume, data->size);
    const uint64_t room = limit > data->position ? limit - data->position : 0;
    const uint32_t allowed = static_cast<uint32_t>(std::min<uint64_t>(bytes_to_write, room));
    const auto* bytes = static_cast<const uint8_t*>(buff);
    uint32_t done = 0;
    FRESULT result = FR_OK;
    while (done < allowed) {
        const ssize_t count = pwrite(data->fd, bytes + done, allowed - done, static_cast<off_t>(data->position));
        if (count <= 0) {
            result = count < 0 && errno == ENOSPC ? FR_OK : FR_DISK_ERR;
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
    uint64_t target = from_start ? offset : data->position + offset;
    if (target > data->size) {
        if (data->access & FSAM_WRITE) {
            // As on the card, seeking past the end of a writable file allocates up to there, as
            // far as there is room.
            target = std::min(target, size_limit(volume, data->size));
            if (target > data->size && !resize(volume, data, target)) {
                return set_result(file, FR_DISK_ERR);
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
    CardFile* data = card_file(storage, file);
    if (data == nullptr) {
        return set_result(file, FR_INVALID_OBJECT);
    }
    if (!(data->access & FSAM_WRITE)) {
        return set_result(file, FR_DENIED);
    }
    if (data->position < data->size && !resize(volume_of(storage), data, data->position)) {
        return set_result(file, FR_DISK_ERR);
    }
    return set_result(file, FR_OK);
}

uint64_t file_size(StorageData* storage, File* file) {
    CardFile* data = card_file(storage, file);
    set_result(file, data == nullptr ? FR_INVALID_OBJECT : FR_OK);
    return data == nullptr ? 0 : data->size;
}

bool file_sync(StorageData* storage, File* file) {
    CardFile* data = card_file(storage, file);
    if (data == nullptr) {
        return set_result(file, FR_INVALID_OBJECT);
    }
    if ((data->access & FSAM_WRITE) && fdatasync(data->fd) != 0) {
        return set_result(file, FR_DISK_ERR);
    }
    return set_result(file, FR_OK);
}

bool file_eof(StorageData* storage, File* file) {
    CardFile* data = card_file(storage, file);
    set_result(file, data == nullptr ? FR_INVALID_OBJECT : FR_OK);
    return data != nullptr && data->position == data->size;
}

/* Directories */

bool fill_info(const std::string& host, FileInfo* fileinfo) {
    struct stat info {};
    if (lstat(host.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
        return false;
    }
    if (fileinfo != nullptr) {
        fileinfo->flags = S_ISDIR(info.st_mode) ? FSF_DIRECTORY : 0;
        fileinfo->size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
    }
    return true;
}

bool dir_open(StorageData* storage, File* file, const char* path) {
    CardPath target;
    FRESULT result = resolve(storage, path, &target);
    if (result == FR_OK && (!target.exists || !target.is_dir)) {
        result = FR_NO_PATH;
    }
    DIR* dir = result == FR_OK ? opendir(target.host.c_str()) : nullptr;
    if (result == FR_OK && dir == nullptr) {
        result = errno_result(errno);
    }
    if (result != FR_OK) {
        return set_result(file, result);
    }
    storage_set_storage_file_data(file, new CardDir{dir, target.host}, storage);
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
    while (const dirent* entry = readdir(data->dir)) {
        // Links and names the card could not hold are not part of the card.
        if (!card_name_valid(entry->d_name) || !fill_info(data->host + "/" + entry->d_name, fileinfo)) {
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
    rewinddir(data->dir);
    return set_result(file, FR_OK);
}

/* Common */

FS_Error common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    CardPath target;
    FRESULT result = resolve(storage, path, &target);
    if (result == FR_OK) {
        result = !target.exists ? FR_NO_FILE : target.is_link ? FR_DENIED : FR_OK;
    }
    if (result == FR_OK && !fill_info(target.host, fileinfo)) {
        result = FR_NO_FILE;
    }
    return storage_ext_parse_error(result);
}

FS_Error common_remove(StorageData* storage, const char* path) {
    CardVolume* volume = volume_of(storage);
    CardPath target;
    FRESULT result = resolve(storage, path, &target);
    if (result == FR_OK) {
        result = target.is_root ? FR_INVALID_NAME : !target.exists ? FR_NO_FILE : FR_OK;
    }
    if (result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    struct stat info {};
    lstat(target.host.c_str(), &info);
    if (target.is_dir) {
        if (rmdir(target.host.c_str()) != 0) {
            return storage_ext_parse_error(errno_result(errno));
        }
        volume->used_clusters -= std::min<uint64_t>(volume->used_clusters, 1);
    } else {
        if (unlink(target.host.c_str()) != 0) {
            return storage_ext_parse_error(errno_result(errno));
        }
        if (!target.is_link) {
            account(volume, static_cast<uint64_t>(info.st_size), 0);
        }
    }
    return FSE_OK;
}

FS_Error common_mkdir(StorageData* storage, const char* path) {
    CardVolume* volume = volume_of(storage);
    CardPath target;
    FRESULT result = resolve(storage, path, &target);
    if (result == FR_OK) {
        result = target.is_root ? FR_INVALID_NAME : target.exists ? FR_EXIST : free_clusters(volume) == 0 ? FR_DENIED : FR_OK;
    }
    if (result == FR_OK && mkdir(target.host.c_str(), 0755) != 0) {
        result = errno_result(errno);
    }
    if (result == FR_OK) {
        volume->used_clusters++;
    }
    return storage_ext_parse_error(result);
}

FS_Error common_fs_info(StorageData* storage, const char* /*fs_path*/, uint64_t* total_space, uint64_t* free_space) {
    const CardVolume* volume = volume_of(storage);
    if (total_space != nullptr) {
        *total_space = volume->total_clusters * volume->cluster_bytes;
    }
    if (free_space != nullptr) {
        *free_space = free_clusters(volume) * volume->cluster_bytes;
    }
    return FSE_OK;
}

bool common_equivalent_path(const char* path1, const char* path2) {
    return strcasecmp(path1, path2) == 0;
}

FS_Error common_rename(StorageData* storage, const char* old_path, const char* new_path) {
    CardVolume* volume = volume_of(storage);
    CardPath source;
    CardPath target;
    FRESULT result = resolve(storage, old_path, &source);
    if (result == FR_OK) {
        result = resolve(storage, new_path, &target);
    }
    if (result == FR_OK) {
        result = !source.exists ? FR_NO_FILE
                 : (source.is_dir || source.is_link || source.is_root || target.is_root || target.is_dir ||
                       target.is_link)
                     ? FR_DENIED
                     : FR_OK;
    }
    if (result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    if (source.host == target.host) {
        return FSE_OK;
    }
    struct stat replaced {};
    const bool replaces = target.exists && lstat(target.host.c_str(), &replaced) == 0;
    if (::rename(source.host.c_str(), target.host.c_str()) != 0) {
        return storage_ext_parse_error(errno_result(errno));
    }
    if (replaces) {
        account(volume, static_cast<uint64_t>(replaced.st_size), 0);
    }
    return FSE_OK;
}

/* Storage */

FRESULT card_ready(const CardVolume* volume) {
    return (disk_status(volume->lun) & STA_NOINIT) != 0 || card_dir_path().empty() ? FR_NOT_READY : FR_OK;
}

FRESULT mount_volume(StorageData* storage) {
    CardVolume* volume = volume_of(storage);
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
    const std::string root = partition_root(volume);
    mkdir(card_dir_path().c_str(), 0755);
    mkdir(root.c_str(), 0755);
    struct stat info {};
    if (lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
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
    volume->used_clusters = used_below(volume, root);
    return FR_OK;
}

FS_Error storage_mount(StorageData* storage) {
    const FRESULT result = mount_volume(storage);
    if (result == FR_OK) {
        storage->status = StorageStatusOK;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_unmount(StorageData* storage) {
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
    CardPartitionMeta& partition = meta->partitions[volume->lun];
    uint64_t cluster_bytes = 0;
    geometry_for(partition.sectors, &cluster_bytes, &partition.fs_type);
    partition.label.clear();
    const std::string root = partition_root(volume);
    mkdir(root.c_str(), 0755);
    if (!empty_folder(root) || !card_meta_store(card_dir_path(), *meta)) {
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
    const CardVolume* volume = volume_of(storage);
    *info = SDInfo{};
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
        const std::string root = partition_root(volume);
        mkdir(root.c_str(), 0755);
        if (!empty_folder(root)) {
            VEXO_LOG_E(TAG, "f_mkfs \"%s/\" failed: %d", volume->prefix, FR_DISK_ERR);
            return storage_ext_parse_error(FR_DISK_ERR);
        }
        // The new geometry applies from the next mount; what is gone is free already.
        volume->used_clusters = 0;
    }
    return FSE_OK;
}
