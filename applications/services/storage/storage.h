#pragma once

/*
 * Storage: the client interface of the storage service, through which every component reads and
 * writes files on the card.
 *
 * The card has two partitions: "/bkp" (read-only once the system has started) and "/ext". Paths
 * are absolute, use '/' only and begin with "/ext", "/bkp", "/data" or "/assets"; "/data/..." and
 * "/assets/..." are resolved to the calling thread's application folder below
 * "/ext/apps_data/<appid>" and "/ext/apps_assets/<appid>". A path with a "." or ".." component is
 * refused with FSE_INVALID_NAME. Names follow the card's rules: letter case is ignored when names
 * are looked up, and characters the card forbids (" * : < > ? \ | and control characters) are
 * FSE_INVALID_NAME.
 *
 * Every function here except the handle accessors sends one request to the service thread
 * "StorageSrv" and blocks the caller until the service has answered (the chunked read and write
 * send as many as the size needs). Opening a path that another handle holds in a conflicting mode
 * (many readers or one writer; an open directory excludes every other open of its path) waits,
 * without a time limit, until that handle is closed. While the service is shut down (the power
 * service's Shutdown event, storage_common_shutdown) every call waits until it is revived.
 *
 * What it does not do: no rename across partitions, no relative paths, no timeouts. Copy, rename,
 * merge, migrate and recursive removal are built on top of these primitives elsewhere.
 *
 * Threads: any thread, never an interrupt. A File is used by one thread at a time; a thread must
 * not open a path it already holds open in a conflicting mode (it would wait for itself). NULL
 * handles and NULL required pointers stop the system.
 *
 * The client obtains the Storage handle with vexo_record_open(RECORD_STORAGE) and closes the
 * record when done.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/pubsub.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Record under which the service publishes its Storage. */
#define RECORD_STORAGE "storage"

/** Stack size the service's table row gives "StorageSrv". */
#define STORAGE_SERVICE_STACK_SIZE 8192

typedef struct Storage Storage;

/** An open file or directory, or a closed handle ready to open one. */
typedef struct File File;

/** Result of a storage operation. Values are stable: they travel in requests and logs. */
typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

/** How an open file may be used. */
typedef enum {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

/** What an open does with a file that exists or not; one value per open. */
typedef enum {
    /** Fail with FSE_NOT_EXIST when missing. */
    FSOM_OPEN_EXISTING = 1,
    /** Create when missing. */
    FSOM_OPEN_ALWAYS = 2,
    /** Create when missing; position at the end. */
    FSOM_OPEN_APPEND = 4,
    /** Fail with FSE_EXIST when present. */
    FSOM_CREATE_NEW = 8,
    /** Create, or truncate to 0 bytes when present. */
    FSOM_CREATE_ALWAYS = 16,
} FS_OpenMode;

/** Bit of FileInfo.flags: the entry is a directory. */
#define FSF_DIRECTORY (1u << 0)

/** A directory entry or the result of a stat. */
typedef struct {
    uint8_t flags;
    /** Bytes; 0 for directories. */
    uint64_t size;
} FileInfo;

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

/** The card and one of its partitions, as storage_sd_info reports them. */
typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    /** Sectors per cluster. */
    uint16_t cluster_size;
    /** Always 512. */
    uint16_t sector_size;
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

/** Message of the channel that storage_get_pubsub returns. Only FileClose and DirClose are
 * published. */
typedef struct {
    StorageEventType type;
} StorageEvent;

/* ---------------------------------------------------------------------------------------------
 * Handles. Allocation and the accessors never talk to the service (free closes an open handle).
 */

/** A new closed handle for `storage`; the caller owns it and frees it with storage_file_free. */
File* storage_file_alloc(Storage* storage);
/** Closes the handle when it is open (as a directory or a file, as it was opened), then frees
 * it. Blocks while the close is served. */
void storage_file_free(File* file);
/** True after an open, even a failed one, until the close. */
bool storage_file_is_open(File* file);
/** True when the handle was opened as a directory. */
bool storage_file_is_dir(File* file);
/** Result of the last operation on the handle. */
FS_Error storage_file_get_error(File* file);
/** Text of storage_file_get_error; static, never freed. */
const char* storage_file_get_error_desc(File* file);
/** Why the last write came back short: the handle's error, or "partition full" when the write
 * stopped for want of room (which leaves the error FSE_OK). */
const char* storage_file_get_write_error_desc(File* file);
/** Text of an error ("OK", "access denied", ...); "unknown error" for values outside FS_Error.
 * Static, never freed. */
const char* storage_error_get_desc(FS_Error error_id);
/** True when FileInfo describes a directory. */
bool file_info_is_dir(const FileInfo* file_info);
/** Name of a file-system type: "FAT12", "FAT16", "FAT32", "EXFAT", else "UNKNOWN". Static. */
const char* sd_api_get_fs_type_text(SDFsType fs_type);
/** The service's channel of StorageEvent. Subscribers run on the service thread with the
 * channel locked: they may only set flags or post messages, never call storage. */
VexoPubSub* storage_get_pubsub(Storage* storage);

/* ---------------------------------------------------------------------------------------------
 * Files. The handle's error (storage_file_get_error) tells the reason of a false or short
 * result.
 */

/** Opens `path` as a file. Waits while the path is open elsewhere in a conflicting mode, then
 * opens it. A failed open still leaves the handle open: close or free it. */
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
/** Closes the file or directory; the service announces the close to waiting openers. */
bool storage_file_close(File* file);
/** Reads up to `bytes_to_read` bytes into `buff`; returns how many. Fewer at the end of the file
 * with FSE_OK, or on an error. 0 bytes asked returns 0 without a request. Large sizes are sent in
 * chunks of at most 65535 bytes. */
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
/** Writes `bytes_to_write` bytes; returns how many were written. A short count means the
 * partition is full or an error (see the handle's error); exactly that many bytes are in the
 * file. Chunked as storage_file_read. */
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
/** Moves to `offset` from the start, or `offset` forward from the current position when
 * `from_start` is false. Past the end, a file open for writing grows to the new position (as far
 * as the partition has room; the position stops there), a file open for reading only stops at
 * its end. */
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
/** Current position in bytes. */
uint64_t storage_file_tell(File* file);
/** Cuts the file at the current position. */
bool storage_file_truncate(File* file);
/** Size in bytes. */
uint64_t storage_file_size(File* file);
/** Writes what the handle has buffered through to the card. */
bool storage_file_sync(File* file);
/** True when the position equals the size. */
bool storage_file_eof(File* file);

/* ---------------------------------------------------------------------------------------------
 * Directories.
 */

/** Opens `path` as a directory; waits like storage_file_open. */
bool storage_dir_open(File* file, const char* path);
/** Closes a directory opened with storage_dir_open. */
bool storage_dir_close(File* file);
/** Next entry: `fileinfo` (may be NULL) and the name into `name` (may be NULL), truncated to
 * `name_length` bytes including the terminator. "." and ".." are never returned. False at the
 * end (FSE_NOT_EXIST) or on an error. */
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
/** Starts the listing again from the first entry. */
bool storage_dir_rewind(File* file);

/* ---------------------------------------------------------------------------------------------
 * Paths. Each is one request; "/data" and "/assets" are resolved for the calling thread.
 */

/** FSE_OK and the entry's information (`fileinfo` may be NULL); FSE_NOT_EXIST when missing. */
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
/** Removes a file or an empty directory. FSE_ALREADY_OPEN while the path is open,
 * FSE_DENIED on the read-only partition or for a directory that is not empty. */
FS_Error storage_common_remove(Storage* storage, const char* path);
/** Creates one directory level; FSE_EXIST when the name is taken. */
FS_Error storage_common_mkdir(Storage* storage, const char* path);
/** Unix time in seconds of the last change on the path's partition. */
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
/** Total and free bytes of the path's partition and whether it is read-only; each out pointer
 * may be NULL. */
FS_Error storage_common_fs_info(
    Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space, bool* read_only);
/** Renames the file `old_path` to `new_path` on the same partition, replacing `new_path` when it
 * exists, in one step: a reader sees the old or the new content, never a mix. FSE_ALREADY_OPEN
 * when either path is open, FSE_DENIED on the read-only partition, FSE_INVALID_NAME across
 * partitions, FSE_NOT_EXIST for a missing source, FSE_DENIED when either is a directory. */
FS_Error storage_common_replace(Storage* storage, const char* old_path, const char* new_path);
/** True when the paths name the same entry (trailing '/' and letter case ignored). */
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
/** True when `child` is `parent` or lies below it. */
bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child);
/** Rewrites "/data..." and "/assets..." in `path` in place for the calling thread and creates its
 * application data folder when missing. Other paths stay as they are. */
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VexoString* path);
/** True when stat succeeds. */
bool storage_common_exists(Storage* storage, const char* path);
/** True when `path` exists and is not a directory. */
bool storage_file_exists(Storage* storage, const char* path);
/** True when `path` exists and is a directory. */
bool storage_dir_exists(Storage* storage, const char* path);

/* ---------------------------------------------------------------------------------------------
 * Card and service.
 */

/** Empties the partition of `path` and gives it a fresh file system labelled "Korvane SD". */
FS_Error storage_sd_format(Storage* storage, const char* path);
/** Partitions the whole card anew (path "/"): 256 MiB backup partition, the rest external, both
 * empty. Used after the next start. FSE_DENIED while the backup partition is read-only. */
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
/** File system and card identity of the path's partition. */
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
/** FSE_OK when the path's partition is ready. */
FS_Error storage_sd_status(Storage* storage, const char* path);
/** Sets or clears the read-only flag of "/bkp". */
void storage_backup_set_readonly(Storage* storage, bool readonly);
/** Syncs every file open for writing and stops serving; returns once that is done. Later calls
 * from any thread wait until storage_common_revive. */
void storage_common_shutdown(Storage* storage);
/** Lets the service serve again; queued requests are served in order. Never blocks. */
void storage_common_revive(Storage* storage);

/* ---------------------------------------------------------------------------------------------
 * Simple helpers built on the calls above, on the caller's thread.
 */

/** True when `path` was removed or did not exist. */
bool storage_simply_remove(Storage* storage, const char* path);
/** True when the directory was created or already exists. */
bool storage_simply_mkdir(Storage* storage, const char* path);
/** Zero-fills `buf_sz` bytes of `buffer` and reads at most `buf_sz - 1` bytes of the file into
 * it, so the text is always terminated; returns the count, 0 when the file cannot be opened.
 * `buf_sz` must be at least 1. */
size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t buf_sz);
/** Creates or truncates `path` and writes `length` bytes; true only when every byte was
 * written. */
bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer, size_t length);

/** Thread entry of the service "StorageSrv" (services table). Never returns. */
int32_t storage_srv(void* context);

#ifdef __cplusplus
}
#endif
