// The directory file: which version of a channel fits this device.

#include "update_checker.h"

#include <sl_info.h>
#include <storage.h>
#include <vexo_hal_version.h>

#include <core/log.h>
#include <core/record.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The same text as the check thread's tag, so both parts of a check log under one name.
constexpr const char* kTag = "UpdateChecker";

// Null covers a missing key as well as a value of another type, such as a number, so callers need
// a single test. The text belongs to the parsed tree and is gone once that is deleted.
const char* string_of(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

void store(VexoString* out, const char* text) {
    // Members of UpdateMetadata may be null when the caller has no use for them.
    if(out != nullptr) {
        vexo_string_set_str(out, text);
    }
}

// The whole file as a terminated heap text, or null; a file above the limit is not read.
char* read_directory(const char* file_path) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    char* text = nullptr;
    if(!storage_file_open(file, file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(kTag, "Failed to open file: %s", file_path);
    } else {
        const uint64_t size = storage_file_size(file);
        // A file of exactly 262144 bytes is still read; one byte more is refused. An empty file
        // matches neither branch and leaves the result null.
        if(size > UPDATE_PARSER_DIRECTORY_MAX) {
            VEXO_LOG_E(kTag, "Directory file too large: %llu bytes", static_cast<unsigned long long>(size));
        } else if(size > 0) {
            text = static_cast<char*>(std::malloc(size + 1));
            // A short read counts as a failure, so a cut-off text does not reach the JSON parser.
            if(storage_file_read(file, text, size) != size) {
                std::free(text);
                text = nullptr;
            } else {
                text[size] = '\0';
            }
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    vexo_record_close(RECORD_STORAGE);
    return text;
}

// The first file of `files` for this device and bundle type.
const cJSON* fitting_file(const cJSON* files, const char* target, const char* type) {
    const cJSON* file = nullptr;
    cJSON_ArrayForEach(file, files) {
        const char* file_target = string_of(file, "target");
        const char* file_type = string_of(file, "type");
        // An entry without an address or a SHA-256 is passed over like one for another device, so
        // the caller can store both without testing them again.
        if(file_target != nullptr && std::strcmp(file_target, target) == 0 && string_of(file, "url") != nullptr
           && file_type != nullptr && std::strcmp(file_type, type) == 0 && string_of(file, "sha256") != nullptr) {
            return file;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

// False covers a missing record, an incomplete list and an unknown key alike; `value` is left as
// it was in these cases.
bool update_checker_sl_info(const char* key, VexoString* value) {
    // The component publishes its record once at start and keeps it.
    if(!vexo_record_exists(RECORD_SL_INFO)) {
        return false;
    }
    auto* info = static_cast<SlInfo*>(vexo_record_open(RECORD_SL_INFO));
    const char* text = nullptr;
    const bool found = sl_info_get_value(info, key, &text) == SlInfoStatusOk;
    if(found) {
        vexo_string_set_str(value, text);
    }
    vexo_record_close(RECORD_SL_INFO);
    return found;
}

const char* update_parser_get_file_type(void) {
    VexoString* value = vexo_string_alloc();
    // While the co-processor's list is not complete the lookup fails, and the type falls back to
    // "update_tgz".
    const bool signed_m4 = update_checker_sl_info("sl_m4_signature", value) && vexo_string_equal_str(value, "true");
    vexo_string_free(value);
    return signed_m4 ? "update_signed_tgz" : "update_tgz";
}

// Looks up the channel by its exact id, then walks its versions in file order. `metadata` is
// written only when a version fits, so on false it keeps what the caller put there.
bool update_parser_metadata_parse(const char* file_path, const char* channel_id, UpdateMetadata* metadata) {
    char* text = read_directory(file_path);
    if(text == nullptr) {
        return false;
    }
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(text), cJSON_Delete);
    // cJSON keeps its own copies of the strings, so the file text can go before the tree is used.
    std::free(text);
    if(root == nullptr) {
        return false;
    }
    const char* type = update_parser_get_file_type();
    VEXO_LOG_I(kTag, "Using update file type: %s", type);
    // The target is an unsigned 8-bit number, so the longest text is "q255", five bytes with its
    // terminator.
    char target[8];
    std::snprintf(target, sizeof target, "q%u", vexo_hal_version_get_hw_target());

    bool found = false;
    const cJSON* channel = nullptr;
    // With no "channels" entry the loop has no elements and the result is false.
    cJSON_ArrayForEach(channel, cJSON_GetObjectItemCaseSensitive(root.get(), "channels")) {
        const char* id = string_of(channel, "id");
        if(id == nullptr || std::strcmp(id, channel_id) != 0) {
            continue;
        }
        VEXO_LOG_D(kTag, "Found update channel: %s", id);
        const cJSON* versions = cJSON_GetObjectItemCaseSensitive(channel, "versions");
        if(!cJSON_IsArray(versions)) {
            break;
        }
        const cJSON* version = nullptr;
        cJSON_ArrayForEach(version, versions) {
            const char* name = string_of(version, "version");
            const char* changelog = string_of(version, "changelog");
            const cJSON* files = cJSON_GetObjectItemCaseSensitive(version, "files");
            const cJSON* file = name != nullptr && changelog != nullptr && cJSON_IsArray(files)
                                    ? fitting_file(files, target, type)
                                    : nullptr;
            if(file == nullptr) {
                // A version that lacks a name, a changelog or a fitting file is skipped without
                // ending the search.
                continue;
            }
            // There is no break after a match, so each later fit overwrites the earlier one. With
            // versions 1, 2 and 3 where only 1 and 2 have a fitting file, the texts end up as
            // those of 2.
            store(metadata->id, id);
            store(metadata->version, name);
            store(metadata->url, string_of(file, "url"));
            store(metadata->sha256, string_of(file, "sha256"));
            store(metadata->changelog, changelog);
            VEXO_LOG_D(kTag, "Found update ID: %s", id);
            VEXO_LOG_D(kTag, "Found update version: %s", name);
            VEXO_LOG_D(kTag, "Found update URL: %s", string_of(file, "url"));
            VEXO_LOG_D(kTag, "Found update SHA256: %s", string_of(file, "sha256"));
            found = true;
        }
    }
    return found;
}

} // extern "C"
