#pragma once

// Inside the storage service: the handle, the service object, the request messages and the
// table of the file-system back end. Shared by the module's files and its tests only.

#include "storage.h"

#include <core/api_lock.h>
#include <core/event_flag.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

struct File {
    // Identity of the open object inside the service; 0 while no register entry holds it.
    uint32_t file_id;
    uint8_t type; // FileType
    FS_Error error_id;
    int32_t internal_error_id;
    Storage* storage;
    // The handle's requests wait on this one flag, so a transfer of many chunks allocates none.
    VexoApiLock lock;
};

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

const char* storage_data_status_text(StorageStatus status);

struct StorageData;

// The back end's operations. Handle operations set the File's error_id and internal_error_id and
// report success as error_id == FSE_OK; the others return the mapped error. Paths are back-end
// paths ("1:/a/b"), except for equivalent_path.
struct FS_File_Api {
    bool (*const open)(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
        FS_OpenMode open_mode);
    bool (*const close)(StorageData* storage, File* file);
    uint32_t (*const read)(StorageData* storage, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*const write)(StorageData* storage, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*const seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(StorageData* storage, File* file);
    bool (*const truncate)(StorageData* storage, File* file);
    uint64_t (*const size)(StorageData* storage, File* file);
    bool (*const sync)(StorageData* storage, File* file);
    bool (*const eof)(StorageData* storage, File* file);
};

struct FS_Dir_Api {
    bool (*const open)(StorageData* storage, File* file, const char* path);
    bool (*const close)(StorageData* storage, File* file);
    bool (*const read)(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(StorageData* storage, File* file);
};

struct FS_Common_Api {
    FS_Error (*const stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(StorageData* storage, const char* path);
    FS_Error (*const mkdir)(StorageData* storage, const char* path);
    FS_Error (*const fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
    // Renames a file within the partition, replacing an existing target file.
    FS_Error (*const rename)(StorageData* storage, const char* old_path, const char* new_path);
    // The one spelling of a service path that all spellings of the same entry fold to under the
    // back end's rules (partition prefix included); false for a name the card cannot hold.
    bool (*const canonical_path)(const char* path, std::string* out);
};

struct FS_Storage_Api {
    FS_Error (*const mount)(StorageData* storage);
    FS_Error (*const unmount)(StorageData* storage);
    FS_Error (*const format)(StorageData* storage);
    FS_Error (*const info)(StorageData* storage, SDInfo* info);
    const char* (*const prefix)(StorageData* storage);
};

struct FS_Api {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
};

// One entry of a partition's register of open files and directories.
struct StorageFile {
    File* file;
    void* file_data;
    // The path's canonical spelling (the back end's canonical_path): one key for every
    // spelling of the same entry.
    std::string path;
    // 0 for an open directory.
    uint8_t access_mode;
    StorageFile* next;
};

struct StorageDataApi {
    void (*tick)(StorageData* storage);
};

struct StorageData {
    const FS_Api* fs_api;
    StorageDataApi api;
    void* data;
    StorageStatus status;
    StorageFile* files;
    uint32_t timestamp;
    bool read_only;
};

struct Storage {
    VexoMessageQueue* message_queue;
    VexoEventFlag* shutdown_gate;
    StorageData storage[ST_MAX];
    VexoPubSub* pubsub;
    std::string path_aliased;
    std::string path_storage;
    // Source of file_id values; never 0.
    uint32_t next_file_id;
    VexoPubSub* power_pubsub;
    VexoPubSubSubscription* power_subscription;
    // Shutdown and revive come from any thread and may repeat: a shutdown while shut down must
    // not queue a request the closed gate would hold for ever, and a revive while serving does
    // nothing. The lock orders the two; a shutdown holds it until the service has answered.
    VexoMutex* shutdown_mutex;
    bool shut_down = false;
};

// Bit of shutdown_gate: set while the service serves.
constexpr uint32_t kStorageGateServing = 1u << 0;
// Bit of a request's lock: the service has answered.
constexpr uint32_t kStorageLockDone = 1u << 0;
constexpr uint32_t kStorageQueueLength = 8;
// How long a replace waits for the target (or the source) to be closed elsewhere before it gives
// up: a settings save waits for a reader as a create-always open would, but a thread that holds
// the file itself must not wait for ever.
constexpr uint32_t kStorageReplaceWaitMs = 3000;

// A request is served in microseconds, while a thread that went to sleep may wait far longer for
// a processor on a busy host before it runs again. So both ends of a request look for what they
// wait for during this long before they sleep on it: the client for its answer, the service for
// the next request of a transfer that is under way.
constexpr std::chrono::microseconds kStorageSpin{50};

// True as soon as `ready()` holds, false when kStorageSpin has passed without it.
template <typename Ready>
bool storage_spin_until(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + kStorageSpin;
    do {
        for (int i = 0; i < 64; i++) {
            if (ready()) {
                return true;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandCommonShutdown = 28,
    StorageCommandCommonReplace = 29,
} StorageCommand;

struct SADataFOpen {
    File* file;
    const char* path;
    uint8_t access_mode;
    uint8_t open_mode;
    VexoThreadId thread_id;
};
struct SADataFRead {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
};
struct SADataFWrite {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
};
struct SADataFSeek {
    File* file;
    uint32_t offset;
    bool from_start;
};
struct SADataDOpen {
    File* file;
    const char* path;
    VexoThreadId thread_id;
};
struct SADataDRead {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
};
struct SADataCTimestamp {
    const char* path;
    uint32_t* timestamp;
    VexoThreadId thread_id;
};
struct SADataCStat {
    const char* path;
    FileInfo* fileinfo;
    VexoThreadId thread_id;
};
struct SADataCFSInfo {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    VexoThreadId thread_id;
};
struct SADataCResolvePath {
    VexoString* path;
    VexoThreadId thread_id;
};
struct SADataCEquivPath {
    const char* path1;
    const char* path2;
    bool check_subdir;
    VexoThreadId thread_id;
};
struct SADataCReplace {
    const char* old_path;
    const char* new_path;
    VexoThreadId thread_id;
};
struct SADataFile {
    File* file;
};
struct SADataPath {
    const char* path;
    VexoThreadId thread_id;
};
struct SAInfo {
    const char* path;
    SDInfo* info;
    VexoThreadId thread_id;
};
struct SAReadOnly {
    bool readonly;
};

union SAData {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataCReplace creplace;
    SADataFile file;
    SADataPath path;
    SAInfo sdinfo;
    SAReadOnly readonly;
};

union SAReturn {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
};

// Where a request's client stands while it waits for the answer. A client still spinning is
// answered through this word alone, which spares both threads the kernel's locks; one that went
// to sleep is woken through the request's lock.
enum StorageAnswer : uint32_t {
    StorageAnswerPending,
    StorageAnswerAsleep,
    StorageAnswerDone,
};

struct StorageMessage {
    VexoApiLock lock;
    uint8_t command; // StorageCommand
    SAData* data;
    SAReturn* return_data;
    // Null: the answer always comes through `lock`.
    std::atomic<uint32_t>* answer;
};

// The service object with its queue, gate, channel and both partitions attached to the back end;
// nothing mounted yet.
Storage* storage_app_alloc();
// Brings the card up and mounts the partitions as start-up does.
void storage_app_start(Storage* storage);
void storage_process_message(Storage* app, StorageMessage* message);
// One turn of the service loop: waits while the service is shut down, then up to `timeout` for a
// request, and serves it. False when none came.
bool storage_serve_one(Storage* app, VexoWait timeout);
// Ends a service object that no thread serves any more (the system's service never ends; tests
// make one per case). Open objects must have been closed.
void storage_app_free(Storage* app);

// The card back end: attaches it to a partition for logical unit `lun` (0: "0:", 1: "1:").
void storage_ext_init(StorageData* storage, uint8_t lun);
// Partitions the whole card anew and empties both partitions' folders.
void storage_ext_deinit(StorageData* storage);
FS_Error storage_ext_make_partitions(StorageData* backup, StorageData* external);

// Open-object bookkeeping shared by the service and the back end.
StorageFile* storage_get_file(const File* file, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);

// Ends the bridge of storage_posix.h so that a test program can set it up again over a new
// service. No descriptor may be open.
void storage_posix_api_deinit();

// Unix time in seconds of the real-time clock, for change stamps.
uint32_t storage_clock_now();
