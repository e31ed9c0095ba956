#pragma once

// The card back end's pieces: result codes, the card's rules for names and their resolution to
// host paths inside the card folder, and the card's metadata file.

#include "storage_private.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The back end's own result codes; File.internal_error_id carries them.
typedef enum {
    FR_OK = 0,
    FR_DISK_ERR = 1,
    FR_INT_ERR = 2,
    FR_NOT_READY = 3,
    FR_NO_FILE = 4,
    FR_NO_PATH = 5,
    FR_INVALID_NAME = 6,
    FR_DENIED = 7,
    FR_EXIST = 8,
    FR_INVALID_OBJECT = 9,
    FR_WRITE_PROTECTED = 10,
    FR_INVALID_DRIVE = 11,
    FR_NOT_ENABLED = 12,
    FR_NO_FILESYSTEM = 13,
    FR_MKFS_ABORTED = 14,
    FR_TIMEOUT = 15,
    FR_LOCKED = 16,
    FR_NOT_ENOUGH_CORE = 17,
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,
} FRESULT;

FS_Error storage_ext_parse_error(FRESULT result);

// A file descriptor owned by one scope.
class CardFd {
public:
    CardFd() = default;
    explicit CardFd(int fd) : fd_(fd) {}
    CardFd(CardFd&& other) noexcept : fd_(other.release()) {}
    CardFd& operator=(CardFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    CardFd(const CardFd&) = delete;
    CardFd& operator=(const CardFd&) = delete;
    ~CardFd() { reset(); }

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// What a back-end path names inside a partition's folder. Everything below the folder is reached
// through directory descriptors opened one component at a time without following links, so a
// component swapped for a link between two requests (or during one) never leads out of it.
struct CardPath {
    // The directory that holds the entry; not open for the partition's root itself.
    CardFd parent;
    // The entry's name in `parent`: as stored when it exists, else as the caller spelt it
    // without trailing dots and spaces.
    std::string name;
    bool exists = false;
    bool is_dir = false;
    // The entry is a symbolic link: never followed, never replaced.
    bool is_link = false;
    // Neither a regular file, a directory nor a link (a FIFO, a device node, a socket): nothing
    // the card could hold, never opened.
    bool is_special = false;
    // The partition's root.
    bool is_root = false;
    // The path ended in "/", which only a directory may.
    bool trailing_slash = false;
};

// Resolves `path` (the part after the volume prefix, "/a/b" or "") below the directory `root`:
// components are looked up ASCII case-insensitively, trailing dots and spaces are dropped, and
// "." or "..", forbidden characters, empty names and names longer than 255 bytes are
// FR_INVALID_NAME. A missing, non-directory or link parent is FR_NO_PATH.
FRESULT card_path_resolve(int root, std::string_view path, CardPath* out);

// The one spelling of a service path ("/ext/A//b. ") that every spelling of the same entry folds
// to under the card's rules: empty components and trailing "/" dropped, trailing dots and spaces
// of each component dropped, ASCII letters in lower case ("/ext/a/b"). False when a component is
// not a name the card can hold.
bool card_path_canonical(std::string_view path, std::string* out);

// True when `name` (one component, as stored on the host) is a valid name on the card.
bool card_name_valid(std::string_view name);

// How an entry of a directory looks, never following a link.
enum class CardKind { Missing, File, Dir, Link, Special };
CardKind card_kind_at(int dir, const char* name, struct stat* info = nullptr);

// Visits every entry below the directory `top` without recursion and without following links,
// with one directory open at a time however deep the tree: `on_entry(dir, name, info)` for each
// entry that is not a directory, `on_dir_done(dir, name)` for each directory once its content has
// been visited (`dir` holds the entry `name`). A callback returning false, a directory that
// cannot be opened, or one moved away during the walk ends it with false. With `restart_parent`
// the listing of a directory starts again after each subdirectory instead of going on where it
// left off: for walks that remove what they visit, which must not rely on positions in a
// directory they changed.
template <typename OnEntry, typename OnDirDone>
bool card_walk_tree(int top, bool restart_parent, OnEntry on_entry, OnDirDone on_dir_done);

struct CardPartitionMeta {
    uint32_t sectors = 0;
    SDFsType fs_type = FST_UNKNOWN;
    std::string label;
};

struct CardMeta {
    CardPartitionMeta partitions[2];
};

// The card's metadata file inside `card_dir` ("card.json"): false when it is missing or its
// partition table is unusable.
bool card_meta_load(const std::string& card_dir, CardMeta* meta);
// The partition table of a metadata document's text: false when it is unusable.
bool card_meta_parse(const char* text, CardMeta* meta);
// Rewrites the partition table of the metadata file atomically, keeping its other keys.
bool card_meta_store(const std::string& card_dir, const CardMeta& meta);

// Host folder of the card inside the board folder; empty without a board folder.
std::string card_dir_path();

// "bkp" or "ext": the host folder name of a logical unit.
const char* card_partition_folder(uint8_t lun);

template <typename OnEntry, typename OnDirDone>
bool card_walk_tree(int top, bool restart_parent, OnEntry on_entry, OnDirDone on_dir_done) {
    // Ancestors are remembered, not held open: the way back up is "..", checked against the
    // directory that was left, so a tree of any depth costs two descriptors.
    struct Ancestor {
        long position;
        dev_t dev;
        ino_t ino;
        // The name of the directory below it that the walk went into.
        std::string child;
    };
    const auto open_dir = [](int fd) -> DIR* {
        if (fd < 0) {
            return nullptr;
        }
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            close(fd);
        }
        return dir;
    };
    const auto same = [](const struct stat& a, dev_t dev, ino_t ino) { return a.st_dev == dev && a.st_ino == ino; };
    struct stat here {};
    if (fstat(top, &here) != 0) {
        return false;
    }
    DIR* dir = open_dir(openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr) {
        return false;
    }
    std::vector<Ancestor> ancestors;
    bool ok = true;
    while (ok) {
        if (const dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat info {};
            const CardKind kind = card_kind_at(dirfd(dir), entry->d_name, &info);
            if (kind != CardKind::Dir) {
                ok = kind == CardKind::Missing || on_entry(dirfd(dir), entry->d_name, info);
                continue;
            }
            DIR* child = open_dir(openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat opened {};
            if (child == nullptr || fstat(dirfd(child), &opened) != 0 || !same(opened, info.st_dev, info.st_ino)) {
                if (child != nullptr) {
                    closedir(child);
                }
                ok = false;
                break;
            }
            ancestors.push_back({telldir(dir), here.st_dev, here.st_ino, std::string(name)});
            closedir(dir);
            dir = child;
            here = opened;
            continue;
        }
        if (ancestors.empty()) {
            break;
        }
        const Ancestor up = std::move(ancestors.back());
        ancestors.pop_back();
        DIR* parent = open_dir(openat(dirfd(dir), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        closedir(dir);
        dir = parent;
        struct stat opened {};
        if (dir == nullptr || fstat(dirfd(dir), &opened) != 0 || !same(opened, up.dev, up.ino)) {
            ok = false;
            break;
        }
        here = opened;
        if (restart_parent) {
            rewinddir(dir);
        } else {
            seekdir(dir, up.position);
        }
        ok = on_dir_done(dirfd(dir), up.child.c_str());
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return ok;
}
