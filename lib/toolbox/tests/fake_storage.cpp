/*
 * Carries out the storage client's calls as POSIX and std::filesystem operations on a host folder.
 * A card path is first resolved by resolve_alias, then checked by valid, and only then put behind
 * the root by host. Opening a file or directory enters its canonical path in Storage::open through
 * claim, and closing takes it out through release; remove and replace look in the same map and
 * refuse paths that are in it. File calls leave their outcome in File::error, while the
 * storage_common calls return it. Nothing is locked, so all calls have to come from one thread.
 */
#include "fake_storage.h"

#include <gtest/gtest.h>

#include <core/thread.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

struct Storage {
    std::string root;
    // Counted down by storage_file_write, except at SIZE_MAX, which stays as it is.
    size_t write_budget = SIZE_MAX;
    // Canonical path -> number of readers (-1: one writer or a directory).
    std::map<std::string, int> open;
    std::vector<std::string> mkdir_log;
    std::function<void(const std::string&)> before_mkdir;
};

namespace {

enum class Type { Closed, Dir, File };

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Makes the key for the open map: "/ext/Dir/" and "/ext/dir" both become "/ext/dir" and so share
// one entry. Only keys are lowered; host paths keep the case they were given. A lone "/" is kept.
std::string canonical(std::string path) {
    while(path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return lower(path);
}

bool valid(const std::string& path) {
    // rfind(prefix, 0) == 0 means "starts with". The slash in the prefix keeps "/extra" out, and
    // the comparison minds case, so "/EXT" is refused.
    return path == "/ext" || path == "/bkp" || path.rfind("/ext/", 0) == 0 || path.rfind("/bkp/", 0) == 0;
}

// "/data" is the calling thread's folder under "/ext/apps_data", as the service resolves it.
std::string resolve_alias(const char* path) {
    // A null path becomes an empty one, which valid() then refuses, so callers need no null check
    // of their own.
    const std::string text(path != nullptr ? path : "");
    if(text == "/data" || text.rfind("/data/", 0) == 0) {
        // substr(5) drops "/data" and keeps the slash after it: for an appid "app", "/data/x"
        // becomes "/ext/apps_data/app/x" and "/data" becomes "/ext/apps_data/app".
        return "/ext/apps_data/" + std::string(vexo_thread_get_appid(vexo_thread_get_current_id())) + text.substr(5);
    }
    return text;
}

} // namespace

struct File {
    Storage* storage;
    Type type = Type::Closed;
    FS_Error error = FSE_OK;
    // Stays -1 for a directory and after a failed open, which is how storage_file_close knows
    // there is nothing to close on the host.
    int fd = -1;
    // Not empty exactly while this handle holds an entry in Storage::open. claim sets it on
    // success and release clears it.
    std::string key;
    // The whole listing, taken when the directory is opened; `next` is the index of the entry to
    // hand out next.
    std::vector<std::pair<std::string, FileInfo>> entries;
    size_t next = 0;
};

namespace {

std::string host(Storage* storage, const std::string& path) {
    return storage->root + path;
}

// Must follow the failed call directly, before anything else can change errno. ENOTDIR counts as
// not existing because nothing can lie below a plain file.
FS_Error errno_error() {
    switch(errno) {
    case ENOENT:
    case ENOTDIR:
        return FSE_NOT_EXIST;
    case EEXIST:
        return FSE_EXIST;
    case ENOTEMPTY:
    case EACCES:
    case EISDIR:
        return FSE_DENIED;
    default:
        return FSE_INTERNAL;
    }
}

bool claim(File* file, const std::string& path, bool exclusive) {
    const std::string key = canonical(path);
    auto it = file->storage->open.find(key);
    // An exclusive open needs the path to have no entry at all, while a reader is turned away only
    // by -1. With two readers the value is 2: a third may join, a writer may not.
    if(it != file->storage->open.end() && (exclusive || it->second < 0)) {
        ADD_FAILURE() << "open of " << path << " would wait for an open handle of the same thread";
        file->error = FSE_ALREADY_OPEN;
        return false;
    }
    if(exclusive) {
        file->storage->open[key] = -1;
    } else {
        // operator[] creates a missing entry as 0, so the first reader makes it 1.
        file->storage->open[key]++;
    }
    file->key = key;
    return true;
}

// Harmless when nothing is held, so close can call it after a failed open or a second time.
void release(File* file) {
    if(file->key.empty()) {
        return;
    }
    auto it = file->storage->open.find(file->key);
    // An exclusive entry (-1) goes at once. A reader's is counted down, 2 to 1 stays and 1 to 0
    // goes, because the other calls take the mere presence of a key to mean "open".
    if(it != file->storage->open.end() && (it->second < 0 || --it->second == 0)) {
        file->storage->open.erase(it);
    }
    file->key.clear();
}

// A directory gets the flag and keeps size 0; whatever else stat finds is treated as a file with
// its size.
FileInfo info_of(const struct stat& st) {
    FileInfo info = {};
    if(S_ISDIR(st.st_mode)) {
        info.flags = FSF_DIRECTORY;
    } else {
        info.size = static_cast<uint64_t>(st.st_size);
    }
    return info;
}

} // namespace

Storage* fake_storage_alloc(const std::string& root) {
    // create_directories accepts a folder that already exists, so a root can be used again with
    // its contents.
    fs::create_directories(root + "/ext");
    fs::create_directories(root + "/bkp");
    auto* storage = new Storage;
    storage->root = root;
    return storage;
}

void fake_storage_free(Storage* storage) {
    // Handles keep a plain pointer to the storage and use it when they are closed, so they have to
    // be freed first.
    delete storage;
}

std::string fake_storage_host_path(Storage* storage, const std::string& path) {
    return host(storage, path);
}

void fake_storage_set_write_budget(Storage* storage, size_t bytes) {
    storage->write_budget = bytes;
}

void fake_storage_set_before_mkdir(Storage* storage, std::function<void(const std::string&)> hook) {
    storage->before_mkdir = std::move(hook);
}

const std::vector<std::string>& fake_storage_mkdir_log(Storage* storage) {
    // This is the live log and not a copy: it grows with later calls and is gone once the storage
    // is freed.
    return storage->mkdir_log;
}

size_t fake_storage_open_count(Storage* storage) {
    return storage->open.size();
}

File* storage_file_alloc(Storage* storage) {
    auto* file = new File;
    file->storage = storage;
    return file;
}

// Closes according to the type, which also covers an open that failed, since the type is set
// before the checks there.
void storage_file_free(File* file) {
    if(file->type == Type::Dir) {
        storage_dir_close(file);
    } else if(file->type == Type::File) {
        storage_file_close(file);
    }
    delete file;
}

bool storage_file_is_open(File* file) {
    return file->type != Type::Closed;
}

bool storage_file_is_dir(File* file) {
    return file->type == Type::Dir;
}

FS_Error storage_file_get_error(File* file) {
    return file->error;
}

const char* storage_error_get_desc(FS_Error error_id) {
    // Indexed by the FS_Error value, so the texts must stay in the order of the enum.
    static const char* const kTexts[] = {"OK", "filesystem not ready", "file/dir already exist", "file/dir not exist",
        "invalid parameter", "access denied", "invalid name/path", "internal error", "function not implemented",
        "file is already open"};
    // The cast turns a negative value into a huge one, so a single comparison guards both ends of
    // the table.
    return static_cast<size_t>(error_id) < std::size(kTexts) ? kTexts[error_id] : "unknown error";
}

const char* storage_file_get_error_desc(File* file) {
    return storage_error_get_desc(file->error);
}

const char* storage_file_get_write_error_desc(File* file) {
    const FS_Error error = file->error;
    // A write cut short by the budget leaves FSE_OK, so no error after a failed write means there
    // was no room.
    return error == FSE_OK ? "partition full" : storage_error_get_desc(error);
}

bool file_info_is_dir(const FileInfo* file_info) {
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

bool storage_file_open(File* file, const char* card_path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    const std::string path = resolve_alias(card_path);
    // Set before the checks, so even after a failed open storage_file_is_open says true until
    // storage_file_close is called.
    file->type = Type::File;
    if(!valid(path)) {
        file->error = FSE_INVALID_NAME;
        return false;
    }
    // Write access, alone or with reading, claims the path for this handle alone; pure reading
    // shares it.
    if(!claim(file, path, (access_mode & FSAM_WRITE) != 0)) {
        return false;
    }
    int flags = access_mode == FSAM_READ ? O_RDONLY : access_mode == FSAM_WRITE ? O_WRONLY : O_RDWR;
    switch(open_mode) {
    case FSOM_OPEN_EXISTING:
        break;
    case FSOM_OPEN_ALWAYS:
    case FSOM_OPEN_APPEND:
        flags |= O_CREAT;
        break;
    case FSOM_CREATE_NEW:
        // O_EXCL makes the host refuse an existing file with EEXIST, which errno_error turns into
        // FSE_EXIST.
        flags |= O_CREAT | O_EXCL;
        break;
    case FSOM_CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    }
    struct stat st;
    // Checked separately because POSIX lets a directory be opened for reading, which would hand
    // out a file handle on a folder.
    if(::stat(host(file->storage, path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        file->error = open_mode == FSOM_CREATE_NEW ? FSE_EXIST : FSE_DENIED;
        release(file);
        return false;
    }
    file->fd = ::open(host(file->storage, path).c_str(), flags, 0644);
    if(file->fd < 0) {
        // errno is translated before release(), whose map operations may change it.
        file->error = errno_error();
        release(file);
        return false;
    }
    // Only the starting position moves to the end. O_APPEND is not used, so after a seek writes go
    // to the new place.
    if(open_mode == FSOM_OPEN_APPEND) {
        ::lseek(file->fd, 0, SEEK_END);
    }
    file->error = FSE_OK;
    return true;
}

bool storage_file_close(File* file) {
    if(file->fd >= 0) {
        ::close(file->fd);
        file->fd = -1;
    }
    release(file);
    file->type = Type::Closed;
    // Closing wipes the error, so a caller who wants the reason for a failure has to fetch it
    // first.
    file->error = FSE_OK;
    return true;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    // An empty request returns before the host call and leaves the previous error in place.
    if(bytes_to_read == 0) {
        return 0;
    }
    const ssize_t got = ::read(file->fd, buff, bytes_to_read);
    // The end of the file gives 0 with FSE_OK, a failed read 0 with FSE_DENIED, so only the error
    // tells them apart.
    file->error = got < 0 ? FSE_DENIED : FSE_OK;
    return got < 0 ? 0 : static_cast<size_t>(got);
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    if(bytes_to_write == 0) {
        return 0;
    }
    // With a budget of 10, two writes of 6 bytes return 6 and then 4, and the next returns 0, all
    // with FSE_OK. At 0 the host is not called.
    const size_t allowed = std::min(bytes_to_write, file->storage->write_budget);
    const ssize_t put = allowed != 0 ? ::write(file->fd, buff, allowed) : 0;
    file->error = put < 0 ? FSE_DENIED : FSE_OK;
    if(put <= 0) {
        return 0;
    }
    // SIZE_MAX is the mark for "no limit" and must not be counted down, or it would become an
    // ordinary budget.
    if(file->storage->write_budget != SIZE_MAX) {
        file->storage->write_budget -= static_cast<size_t>(put);
    }
    return static_cast<size_t>(put);
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    // The offset is unsigned, so a seek from the current position only goes forward. Going past
    // the end is allowed by lseek and counts as success.
    const off_t at = ::lseek(file->fd, offset, from_start ? SEEK_SET : SEEK_CUR);
    file->error = at < 0 ? FSE_INVALID_PARAMETER : FSE_OK;
    return at >= 0;
}

uint64_t storage_file_tell(File* file) {
    file->error = FSE_OK;
    return static_cast<uint64_t>(::lseek(file->fd, 0, SEEK_CUR));
}

bool storage_file_truncate(File* file) {
    // The file is cut, or extended with zeros, to the current position, which itself stays where
    // it is.
    const bool ok = ::ftruncate(file->fd, ::lseek(file->fd, 0, SEEK_CUR)) == 0;
    file->error = ok ? FSE_OK : FSE_DENIED;
    return ok;
}

uint64_t storage_file_size(File* file) {
    struct stat st;
    file->error = ::fstat(file->fd, &st) == 0 ? FSE_OK : FSE_INTERNAL;
    return file->error == FSE_OK ? static_cast<uint64_t>(st.st_size) : 0;
}

bool storage_file_sync(File* file) {
    file->error = FSE_OK;
    return true;
}

bool storage_file_eof(File* file) {
    return storage_file_tell(file) == storage_file_size(file);
}

bool storage_dir_open(File* file, const char* card_path) {
    const std::string path = resolve_alias(card_path);
    file->type = Type::Dir;
    file->entries.clear();
    file->next = 0;
    if(!valid(path)) {
        file->error = FSE_INVALID_NAME;
        return false;
    }
    // A directory is claimed exclusively, so a second listing of the same path is refused until
    // this one is closed.
    if(!claim(file, path, true)) {
        return false;
    }
    std::error_code ec;
    // Taking an error_code makes a missing folder come back as a value here instead of an
    // exception.
    fs::directory_iterator it(host(file->storage, path), ec);
    if(ec) {
        file->error = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ? FSE_NOT_EXIST
                                                                                                       : FSE_INTERNAL;
        // The claim is given back, or the path would stay blocked after a failed open.
        release(file);
        return false;
    }
    for(const auto& entry : it) {
        struct stat st;
        ::stat(entry.path().c_str(), &st);
        file->entries.emplace_back(entry.path().filename().string(), info_of(st));
    }
    // The host lists entries in no fixed order. The comparison is by bytes, so "B" comes before
    // "a".
    std::sort(file->entries.begin(), file->entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    file->error = FSE_OK;
    return true;
}

bool storage_dir_close(File* file) {
    release(file);
    file->entries.clear();
    file->type = Type::Closed;
    file->error = FSE_OK;
    return true;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    // An empty key with type Dir means that the open failed, so there is no listing to read.
    if(file->type != Type::Dir || file->key.empty()) {
        file->error = FSE_INVALID_PARAMETER;
        return false;
    }
    if(file->next >= file->entries.size()) {
        // The end of the listing is also a false return, marked by FSE_NOT_EXIST.
        file->error = FSE_NOT_EXIST;
        return false;
    }
    // The position moves on even if both outputs are null, so such a read skips an entry.
    const auto& [entry_name, info] = file->entries[file->next++];
    if(fileinfo != nullptr) {
        *fileinfo = info;
    }
    if(name != nullptr && name_length > 0) {
        // One byte is kept for the terminator: with name_length 4, "abcdef" arrives as "abc".
        const size_t length = std::min<size_t>(entry_name.size(), name_length - 1u);
        std::memcpy(name, entry_name.data(), length);
        name[length] = '\0';
    }
    file->error = FSE_OK;
    return true;
}

FS_Error storage_common_stat(Storage* storage, const char* card_path, FileInfo* fileinfo) {
    const std::string path = resolve_alias(card_path);
    if(!valid(path)) {
        return FSE_INVALID_NAME;
    }
    struct stat st;
    if(::stat(host(storage, path).c_str(), &st) != 0) {
        return errno_error();
    }
    if(fileinfo != nullptr) {
        *fileinfo = info_of(st);
    }
    return FSE_OK;
}

FS_Error storage_common_remove(Storage* storage, const char* card_path) {
    const std::string path = resolve_alias(card_path);
    if(!valid(path)) {
        return FSE_INVALID_NAME;
    }
    if(storage->open.count(canonical(path)) != 0) {
        return FSE_ALREADY_OPEN;
    }
    // ::remove deletes a file or an empty directory; one that still has entries fails with
    // ENOTEMPTY and is reported as FSE_DENIED.
    return ::remove(host(storage, path).c_str()) == 0 ? FSE_OK : errno_error();
}

FS_Error storage_common_replace(Storage* storage, const char* old_card_path, const char* new_card_path) {
    const std::string old_path = resolve_alias(old_card_path);
    const std::string new_path = resolve_alias(new_card_path);
    if(!valid(old_path) || !valid(new_path)) {
        return FSE_INVALID_NAME;
    }
    if(storage->open.count(canonical(old_path)) != 0 || storage->open.count(canonical(new_path)) != 0) {
        return FSE_ALREADY_OPEN;
    }
    // rename puts the old file in the place of an existing new one in a single step, so the target
    // need not be removed first.
    return ::rename(host(storage, old_path).c_str(), host(storage, new_path).c_str()) == 0 ? FSE_OK : errno_error();
}

FS_Error storage_common_mkdir(Storage* storage, const char* card_path) {
    const std::string path = resolve_alias(card_path);
    // Logged after the alias is resolved but before the check, so refused paths show up too.
    storage->mkdir_log.emplace_back(path);
    if(!valid(path)) {
        return FSE_INVALID_NAME;
    }
    // If the hook creates the directory itself, the mkdir below fails with EEXIST and the caller
    // sees FSE_EXIST.
    if(storage->before_mkdir) storage->before_mkdir(path);
    return ::mkdir(host(storage, path).c_str(), 0755) == 0 ? FSE_OK : errno_error();
}

bool storage_common_exists(Storage* storage, const char* path) {
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info;
    // info is filled only when stat succeeds, so the order of the two conditions matters.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

bool storage_common_equivalent_path(Storage*, const char* path1, const char* path2) {
    return canonical(path1) == canonical(path2);
}

bool storage_common_is_subdir(Storage*, const char* parent, const char* child) {
    const std::string p = canonical(parent);
    const std::string c = canonical(child);
    // A path counts as its own subdirectory. The added slash keeps "/ext/ab" from counting as
    // lying below "/ext/a".
    return c == p || c.rfind(p + "/", 0) == 0;
}

bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error error = storage_common_remove(storage, path);
    // The goal is that the path is gone, so one that was never there is a success.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    // An existing entry is a success. Parents are not created: a missing one gives FSE_NOT_EXIST
    // and so false.
    return error == FSE_OK || error == FSE_EXIST;
}
