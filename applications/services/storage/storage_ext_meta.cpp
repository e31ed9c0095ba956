// The card's metadata file: the board writes the card's identity and its factory partitioning;
// the back end keeps the partition table (sizes, file-system types, labels) up to date.

#include "storage_ext_private.h"

#include "board_wire.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kMetaFile = "card.json";
constexpr const char* kPartitions = "partitions";

struct FsTypeName {
    SDFsType type;
    const char* name;
};
constexpr FsTypeName kFsTypes[] = {
    {FST_FAT12, "fat12"},
    {FST_FAT16, "fat16"},
    {FST_FAT32, "fat32"},
    {FST_EXFAT, "exfat"},
    {FST_UNKNOWN, "none"},
};

SDFsType fs_type_of(const char* name) {
    for (const FsTypeName& entry : kFsTypes) {
        if (name != nullptr && std::string_view(name) == entry.name) {
            return entry.type;
        }
    }
    return FST_UNKNOWN;
}

const char* fs_type_name(SDFsType type) {
    for (const FsTypeName& entry : kFsTypes) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    return "none";
}

// A metadata file is a few hundred bytes; anything much larger was not written by a card.
constexpr size_t kMetaMaxSize = 64 * 1024;

// The text of a regular file, read without following a link and without blocking on a FIFO.
bool read_text(const std::string& path, std::string* text) {
    const CardFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > kMetaMaxSize) {
        return false;
    }
    text->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < text->size()) {
        const ssize_t count = read(fd.get(), text->data() + done, text->size() - done);
        if (count <= 0) {
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

cJSON* read_document(const std::string& path) {
    std::string text;
    return read_text(path, &text) ? cJSON_ParseWithLength(text.data(), text.size()) : nullptr;
}

// Writes `text` to a fresh file at `path`: whatever was planted there (a link to a file outside
// the card, say) is removed, never written through.
bool write_fresh(const std::string& path, const char* text) {
    unlink(path.c_str());
    const CardFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        return false;
    }
    const size_t length = std::strlen(text);
    size_t done = 0;
    while (done < length) {
        const ssize_t count = write(fd.get(), text + done, length - done);
        if (count <= 0) {
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return fsync(fd.get()) == 0;
}

// The partition table of a metadata document.
bool meta_of(const cJSON* document, CardMeta* meta) {
    const cJSON* partitions = cJSON_GetObjectItemCaseSensitive(document, kPartitions);
    bool valid = cJSON_IsArray(partitions) && cJSON_GetArraySize(partitions) == 2;
    for (int i = 0; valid && i < 2; i++) {
        const cJSON* partition = cJSON_GetArrayItem(partitions, i);
        const cJSON* sectors = cJSON_GetObjectItemCaseSensitive(partition, "sectors");
        const cJSON* fs_type = cJSON_GetObjectItemCaseSensitive(partition, "fs_type");
        const cJSON* label = cJSON_GetObjectItemCaseSensitive(partition, "label");
        valid = cJSON_IsNumber(sectors) && sectors->valuedouble >= 0 && sectors->valuedouble <= UINT32_MAX &&
                cJSON_IsString(fs_type) && cJSON_IsString(label);
        if (valid) {
            meta->partitions[i].sectors = static_cast<uint32_t>(sectors->valuedouble);
            meta->partitions[i].fs_type = fs_type_of(fs_type->valuestring);
            // A label is at most 11 characters on FAT and 33 bytes in SDInfo; longer text from a
            // hand-edited file is cut, not trusted.
            meta->partitions[i].label = std::string(label->valuestring).substr(0, 33);
        }
    }
    return valid;
}

} // namespace

std::string card_dir_path() {
    const char* dir = std::getenv(BOARD_WIRE_DIR_ENV);
    return dir != nullptr && dir[0] != '\0' ? std::string(dir) + "/card" : std::string();
}

const char* card_partition_folder(uint8_t lun) {
    return lun == 0 ? "bkp" : "ext";
}

bool card_meta_parse(const char* text, CardMeta* meta) {
    cJSON* document = cJSON_Parse(text);
    const bool valid = meta_of(document, meta);
    cJSON_Delete(document);
    return valid;
}

bool card_meta_load(const std::string& card_dir, CardMeta* meta) {
    cJSON* document = read_document(card_dir + "/" + kMetaFile);
    const bool valid = meta_of(document, meta);
    cJSON_Delete(document);
    return valid;
}

bool card_meta_store(const std::string& card_dir, const CardMeta& meta) {
    const std::string path = card_dir + "/" + kMetaFile;
    cJSON* document = read_document(path);
    if (!cJSON_IsObject(document)) {
        cJSON_Delete(document);
        document = cJSON_CreateObject();
    }
    cJSON* partitions = cJSON_CreateArray();
    for (const CardPartitionMeta& partition : meta.partitions) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddNumberToObject(item, "sectors", partition.sectors);
        cJSON_AddStringToObject(item, "fs_type", fs_type_name(partition.fs_type));
        cJSON_AddStringToObject(item, "label", partition.label.c_str());
        cJSON_AddItemToArray(partitions, item);
    }
    if (cJSON_HasObjectItem(document, kPartitions)) {
        cJSON_ReplaceItemInObjectCaseSensitive(document, kPartitions, partitions);
    } else {
        cJSON_AddItemToObject(document, kPartitions, partitions);
    }
    char* text = cJSON_Print(document);
    cJSON_Delete(document);
    const std::string temporary = path + ".tmp";
    const bool stored = text != nullptr && write_fresh(temporary, text);
    cJSON_free(text);
    return stored && std::rename(temporary.c_str(), path.c_str()) == 0;
}
