#pragma once

// The card back end's pieces: result codes, the card's rules for names and their resolution to
// host paths inside the card folder, and the card's metadata file.

#include "storage_private.h"

#include <cstdint>
#include <string>
#include <string_view>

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

// What a back-end path names inside a partition's host folder.
struct CardPath {
    // Host path of the entry, or of the entry to create (its last component as the caller spelt
    // it, without trailing dots and spaces).
    std::string host;
    bool exists = false;
    bool is_dir = false;
    // The entry is a symbolic link: never followed, never replaced.
    bool is_link = false;
    // The partition's root.
    bool is_root = false;
};

// Resolves `path` (the part after the volume prefix, "/a/b" or "") below the host folder `root`:
// components are looked up ASCII case-insensitively, trailing dots and spaces are dropped, and
// "." or "..", forbidden characters, empty names and names longer than 255 bytes are
// FR_INVALID_NAME. A missing or non-directory parent is FR_NO_PATH; a link as parent FR_NO_PATH.
FRESULT card_path_resolve(const std::string& root, std::string_view path, CardPath* out);

// True when `name` (one component, as stored on the host) is a valid name on the card.
bool card_name_valid(std::string_view name);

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
// Rewrites the partition table of the metadata file atomically, keeping its other keys.
bool card_meta_store(const std::string& card_dir, const CardMeta& meta);

// Host folder of the card inside the board folder; empty without a board folder.
std::string card_dir_path();

// "bkp" or "ext": the host folder name of a logical unit.
const char* card_partition_folder(uint8_t lun);
