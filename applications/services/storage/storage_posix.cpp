// The low-level file calls over the storage client: a table from small descriptors to open File
// handles, shared by every thread that uses the bridge.

#include "storage_posix.h"
#include "storage_private.h"

#include <core/check.h>
#include <core/log.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>

#define TAG "StoragePosix"

namespace {

// Descriptors are 16-bit, and the highest value is never handed out.
constexpr size_t kMaxOpen = 65535;

// The table entry owns `file` from register_file until _close takes it out and frees it.
struct PosixFile {
    File* file;
    // O_APPEND: every write goes to the end, wherever the position was moved.
    bool append;
};

} // namespace

struct StoragePosix {
    // Borrowed: deinit deletes the bridge but not the client. It is set before the bridge is
    // published and not changed afterwards, so it is read without the lock.
    Storage* storage;
    // Ordered, so the lowest free descriptor is the first gap in the keys.
    std::map<uint16_t, PosixFile> files;
    std::mutex mutex;
};

namespace {

// Published with release order and read with acquire, so a thread that sees the pointer also sees
// the filled-in structure behind it.
std::atomic<StoragePosix*> g_posix{nullptr};

StoragePosix* posix() {
    StoragePosix* instance = g_posix.load(std::memory_order_acquire);
    vexo_check(instance != nullptr);
    return instance;
}

// With the table's lock held.
std::map<uint16_t, PosixFile>::iterator find_open(StoragePosix* instance, int fd) {
    // Checked before the cast to 16 bits; otherwise 65536 would wrap to 0 and reach another open
    // file.
    if (fd < 0 || fd > UINT16_MAX) {
        vexo_crash("StoragePosix: descriptor not open");
    }
    const auto found = instance->files.find(static_cast<uint16_t>(fd));
    if (found == instance->files.end()) {
        vexo_crash("StoragePosix: descriptor not open");
    }
    return found;
}

// Returns a copy so that the lock is released before the slow storage call starts. The File
// pointer in it stays usable only until the descriptor is closed.
PosixFile lookup(int fd) {
    StoragePosix* instance = posix();
    std::lock_guard lock(instance->mutex);
    return find_open(instance, fd)->second;
}

int register_file(PosixFile entry) {
    StoragePosix* instance = posix();
    std::lock_guard lock(instance->mutex);
    if (instance->files.size() >= kMaxOpen) {
        vexo_crash("StoragePosix: too many open files");
    }
    // Walks the sorted keys until one differs from its index: keys 0, 1, 3 give 2, and keys 0, 1,
    // 2 give 3. The size check above keeps the result at 65534 or below, so the counter cannot
    // wrap.
    uint16_t fd = 0;
    for (const auto& [key, value] : instance->files) {
        if (key != fd) {
            break;
        }
        fd++;
    }
    instance->files.emplace(fd, entry);
    return fd;
}

FS_AccessMode access_mode_of(int flags) {
    // The access mode is a field of values, not separate bits, and O_RDONLY is commonly zero, so
    // it has to be masked and compared.
    switch (flags & O_ACCMODE) {
    case O_WRONLY:
        return FSAM_WRITE;
    case O_RDWR:
        return FSAM_READ_WRITE;
    default:
        return FSAM_READ;
    }
}

FS_OpenMode open_mode_of(int flags) {
    const bool create = (flags & O_CREAT) != 0;
    // O_EXCL comes first: fopen's "wx" also sets O_TRUNC, and the caller asked never to touch an
    // existing file, least of all to empty it.
    if (create && (flags & O_EXCL) != 0) {
        return FSOM_CREATE_NEW;
    }
    // With O_CREAT, truncation wins over O_APPEND here. Appending is not lost, because _open
    // records that flag in the table entry and _write acts on it.
    if (create && (flags & O_TRUNC) != 0) {
        return FSOM_CREATE_ALWAYS;
    }
    if ((flags & O_APPEND) != 0) {
        return FSOM_OPEN_APPEND;
    }
    if (create) {
        return FSOM_OPEN_ALWAYS;
    }
    if ((flags & O_TRUNC) != 0) {
        return FSOM_CREATE_ALWAYS;
    }
    return FSOM_OPEN_EXISTING;
}

int errno_of(FS_Error error) {
    switch (error) {
    case FSE_NOT_EXIST:
        return ENOENT;
    case FSE_EXIST:
        return EEXIST;
    case FSE_DENIED:
        return EACCES;
    case FSE_INVALID_NAME:
    case FSE_INVALID_PARAMETER:
        return EINVAL;
    case FSE_ALREADY_OPEN:
        return EBUSY;
    // Also covers a call that failed while the file reports no error, so a failure always leaves a
    // nonzero errno.
    default:
        return EIO;
    }
}

int fail(int error) {
    errno = error;
    return -1;
}

} // namespace

void storage_posix_api_init(Storage* storage) {
    vexo_check(storage != nullptr);
    auto* instance = new StoragePosix();
    instance->storage = storage;
    StoragePosix* expected = nullptr;
    // The exchange succeeds only while no bridge is set, so of two competing calls one installs
    // its table and the other stops the system.
    if (!g_posix.compare_exchange_strong(expected, instance, std::memory_order_acq_rel)) {
        vexo_crash("StoragePosix: already initialised");
    }
}

void storage_posix_api_deinit() {
    StoragePosix* instance = posix();
    // Every descriptor must be closed by now. The table is read without its lock and then deleted,
    // so no other thread may still be using the bridge.
    vexo_check(instance->files.empty());
    g_posix.store(nullptr, std::memory_order_release);
    delete instance;
}

int _open(const char* path, int flags, int /*mode*/) {
    vexo_check(path != nullptr);
    StoragePosix* instance = posix();
    const FS_AccessMode access_mode = access_mode_of(flags);
    const FS_OpenMode open_mode = open_mode_of(flags);
    // Opening happens outside the table lock because it may wait a long time, and a descriptor is
    // assigned only on success, so a failed open uses none up.
    File* file = storage_file_alloc(instance->storage);
    if (!storage_file_open(file, path, access_mode, open_mode)) {
        // Read before the File is freed, since the error is kept with it; errno is set last so
        // that logging and freeing cannot overwrite it.
        const FS_Error error = storage_file_get_error(file);
        VEXO_LOG_T(TAG, "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, error %d", path, flags,
            access_mode, open_mode, error);
        storage_file_free(file);
        return fail(errno_of(error));
    }
    const int fd = register_file({file, (flags & O_APPEND) != 0});
    VEXO_LOG_T(TAG, "Opened file %s, file %p", path, static_cast<void*>(file));
    return fd;
}

int _close(int fd) {
    StoragePosix* instance = posix();
    File* file = nullptr;
    {
        std::lock_guard lock(instance->mutex);
        const auto found = find_open(instance, fd);
        // Copied out first because erasing invalidates the iterator. Once the entry is gone,
        // another _open may receive the same number, even before this File is freed below.
        file = found->second.file;
        instance->files.erase(found);
    }
    VEXO_LOG_T(TAG, "close %p", static_cast<void*>(file));
    storage_file_free(file);
    return 0;
}

int _read(int fd, void* buffer, int count) {
    const PosixFile entry = lookup(fd);
    VEXO_LOG_T(TAG, "read %p, count %d", static_cast<void*>(entry.file), count);
    // A negative count would become a huge size_t in the cast below.
    if (count < 0) {
        return fail(EINVAL);
    }
    if (count == 0) {
        return 0;
    }
    const size_t done = storage_file_read(entry.file, buffer, static_cast<size_t>(count));
    // A short count with an error is a card fault, not the end of the file.
    if (storage_file_get_error(entry.file) != FSE_OK) {
        return fail(errno_of(storage_file_get_error(entry.file)));
    }
    return static_cast<int>(done);
}

int _write(int fd, const void* buffer, int count) {
    const PosixFile entry = lookup(fd);
    VEXO_LOG_T(TAG, "write %p, count %d", static_cast<void*>(entry.file), count);
    if (count < 0) {
        return fail(EINVAL);
    }
    // Done on each write, not just once at opening, because _lseek or a read may have moved the
    // position. The size is checked against 32 bits since the seek takes no larger offset. A zero
    // count leaves the position alone.
    if (entry.append && count > 0) {
        const uint64_t size = storage_file_size(entry.file);
        if (size > UINT32_MAX || !storage_file_seek(entry.file, static_cast<uint32_t>(size), true)) {
            return fail(EIO);
        }
    }
    const size_t done = storage_file_write(entry.file, buffer, static_cast<size_t>(count));
    // Unlike _read, a partial transfer is reported as a count even if an error is set: 60 of 100
    // bytes written returns 60, and only a write that stored nothing returns -1.
    if (done == 0 && count > 0 && storage_file_get_error(entry.file) != FSE_OK) {
        return fail(errno_of(storage_file_get_error(entry.file)));
    }
    return static_cast<int>(done);
}

int _lseek(int fd, int offset, int whence) {
    const PosixFile entry = lookup(fd);
    VEXO_LOG_T(TAG, "lseek %p, pos %d, whence %d", static_cast<void*>(entry.file), offset, whence);
    // Computed in 64 bits so the sum cannot overflow: position 2000000000 plus offset 2000000000
    // gives 4000000000, which the range check then refuses. SEEK_END with -10 on a 100-byte file
    // gives 90.
    int64_t target = 0;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = static_cast<int64_t>(storage_file_tell(entry.file)) + offset;
        break;
    case SEEK_END:
        target = static_cast<int64_t>(storage_file_size(entry.file)) + offset;
        break;
    default:
        target = 0;
        break;
    }
    // Tested before the seek, so a refused target leaves the position as it was. The upper limit
    // is what the int return value can hold.
    if (target < 0 || target > INT32_MAX) {
        return fail(EINVAL);
    }
    if (!storage_file_seek(entry.file, static_cast<uint32_t>(target), true)) {
        return fail(errno_of(storage_file_get_error(entry.file)));
    }
    return static_cast<int>(target);
}

int _fstat(int fd, struct stat* st) {
    vexo_check(st != nullptr);
    const PosixFile entry = lookup(fd);
    VEXO_LOG_T(TAG, "fstat %p", static_cast<void*>(entry.file));
    // Clears the fields that are not filled in below, so the caller never reads leftover stack
    // data from them.
    std::memset(st, 0, sizeof(*st));
    st->st_mode = S_IFREG;
    st->st_size = static_cast<off_t>(storage_file_size(entry.file));
    return 0;
}

// Answers without consulting the table, so the result is the same for every `fd`.
int _isatty(int fd) {
    return 0;
}
