#pragma once

// The provider's internals, shared by its files and its tests: the provider record, the type
// operation table and the dispatchers that run it.

#include "setting_provider.h"

#include <storage.h>

#define SETTING_PROVIDER_TAG "SettingProvider"

struct SettingProvider {
    Storage* storage;
    VexoString* file_path;
    const SettingProviderMigration* migrations;
    size_t migrations_count;
    int32_t settings_version;
    // Held only while an operation (and the migrations it runs) is in progress.
    cJSON* json_root;
    cJSON* json_version;
    cJSON* json_values;
};

typedef enum {
    /** Taken from the file. */
    SettingLoadResultOk = 0,
    /** Taken, but something inside needed its default: the file must be rewritten. */
    SettingLoadResultFallback = 1,
    /** Unusable: the default must be written. */
    SettingLoadResultFailure = 2,
} SettingLoadResult;

typedef enum {
    MigrationResultOk = 0,
    MigrationResultSkipped = 1,
    MigrationResultFailure = 2,
} MigrationResult;

/** One type's operations; `value` already points at the setting's field (reset: may be NULL). */
typedef struct {
    bool (*validate)(const SettingProviderSetting* setting, const void* value);
    bool (*save)(cJSON* parent, const SettingProviderSetting* setting, const void* value);
    SettingLoadResult (*load)(cJSON* parent, const SettingProviderSetting* setting, void* value);
    void (*reset)(cJSON* parent, const SettingProviderSetting* setting, void* value);
} SettingTypeActions;

/* The operations of each type, as the table holds them. */
#define SETTING_PROVIDER_TYPE_ACTIONS(type)                                                                     \
    bool setting_provider_internal_validate_type_##type(const SettingProviderSetting* setting, const void* value); \
    bool setting_provider_internal_save_type_##type(                                                           \
        cJSON* parent, const SettingProviderSetting* setting, const void* value);                              \
    SettingLoadResult setting_provider_internal_load_type_##type(                                              \
        cJSON* parent, const SettingProviderSetting* setting, void* value);                                    \
    void setting_provider_internal_reset_type_##type(cJSON* parent, const SettingProviderSetting* setting, void* value);
SETTING_PROVIDER_TYPE_ACTIONS(bool)
SETTING_PROVIDER_TYPE_ACTIONS(int)
SETTING_PROVIDER_TYPE_ACTIONS(float)
SETTING_PROVIDER_TYPE_ACTIONS(string)
SETTING_PROVIDER_TYPE_ACTIONS(custom)
SETTING_PROVIDER_TYPE_ACTIONS(enum)
SETTING_PROVIDER_TYPE_ACTIONS(union)
SETTING_PROVIDER_TYPE_ACTIONS(struct)
SETTING_PROVIDER_TYPE_ACTIONS(raw)
#undef SETTING_PROVIDER_TYPE_ACTIONS

/** Indexed by SettingProviderSettingType. */
extern const SettingTypeActions setting_type_actions[SettingProviderSettingTypesCount];

/* Dispatchers: check the descriptor, add its field offset to `value`, run the type's slot. */
bool setting_provider_internal_validate(const SettingProviderSetting* setting, const void* value);
bool setting_provider_internal_save(cJSON* parent, const SettingProviderSetting* setting, const void* value);
/** Repairs a Failure with the type's reset; true when the file must be rewritten. */
bool setting_provider_internal_load(cJSON* parent, const SettingProviderSetting* setting, void* value);
void setting_provider_internal_reset(cJSON* parent, const SettingProviderSetting* setting, void* value);

/** Stores `item` under `name` in `object`: a scalar of the same JSON type as the member there is
 * replaced in its place; anything else removes every member with the name and is appended. */
void setting_provider_internal_put(cJSON* object, const char* name, cJSON* item);
/** Attaches a setting's own object: under `name`, or, for an unnamed setting, by moving each of
 * its members into `parent`. Takes `object`. */
void setting_provider_internal_attach(cJSON* parent, const char* name, cJSON* object);
/** The name for messages: "<anonymous>" for an unnamed struct or union. */
const char* setting_provider_internal_name(const SettingProviderSetting* setting);
