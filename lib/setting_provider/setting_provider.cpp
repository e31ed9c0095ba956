// The provider's operations: load with repair and migrations, save, reset, and the file.

#include "setting_provider.h"

#include "setting_provider_i.h"

#include <toolbox/json_file.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace {

// Moves one owner's settings between a structure and a JSON document, with the work per type
// handed to the table setting_type_actions. A load parses the file, checks its layout, runs the
// migrations, fills the structure and writes the file back only if something changed. Whether
// json_root is set is the state all operations share: when it is, the call comes from inside a
// migration, works on the held document and leaves the file alone. Outside a migration each
// operation ends with the document released.
constexpr const char* kVersionKey = "version";
constexpr const char* kValuesKey = "values";

// Ok says that the text was read, not that it is valid JSON. TooLarge is kept apart from Unusable
// because the load must not overwrite such a file.
enum class Parse { Ok, Unusable, TooLarge };

const char* path_of(const SettingProvider* provider) {
    return vexo_string_get_cstr(provider->file_path);
}

// The version and values pointers lead into the root's tree and die with it, so all three are
// cleared together. A null root marks the provider as holding no document; deleting null does
// nothing.
void json_structure_release(SettingProvider* provider) {
    cJSON_Delete(provider->json_root);
    provider->json_root = nullptr;
    provider->json_version = nullptr;
    provider->json_values = nullptr;
}

// The new document carries the current version at once, even when an intermediate migration step
// asks for it.
void json_structure_reset(SettingProvider* provider) {
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Resetting settings JSON structure...");
    json_structure_release(provider);
    provider->json_root = cJSON_CreateObject();
    provider->json_version = cJSON_AddNumberToObject(provider->json_root, kVersionKey, provider->settings_version);
    provider->json_values = cJSON_AddObjectToObject(provider->json_root, kValuesKey);
}

// Also catches text that did not parse: the root is then null and fails the object test, just as a
// missing key fails its type test. On false the pointers may be partly set, so the caller has to
// rebuild the document.
bool json_structure_setup(SettingProvider* provider) {
    if(!cJSON_IsObject(provider->json_root)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Missing or invalid JSON root object.");
        return false;
    }
    provider->json_version = cJSON_GetObjectItemCaseSensitive(provider->json_root, kVersionKey);
    if(!cJSON_IsNumber(provider->json_version)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Missing or invalid \"version\" field.");
        return false;
    }
    provider->json_values = cJSON_GetObjectItemCaseSensitive(provider->json_root, kValuesKey);
    if(!cJSON_IsObject(provider->json_values)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Missing or invalid \"values\" field.");
        return false;
    }
    return true;
}

Parse storage_parse_json(SettingProvider* provider) {
    File* file = storage_file_alloc(provider->storage);
    if(!storage_file_open(file, path_of(provider), FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Failed to open file for read: \"%s\".", path_of(provider));
        return Parse::Unusable;
    }
    char* text = nullptr;
    const JsonFileRead read = json_file_read(file, &text);
    // Released before the result is examined, so no branch below has to do it.
    storage_file_free(file);
    switch(read) {
    case JsonFileReadEmpty:
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "File is empty: \"%s\".", path_of(provider));
        return Parse::Unusable;
    case JsonFileReadTooLarge:
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "File is too large: \"%s\".", path_of(provider));
        return Parse::TooLarge;
    case JsonFileReadShort:
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Failed to read file: \"%s\".", path_of(provider));
        return Parse::Unusable;
    case JsonFileReadOk:
        break;
    }
    // Null for malformed text; json_structure_setup turns that into a refusal.
    provider->json_root = cJSON_Parse(text);
    free(text);
    return Parse::Ok;
}

// The document is released whether or not the write succeeded, so after a failure the provider is
// again without one.
bool storage_flush_json(SettingProvider* provider) {
    const JsonFileWrite written = json_file_write(provider->storage, path_of(provider), provider->json_root);
    json_structure_release(provider);
    if(written == JsonFileWriteOpenFailed) {
        VEXO_LOG_E(SETTING_PROVIDER_TAG, "Failed to open file for write: \"%s\".", path_of(provider));
    } else if(written == JsonFileWriteFailed) {
        VEXO_LOG_E(SETTING_PROVIDER_TAG, "Failed to write file: \"%s\".", path_of(provider));
    }
    return written == JsonFileWriteOk;
}

// The table may be in any order; of two entries for one version the first is used.
const SettingProviderMigration* migrations_find(const SettingProvider* provider, int32_t target_version) {
    for(size_t i = 0; i < provider->migrations_count; i++) {
        if(provider->migrations[i].target_version == target_version) {
            return &provider->migrations[i];
        }
    }
    return nullptr;
}

// Climbs one version at a time: from 1 to 3 it runs the migration to 2, then the one to 3. With
// only the one to 3 in the table it fails at once, since no step may be skipped. A newer file
// fails too, because there is no way down.
MigrationResult migrations_apply(SettingProvider* provider) {
    // Copied out before the loop, because a callback that saves frees this item and its
    // replacement already shows the current version.
    int32_t stored = json_file_number_to_int32(provider->json_version->valuedouble);
    const int32_t current = provider->settings_version;
    if(stored == current) {
        VEXO_LOG_T(SETTING_PROVIDER_TAG, "Version is up to date: v.%d...", static_cast<int>(stored));
        return MigrationResultSkipped;
    }
    if(stored > current) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Stored version: v%d is newer than supported: v.%d.", static_cast<int>(stored),
                   static_cast<int>(current));
        return MigrationResultFailure;
    }
    while(stored < current) {
        const int from = static_cast<int>(stored);
        const SettingProviderMigration* migration = migrations_find(provider, stored + 1);
        if(migration == nullptr) {
            VEXO_LOG_W(SETTING_PROVIDER_TAG, "Missing migration from: v.%d to: v.%d.", from, from + 1);
            return MigrationResultFailure;
        }
        VEXO_LOG_D(SETTING_PROVIDER_TAG, "Migrating from: v.%d to: v.%d...", from, from + 1);
        if(!migration->migrate_callback(provider)) {
            VEXO_LOG_W(SETTING_PROVIDER_TAG, "Migration from: v.%d to: v.%d failed.", from, from + 1);
            return MigrationResultFailure;
        }
        stored++;
    }
    // A save inside a migration built a fresh document; the version item is that document's.
    cJSON_SetNumberValue(provider->json_version, current);
    // Unlike Skipped, this makes the load write the upgraded document back.
    return MigrationResultOk;
}

// The type is checked before it is used as an index into the action table.
void check_setting(const SettingProviderSetting* setting) {
    vexo_check(setting != nullptr && setting->interface != nullptr);
    vexo_check(setting->type < SettingProviderSettingTypesCount);
    vexo_check(setting->name != nullptr || setting->type == SettingProviderSettingTypeStruct ||
               setting->type == SettingProviderSettingTypeUnion);
}

// The offset is relative to the enclosing value, so nested settings add up level by level. The
// byte type follows the pointer's constness, which lets saving and loading share the function
// without casting const away.
template <typename Pointer> Pointer field(Pointer value, const SettingProviderSetting* setting) {
    using Byte = std::conditional_t<std::is_const_v<std::remove_pointer_t<Pointer>>, const uint8_t, uint8_t>;
    return static_cast<Pointer>(static_cast<Byte*>(value) + setting->field_offset);
}

} // namespace

bool setting_provider_internal_validate(const SettingProviderSetting* setting, const void* value) {
    check_setting(setting);
    return setting_type_actions[setting->type].validate(setting, field(value, setting));
}

bool setting_provider_internal_save(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    check_setting(setting);
    return setting_type_actions[setting->type].save(parent, setting, field(value, setting));
}

// Returns true when the document has to be rewritten, not when the load succeeded. After a failure
// the default goes into both the document and the structure; a fallback needs no reset here, but
// still asks for the rewrite.
bool setting_provider_internal_load(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    check_setting(setting);
    void* at = field(value, setting);
    const SettingLoadResult result = setting_type_actions[setting->type].load(parent, setting, at);
    if(result == SettingLoadResultFailure) {
        setting_type_actions[setting->type].reset(parent, setting, at);
        return true;
    }
    return result == SettingLoadResultFallback;
}

void setting_provider_internal_reset(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    check_setting(setting);
    // Null must stay null: with the offset added it would look like a real address to the reset
    // action.
    setting_type_actions[setting->type].reset(parent, setting, value != nullptr ? field(value, setting) : nullptr);
}

SettingProvider* setting_provider_alloc(
    const char* file_path, int settings_version, const SettingProviderMigration* migrations, size_t migrations_count) {
    vexo_check(file_path != nullptr);
    vexo_check(settings_version >= 1);
    vexo_check(migrations != nullptr || migrations_count == 0);
    // Zeroed memory leaves json_root null, which is the state without a held document.
    auto* provider = static_cast<SettingProvider*>(calloc(1, sizeof(SettingProvider)));
    provider->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    provider->file_path = vexo_string_alloc_set_str(file_path);
    storage_common_resolve_path_and_ensure_app_directory(provider->storage, provider->file_path);
    // Only the pointer is kept, so the table has to outlive the provider.
    provider->migrations = migrations;
    provider->migrations_count = migrations_count;
    provider->settings_version = settings_version;
    return provider;
}

void setting_provider_free(SettingProvider* provider) {
    vexo_check(provider != nullptr);
    json_structure_release(provider);
    vexo_record_close(RECORD_STORAGE);
    vexo_string_free(provider->file_path);
    free(provider);
}

bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* setting, void* value) {
    vexo_check(provider != nullptr && value != nullptr);
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Loading, file: \"%s\"...", path_of(provider));
    if(provider->json_root != nullptr) {
        // Called from a migration. Repairs stay in the held document, and their result is dropped
        // because the outer load rewrites the file anyway.
        setting_provider_internal_load(provider->json_values, setting, value);
        return true;
    }

    bool rewrite = false;
    const Parse parse = storage_parse_json(provider);
    if(parse != Parse::Ok || !json_structure_setup(provider)) {
        json_structure_reset(provider);
        rewrite = true;
    } else {
        const MigrationResult migrated = migrations_apply(provider);
        if(migrated == MigrationResultFailure) {
            // Drops the old values; the load below then finds an empty object and fills in the
            // defaults.
            json_structure_reset(provider);
        }
        rewrite = migrated != MigrationResultSkipped;
    }
    // The load has to stand left of the ||. On the right it would be skipped whenever a rewrite
    // was already due, and the structure would stay unfilled.
    rewrite = setting_provider_internal_load(provider->json_values, setting, value) || rewrite;

    // A file too large to read is left for the owner's next save to replace.
    if(rewrite && parse != Parse::TooLarge) {
        return storage_flush_json(provider);
    }
    // Nothing needs writing, or the file was too large; the load still counts as successful.
    json_structure_release(provider);
    return true;
}

bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* setting, const void* value) {
    vexo_check(provider != nullptr && value != nullptr);
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Saving, file: \"%s\"...", path_of(provider));
    // Must be read before the reset below, which sets json_root in every case.
    const bool migrating = provider->json_root != nullptr;
    json_structure_reset(provider);
    const bool saved = setting_provider_internal_save(provider->json_values, setting, value);
    if(migrating) {
        // The document stays held for the next step or the outer load. A false result travels
        // through the callback to migrations_apply, which then reports failure.
        return saved;
    }
    if(!saved) {
        // The file has not been opened yet, so a refused value leaves it as it was.
        json_structure_release(provider);
        return false;
    }
    return storage_flush_json(provider);
}

bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* setting, void* value) {
    vexo_check(provider != nullptr);
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Resetting, file: \"%s\"...", path_of(provider));
    const bool migrating = provider->json_root != nullptr;
    json_structure_reset(provider);
    setting_provider_internal_reset(provider->json_values, setting, value);
    if(migrating) {
        // As in the save, writing is left to the outer load, so a migration can take the defaults
        // and adjust them before saving.
        return true;
    }
    return storage_flush_json(provider);
}
