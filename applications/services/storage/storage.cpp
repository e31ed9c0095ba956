// The client side: every primitive builds one request, posts it to the service's queue and waits
// for the answer: spinning for a moment, then asleep on an event flag of its own.

#include "storage.h"
#include "storage_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <algorithm>
#include <cstring>

// Turns storage calls into messages for one service thread and blocks the caller until they are
// answered. A call fills an SAData, and send_with queues it with pointers to a result and an
// answer word on the caller's stack. Calls on a handle go through send_on and borrow the handle's
// event flag; calls on a path go through send, which makes a flag for that one request. Opens and
// replaces run inside retry_on_close, which listens on the service's pubsub and tries again after
// a close. Shutdown and revive share a mutex and state kept in Storage.
#define TAG "StorageApi"

namespace {

// Requests carry and return byte counts as uint16_t, so 65535 is the most one can move; a larger
// limit would be cut by the cast in transfer_chunks.
constexpr size_t kMaxChunk = 65535;
constexpr uint32_t kCloseSeen = 1u << 0;

// The service answers through pointers into this stack frame, so the function must not return
// before the answer is there. `lock` must not serve two requests at once, or one answer could wake
// the other's waiter.
SAReturn send_with(Storage* storage, VexoApiLock lock, StorageCommand command, SAData* data) {
    vexo_check(storage != nullptr);
    SAReturn result{};
    std::atomic<uint32_t> answer{StorageAnswerPending};
    StorageMessage message{lock, static_cast<uint8_t>(command), data, &result, &answer};
    vexo_check(vexo_message_queue_put(storage->message_queue, &message, VexoWaitForever) == VexoStatusOk);
    if (!storage_spin_until([&answer] { return answer.load(std::memory_order_acquire) == StorageAnswerDone; })) {
        uint32_t expected = StorageAnswerPending;
        // Either this swap or the service's answer comes first. If the swap succeeds, the service
        // finds Asleep and has to raise the flag; if it fails, the answer came after the spin gave
        // up, and waiting could block forever. The strong form matters: a spurious failure would
        // return while the service may still write to this frame.
        if (answer.compare_exchange_strong(expected, StorageAnswerAsleep, std::memory_order_acq_rel)) {
            // Waiting takes the answer's bit away again, so the flag is ready for the next request.
            vexo_event_flag_wait(lock, kStorageLockDone, VexoFlagWaitAny, VexoWaitForever);
        }
    }
    return result;
}

// For requests without a handle. The flag lives for one request and can be freed here because
// send_with returns only after the answer.
SAReturn send(Storage* storage, StorageCommand command, SAData* data) {
    VexoApiLock lock = vexo_event_flag_alloc();
    const SAReturn result = send_with(storage, lock, command, data);
    vexo_event_flag_free(lock);
    return result;
}

// A handle's requests reuse the handle's flag.
SAReturn send_on(File* file, StorageCommand command, SAData* data) {
    return send_with(file->storage, file->lock, command, data);
}

SAReturn send_file(File* file, StorageCommand command) {
    SAData data{};
    data.file.file = file;
    return send_on(file, command, &data);
}

FS_Error send_path(Storage* storage, StorageCommand command, const char* path) {
    vexo_check(path != nullptr);
    SAData data{};
    // The thread id goes along because the service runs on its own thread, yet has to resolve
    // "/data" and "/assets" for the caller's application.
    data.path = {path, vexo_thread_get_current_id()};
    return send(storage, command, &data).error_value;
}

// Runs on the service thread with the channel locked, so it may only set the flag; a storage call
// from here would wait for the very thread it runs on. The event names no path, so a waiter also
// wakes for closes of unrelated files and simply tries again.
void on_close_event(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        vexo_event_flag_set(static_cast<VexoEventFlag*>(context), kCloseSeen);
    }
}

// Runs `attempt` and, while it reports the path held elsewhere, waits for any close and tries
// again, for at most `wait_ms` in all (VexoWaitForever: without a limit). Returns whether the
// last attempt got through.
template <typename Attempt>
bool retry_on_close(Storage* storage, uint32_t wait_ms, Attempt attempt) {
    VexoEventFlag* closed = vexo_event_flag_alloc();
    // Must come before the first attempt: a close between a refusal and a later subscription would
    // go unseen, and an unlimited wait might never end.
    VexoPubSubSubscription* subscription = vexo_pubsub_subscribe(storage->pubsub, on_close_event, closed);
    const uint32_t start = vexo_get_tick();
    bool through = false;
    while (true) {
        bool held = false;
        through = attempt(&held);
        if (through || !held) {
            break;
        }
        uint32_t timeout = VexoWaitForever;
        if (wait_ms != VexoWaitForever) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 it gives 32. The limit covers all rounds together: with `wait_ms` 1000 and 400
            // spent, the next wait lasts at most 600.
            const uint32_t spent = vexo_get_tick() - start;
            // The wait's result is not looked at: after a timeout the loop makes one more attempt
            // and, if the path is still held, leaves here. A limit of 0 gives exactly one attempt.
            if (spent >= wait_ms) {
                break;
            }
            timeout = wait_ms - spent;
        }
        // A close between the attempt and this wait has set the flag already: nothing is missed.
        vexo_event_flag_wait(closed, kCloseSeen, VexoFlagWaitAny, timeout);
    }
    // Unsubscribe first: on_close_event sets `closed`, so the flag must outlive the subscription.
    vexo_pubsub_unsubscribe(storage->pubsub, subscription);
    vexo_event_flag_free(closed);
    return through;
}

// Sends an open and, while the path is held elsewhere, waits for any close and tries again.
bool open_waiting(File* file, StorageCommand command, SAData* data) {
    return retry_on_close(file->storage, VexoWaitForever, [&](bool* held) {
        const bool opened = send_on(file, command, data).bool_value;
        *held = !opened && file->error_id == FSE_ALREADY_OPEN;
        return opened;
    });
}

// One request per chunk of at most 65535 bytes, until all is done, a chunk comes back short or
// the handle reports an error.
size_t transfer_chunks(File* file, StorageCommand command, uint8_t* buff, size_t size) {
    size_t total = 0;
    while (total < size) {
        // A size of 150000 goes out as chunks of 65535, 65535 and 18930.
        const auto chunk = static_cast<uint16_t>(std::min(size - total, kMaxChunk));
        SAData data{};
        if (command == StorageCommandFileRead) {
            data.fread = {file, buff + total, chunk};
        } else {
            data.fwrite = {file, buff + total, chunk};
        }
        const uint16_t count = send_on(file, command, &data).uint16_value;
        total += count;
        // The end of a file or a full partition gives a short count without an error. Reading
        // 100000 bytes from a 65535-byte file gives a full first chunk, then 0 of 34465, and the
        // total stays 65535.
        if (file->error_id != FSE_OK || count < chunk) {
            break;
        }
    }
    return total;
}

// Indexed by FS_Error value, so the order must follow the enum from FSE_OK at 0 to
// FSE_ALREADY_OPEN at 9; a new error needs its text at the matching position.
const char* const kErrorTexts[] = {
    "OK",
    "filesystem not ready",
    "file/dir already exist",
    "file/dir not exist",
    "invalid parameter",
    "access denied",
    "invalid name/path",
    "internal error",
    "function not implemented",
    "file is already open",
};

} // namespace

extern "C" {

File* storage_file_alloc(Storage* storage) {
    vexo_check(storage != nullptr);
    // The handle owns its event flag, made once and reused by its requests, which is one reason
    // only one thread may use a handle at a time.
    auto* file = new File{0, FileTypeClosed, FSE_OK, 0, storage, vexo_event_flag_alloc()};
    VEXO_LOG_T(TAG, "File/Dir %p alloc", static_cast<void*>(file));
    return file;
}

void storage_file_free(File* file) {
    vexo_check(file != nullptr);
    // The close request waits on the handle's flag, so it has to come before the flag is freed. A
    // handle whose open failed still counts as open and is closed here too.
    if (storage_file_is_open(file)) {
        if (storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    VEXO_LOG_T(TAG, "File/Dir %p free", static_cast<void*>(file));
    vexo_event_flag_free(file->lock);
    delete file;
}

bool storage_file_is_open(File* file) {
    vexo_check(file != nullptr);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    vexo_check(file != nullptr);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    vexo_check(file != nullptr);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return storage_error_get_desc(storage_file_get_error(file));
}

const char* storage_file_get_write_error_desc(File* file) {
    const FS_Error error = storage_file_get_error(file);
    // A full partition cuts a write short but leaves FSE_OK, so OK is read as "full" here. The
    // text only makes sense after a short write.
    return error == FSE_OK ? "partition full" : storage_error_get_desc(error);
}

const char* storage_error_get_desc(FS_Error error_id) {
    // A negative value becomes huge as size_t, so one comparison covers both ends: 9 gives "file
    // is already open", 10 gives "unknown error".
    const auto index = static_cast<size_t>(error_id);
    return index < std::size(kErrorTexts) ? kErrorTexts[index] : "unknown error";
}

bool file_info_is_dir(const FileInfo* file_info) {
    vexo_check(file_info != nullptr);
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

const char* sd_api_get_fs_type_text(SDFsType fs_type) {
    switch (fs_type) {
    case FST_FAT12:
        return "FAT12";
    case FST_FAT16:
        return "FAT16";
    case FST_FAT32:
        return "FAT32";
    case FST_EXFAT:
        return "EXFAT";
    default:
        return "UNKNOWN";
    }
}

VexoPubSub* storage_get_pubsub(Storage* storage) {
    vexo_check(storage != nullptr);
    return storage->pubsub;
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    vexo_check(file != nullptr && path != nullptr);
    // Set before the request and not reset here on failure, so that storage_file_free still sends
    // a close after a failed open.
    file->type = FileTypeOpenFile;
    SAData data{};
    data.fopen = {file, path, static_cast<uint8_t>(access_mode), static_cast<uint8_t>(open_mode),
        vexo_thread_get_current_id()};
    const bool opened = open_waiting(file, StorageCommandFileOpen, &data);
    VEXO_LOG_T(TAG, "File %p - %p open (%s)", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t{file->file_id}), path);
    return opened;
}

bool storage_file_close(File* file) {
    vexo_check(file != nullptr);
    const bool closed = send_file(file, StorageCommandFileClose).bool_value;
    VEXO_LOG_T(TAG, "File %p - %p closed", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t{file->file_id}));
    return closed;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    // A null buffer is allowed for 0 bytes, because then no request is sent; the handle's error
    // keeps its earlier value.
    vexo_check(file != nullptr && (buff != nullptr || bytes_to_read == 0));
    return transfer_chunks(file, StorageCommandFileRead, static_cast<uint8_t*>(buff), bytes_to_read);
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    vexo_check(file != nullptr && (buff != nullptr || bytes_to_write == 0));
    // The service only reads from a write's buffer.
    return transfer_chunks(file, StorageCommandFileWrite, static_cast<uint8_t*>(const_cast<void*>(buff)), bytes_to_write);
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    vexo_check(file != nullptr);
    SAData data{};
    data.fseek = {file, offset, from_start};
    return send_on(file, StorageCommandFileSeek, &data).bool_value;
}

uint64_t storage_file_tell(File* file) {
    vexo_check(file != nullptr);
    return send_file(file, StorageCommandFileTell).uint64_value;
}

bool storage_file_truncate(File* file) {
    vexo_check(file != nullptr);
    return send_file(file, StorageCommandFileTruncate).bool_value;
}

uint64_t storage_file_size(File* file) {
    vexo_check(file != nullptr);
    return send_file(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_sync(File* file) {
    vexo_check(file != nullptr);
    return send_file(file, StorageCommandFileSync).bool_value;
}

bool storage_file_eof(File* file) {
    vexo_check(file != nullptr);
    return send_file(file, StorageCommandFileEof).bool_value;
}

bool storage_dir_open(File* file, const char* path) {
    vexo_check(file != nullptr && path != nullptr);
    // storage_file_free picks the kind of close by this type, so it has to say directory even when
    // the open fails.
    file->type = FileTypeOpenDir;
    SAData data{};
    data.dopen = {file, path, vexo_thread_get_current_id()};
    const bool opened = open_waiting(file, StorageCommandDirOpen, &data);
    VEXO_LOG_T(TAG, "Dir %p - %p open (%s)", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t{file->file_id}), path);
    return opened;
}

bool storage_dir_close(File* file) {
    vexo_check(file != nullptr);
    const bool closed = send_file(file, StorageCommandDirClose).bool_value;
    VEXO_LOG_T(TAG, "Dir %p - %p closed", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t{file->file_id}));
    return closed;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    vexo_check(file != nullptr);
    SAData data{};
    data.dread = {file, fileinfo, name, name_length};
    return send_on(file, StorageCommandDirRead, &data).bool_value;
}

bool storage_dir_rewind(File* file) {
    vexo_check(file != nullptr);
    return send_file(file, StorageCommandDirRewind).bool_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    vexo_check(path != nullptr);
    SAData data{};
    data.cstat = {path, fileinfo, vexo_thread_get_current_id()};
    return send(storage, StorageCommandCommonStat, &data).error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    vexo_check(path != nullptr && timestamp != nullptr);
    SAData data{};
    data.ctimestamp = {path, timestamp, vexo_thread_get_current_id()};
    return send(storage, StorageCommandCommonTimestamp, &data).error_value;
}

FS_Error storage_common_fs_info(
    Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space, bool* read_only) {
    vexo_check(fs_path != nullptr);
    SAData data{};
    data.cfsinfo = {fs_path, total_space, free_space, read_only, vexo_thread_get_current_id()};
    return send(storage, StorageCommandCommonFSInfo, &data).error_value;
}

FS_Error storage_common_replace(Storage* storage, const char* old_path, const char* new_path) {
    vexo_check(storage != nullptr && old_path != nullptr && new_path != nullptr);
    FS_Error error = FSE_OK;
    // A replace waits for readers of the file as the create-always open it stands for would.
    retry_on_close(storage, kStorageReplaceWaitMs, [&](bool* held) {
        SAData data{};
        data.creplace = {old_path, new_path, vexo_thread_get_current_id()};
        // `error` lives outside the lambda because retry_on_close only tells whether an attempt
        // got through; the caller gets the code of the last attempt.
        error = send(storage, StorageCommandCommonReplace, &data).error_value;
        *held = error == FSE_ALREADY_OPEN;
        return error == FSE_OK;
    });
    if (error == FSE_ALREADY_OPEN) {
        VEXO_LOG_E(TAG, "Replace of %s gave up after %lu ms: still open", new_path,
            static_cast<unsigned long>(kStorageReplaceWaitMs));
    }
    return error;
}

static bool equivalent(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    vexo_check(path1 != nullptr && path2 != nullptr);
    SAData data{};
    data.cequivpath = {path1, path2, check_subdir, vexo_thread_get_current_id()};
    return send(storage, StorageCommandCommonEquivalentPath, &data).bool_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return equivalent(storage, path1, path2, false);
}

bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child) {
    return equivalent(storage, parent, child, true);
}

void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VexoString* path) {
    vexo_check(path != nullptr);
    SAData data{};
    data.cresolvepath = {path, vexo_thread_get_current_id()};
    // The service works on the caller's own string, so no other thread may touch it until send
    // returns. The answer is dropped, and the caller learns of no error.
    send(storage, StorageCommandCommonResolvePath, &data);
}

bool storage_common_exists(Storage* storage, const char* path) {
    // Any error counts as missing, so a partition that is not ready also gives false; the two
    // checks below behave the same way.
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    vexo_check(path != nullptr && info != nullptr);
    SAData data{};
    data.sdinfo = {path, info, vexo_thread_get_current_id()};
    return send(storage, StorageCommandSDInfo, &data).error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDStatus, path);
}

void storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data{};
    data.readonly.readonly = readonly;
    send(storage, StorageCommandBackupReadOnly, &data);
}

void storage_common_shutdown(Storage* storage) {
    vexo_check(storage != nullptr);
    // Held across the whole request, so a second caller waits for the first and then finds
    // `shut_down` set. A second request to the stopped service would wait for a revive while
    // holding the mutex that storage_common_revive needs.
    vexo_mutex_acquire(storage->shutdown_mutex, VexoWaitForever);
    if (!storage->shut_down) {
        SAData data{};
        send(storage, StorageCommandCommonShutdown, &data);
        storage->shut_down = true;
    }
    vexo_mutex_release(storage->shutdown_mutex);
}

void storage_common_revive(Storage* storage) {
    vexo_check(storage != nullptr);
    // The shared mutex keeps a revive from falling between the shutdown request and the setting of
    // `shut_down`. Otherwise the flag could stay true while the service runs, and the next
    // shutdown would be skipped.
    vexo_mutex_acquire(storage->shutdown_mutex, VexoWaitForever);
    storage->shut_down = false;
    vexo_event_flag_set(storage->shutdown_gate, kStorageGateServing);
    vexo_mutex_release(storage->shutdown_mutex);
}

bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error error = storage_common_remove(storage, path);
    // A path that is already gone is the result the caller wanted, so it counts as success.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t buf_sz) {
    vexo_check(buffer != nullptr && buf_sz >= 1);
    // The zero fill and reading one byte less than `buf_sz` always leave a terminator: a 16-byte
    // buffer takes at most 15 bytes. A longer file is cut without notice, and a count of 0 can
    // mean an empty file as well as a failed open.
    std::memset(buffer, 0, buf_sz);
    File* file = storage_file_alloc(storage);
    size_t count = 0;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        count = storage_file_read(file, buffer, buf_sz - 1);
    }
    storage_file_free(file);
    return count;
}

bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer, size_t length) {
    vexo_check(buffer != nullptr || length == 0);
    File* file = storage_file_alloc(storage);
    bool written = false;
    // The open already empties an existing file, so a write that fails afterwards has lost the old
    // content; storage_common_replace is the call that swaps in a finished file in one step. With
    // `length` 0 no write is sent, 0 == 0 gives true and the file stays empty.
    if (storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        // A partial file is not the file the caller asked for.
        written = storage_file_write(file, buffer, length) == length;
    }
    storage_file_free(file);
    return written;
}

} // extern "C"
