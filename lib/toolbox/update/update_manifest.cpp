/*
 * Turns the manifest's JSON text into numbers and strings held in one heap object, and hands them
 * out through getters. Reading from a file loads the whole text and passes it to the parser for
 * memory, which sets every field once the text has proved to be an object. Freeing, prefixing and
 * the path getter share one mapping from selector to field. Prefixing rewrites the paths in place,
 * so it belongs once after each parse: a second call would add the folder again. Whether the
 * values suit the device is left to the caller.
 */
#include "update_manifest.h"

#include <toolbox/path.h>

#include <core/check.h>

#include <cjson/cJSON.h>

#include <cstdlib>

// The six strings are allocated with the object and live as long as it does; parsing and prefixing
// change their text, not these pointers.
struct UpdateManifest {
    uint32_t version;
    uint32_t updater_stage_crc32;
    VexoString* updater_stage;
    VexoString* updater_resources;
    VexoString* updater_sil_fw;
    VexoString* updater_sil_radio_fw;
    VexoString* updater_dfu;
    VexoString* update_name;
    uint32_t security_flags;
    uint8_t target;
};

namespace {

// Out of range, a conversion to an unsigned integer is undefined: such a number reads as 0, like
// a negative one.
uint32_t read_number(const cJSON* json, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, key);
    // A missing key gives a null item, which cJSON_IsNumber refuses. The negated comparison also
    // catches NaN, which `< 0` would let through. The double is used because cJSON limits its
    // integer value to the int range, which would spoil a CRC such as 0x80000000.
    if(!cJSON_IsNumber(item) || !(item->valuedouble >= 0) || item->valuedouble >= 4294967296.0) {
        return 0;
    }
    return static_cast<uint32_t>(item->valuedouble);
}

void read_string(const cJSON* json, const char* key, VexoString* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, key);
    if(cJSON_IsString(item) && item->valuestring != nullptr) {
        vexo_string_set_str(out, item->valuestring);
    } else {
        // Clears what an earlier parse left, so a manifest used twice does not mix two updates.
        vexo_string_reset(out);
    }
}

VexoString* path_field(UpdateManifest* manifest, UpdateManifestPath path) {
    switch(path) {
    case UpdateManifestPathStage:
        return manifest->updater_stage;
    case UpdateManifestPathResources:
        return manifest->updater_resources;
    case UpdateManifestPath917:
        return manifest->updater_sil_fw;
    case UpdateManifestPath917Radio:
        return manifest->updater_sil_radio_fw;
    case UpdateManifestPathDfu:
        return manifest->updater_dfu;
    }
    // Reached only by a value outside the enum, since each selector returns above.
    return nullptr;
}

// Must list every selector: a path left out here would be neither freed nor prefixed.
constexpr UpdateManifestPath kPaths[] = {UpdateManifestPathStage, UpdateManifestPathResources, UpdateManifestPath917,
                                         UpdateManifestPath917Radio, UpdateManifestPathDfu};

} // namespace

UpdateManifest* updater_manifest_alloc(void) {
    // The initialisers below follow the order of the fields, so a field added to the struct needs
    // its value at the same place.
    auto* manifest = static_cast<UpdateManifest*>(std::malloc(sizeof(UpdateManifest)));
    *manifest = UpdateManifest{0,
                               0,
                               vexo_string_alloc(),
                               vexo_string_alloc(),
                               vexo_string_alloc(),
                               vexo_string_alloc(),
                               vexo_string_alloc(),
                               vexo_string_alloc(),
                               0,
                               0};
    return manifest;
}

void updater_manifest_free(UpdateManifest* manifest) {
    vexo_check(manifest != nullptr);
    for(UpdateManifestPath path : kPaths) {
        vexo_string_free(path_field(manifest, path));
    }
    // Freed on its own, as the name is no path and has no selector.
    vexo_string_free(manifest->update_name);
    std::free(manifest);
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json, size_t size) {
    vexo_check(manifest != nullptr);
    vexo_check(json != nullptr);
    cJSON* root = cJSON_ParseWithLength(json, size);
    // Covers both text that does not parse, where the root is null, and valid JSON of another
    // kind, such as an array. cJSON_Delete accepts null. No field has been written yet.
    if(!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }
    manifest->version = read_number(root, "version");
    // Keeps the low byte only: 300 in the file reads as 44.
    manifest->target = static_cast<uint8_t>(read_number(root, "target"));
    manifest->updater_stage_crc32 = read_number(root, "updater_stage_crc32");
    manifest->security_flags = read_number(root, "security_flags");
    read_string(root, "updater_stage", manifest->updater_stage);
    read_string(root, "updater_resources", manifest->updater_resources);
    read_string(root, "updater_sil_fw", manifest->updater_sil_fw);
    read_string(root, "updater_sil_radio_fw", manifest->updater_sil_radio_fw);
    read_string(root, "updater_dfu", manifest->updater_dfu);
    read_string(root, "update_name", manifest->update_name);
    // Must follow the last read, since the items and their text belong to this tree.
    cJSON_Delete(root);
    return true;
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    vexo_check(manifest != nullptr);
    vexo_check(file != nullptr);
    const uint64_t size = storage_file_size(file);
    // Checked before the allocation, so that the file's size cannot ask for more than 10241 bytes.
    if(size == 0 || size > UPDATE_MANIFEST_MAX_SIZE) {
        return false;
    }
    auto* text = static_cast<char*>(std::malloc(size + 1));
    const bool read = storage_file_read(file, text, size) == size;
    text[size] = '\0';
    // After a short read part of the buffer was never filled, so the parser is not run on it.
    const bool parsed = read && updater_manifest_init_from_memory(manifest, text, size);
    std::free(text);
    return parsed;
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    vexo_check(manifest != nullptr);
    vexo_check(prefix != nullptr);
    VexoString* joined = vexo_string_alloc();
    for(UpdateManifestPath path : kPaths) {
        VexoString* field = path_field(manifest, path);
        // Empty marks a part the update does not have; prefixed, it would become the folder's own
        // path and look present.
        if(vexo_string_empty(field)) {
            continue;
        }
        // Starts afresh for each path, in a separate buffer because the field is still needed for
        // the append. `prefix` is read again on every round, so it must not point into one of this
        // manifest's paths.
        vexo_string_set_str(joined, prefix);
        path_append(joined, vexo_string_get_cstr(field));
        vexo_string_set(field, joined);
    }
    vexo_string_free(joined);
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    vexo_check(manifest != nullptr);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    vexo_check(manifest != nullptr);
    return manifest->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    vexo_check(manifest != nullptr);
    return manifest->updater_stage_crc32;
}

uint32_t updater_manifest_get_security_flags(const UpdateManifest* manifest) {
    vexo_check(manifest != nullptr);
    return manifest->security_flags;
}

const VexoString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    vexo_check(manifest != nullptr);
    // The cast only lets path_field serve here too; nothing is written, and the result is const
    // again.
    return path_field(const_cast<UpdateManifest*>(manifest), path);
}
