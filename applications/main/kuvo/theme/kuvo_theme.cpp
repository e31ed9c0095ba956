/*
 * Keeps a theme as a name, a background path and the type of that file, and loads named themes
 * from the themes directory. Loading goes from the name to the directory, its configuration, the
 * file's extension and the file itself, and any failed step ends it. The theme is written only
 * after the last step, so a failed read leaves the previous one whole.
 */
#include "kuvo_theme.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <storage.h>
#include <toolbox/json_config.h>

#include <cstring>

#define TAG "KuvoTheme"

// Owns both strings from kuvo_theme_alloc to kuvo_theme_free. The three fields describe one theme
// and have to change together, since bg_type tells how the file at bg_path is to be shown.
struct KuvoTheme {
    VexoString* name;
    VexoString* bg_path;
    KuvoThemeFileType bg_type;
};

// The extensions a background may have. They are tried in order and the first match wins: "bg.png"
// gives an image, while "bg.gif" matches nothing and makes the theme unreadable.
const KuvoThemeBgSpec kuvo_theme_bg_specs[] = {
    {".bin", KuvoThemeFileTypeImage},
    {".png", KuvoThemeFileTypeImage},
    {".anim", KuvoThemeFileTypeAnim},
};
const size_t kuvo_theme_bg_specs_count = sizeof(kuvo_theme_bg_specs) / sizeof(kuvo_theme_bg_specs[0]);

namespace {

// Holds the storage record open for one scope, so each early return in kuvo_theme_read closes it.
// Copying is deleted because a copy would close the record a second time.
struct Opened {
    Storage* storage;
    Opened() : storage(static_cast<Storage*>(vexo_record_open(RECORD_STORAGE))) {}
    ~Opened() { vexo_record_close(RECORD_STORAGE); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

// Frees on every way out of the reader.
struct Text {
    VexoString* value = vexo_string_alloc();
    Text() = default;
    ~Text() { vexo_string_free(value); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    const char* c_str() const { return vexo_string_get_cstr(value); }
};

// Leaves type untouched when no extension matches.
bool type_of(const VexoString* path, KuvoThemeFileType* type) {
    for(size_t i = 0; i < kuvo_theme_bg_specs_count; i++) {
        if(vexo_string_end_with_str(path, kuvo_theme_bg_specs[i].extension)) {
            *type = kuvo_theme_bg_specs[i].type;
            return true;
        }
    }
    return false;
}

// The theme's file path as its configuration names it; false when the file is not there to open
// or has no such string. Never creates the file: a theme directory stays as its owner left it.
bool read_bg_path(Storage* storage, const char* config_path, VexoString* bg_path) {
    if(!storage_file_exists(storage, config_path)) {
        VEXO_LOG_D(TAG, "Failed to open config file: %s", config_path);
        return false;
    }
    JsonConfig* config = json_config_alloc();
    bool found = false;
    // Only an error status stops here; any other status goes on to the read, which decides whether
    // the string is there. All branches then reach the one json_config_free below.
    if(json_config_open(config, config_path) == JsonConfigStatusError) {
        VEXO_LOG_D(TAG, "Failed to open config file: %s", config_path);
    } else if(json_config_read_str(config, "bg_path", bg_path, nullptr) != JsonConfigStatusOk) {
        VEXO_LOG_D(TAG, "Failed to read %s key", "bg_path");
    } else {
        found = true;
    }
    json_config_free(config);
    return found;
}

} // namespace

// The result names no theme yet; the allocators below fill it at once, and other callers must set
// or read it before use.
KuvoTheme* kuvo_theme_alloc(void) {
    auto* theme = new KuvoTheme;
    theme->name = vexo_string_alloc();
    theme->bg_path = vexo_string_alloc();
    theme->bg_type = KuvoThemeFileTypeImage;
    return theme;
}

KuvoTheme* kuvo_theme_alloc_default(void) {
    KuvoTheme* theme = kuvo_theme_alloc();
    kuvo_theme_set_default(theme);
    return theme;
}

KuvoTheme* kuvo_theme_alloc_set(const KuvoTheme* other) {
    vexo_check(other != nullptr);
    KuvoTheme* theme = kuvo_theme_alloc();
    kuvo_theme_set(theme, other);
    return theme;
}

// The strings go first, because their handles are lost with the struct.
void kuvo_theme_free(KuvoTheme* theme) {
    vexo_check(theme != nullptr);
    vexo_string_free(theme->name);
    vexo_string_free(theme->bg_path);
    delete theme;
}

// Fills this theme's own strings instead of taking over the other's handles, so each theme can be
// freed on its own.
void kuvo_theme_set(KuvoTheme* theme, const KuvoTheme* other) {
    vexo_check(theme != nullptr && other != nullptr);
    vexo_string_set(theme->name, other->name);
    vexo_string_set(theme->bg_path, other->bg_path);
    theme->bg_type = other->bg_type;
}

void kuvo_theme_set_default(KuvoTheme* theme) {
    vexo_check(theme != nullptr);
    vexo_string_set_str(theme->name, KUVO_THEME_DEFAULT_NAME);
    vexo_string_set_str(theme->bg_path, KUVO_THEME_DEFAULT_BG_PATH);
    // Set by hand, not derived from the extension, so it has to be changed along with
    // KUVO_THEME_DEFAULT_BG_PATH if that file's type changes.
    theme->bg_type = KuvoThemeFileTypeAnim;
}

bool kuvo_theme_read(KuvoTheme* theme, const char* name) {
    vexo_check(theme != nullptr && name != nullptr);
    // Answered before storage is touched, so the built-in theme loads without a themes directory,
    // and a directory of the same name is never opened.
    if(strcmp(name, KUVO_THEME_DEFAULT_NAME) == 0) {
        kuvo_theme_set_default(theme);
        return true;
    }

    // Names arrive in profiles from other devices: one that climbs out of the themes directory
    // names no theme.
    if(name[0] == '\0' || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        VEXO_LOG_D(TAG, "Failed to find theme directory %s/%s", KUVO_THEME_DIR, name);
        return false;
    }

    Opened record;
    Text dir;
    vexo_string_printf(dir.value, "%s/%s", KUVO_THEME_DIR, name);
    if(!storage_dir_exists(record.storage, dir.c_str())) {
        VEXO_LOG_D(TAG, "Failed to find theme directory %s", dir.c_str());
        return false;
    }
    Text config_path;
    vexo_string_printf(config_path.value, "%s/%s", dir.c_str(), KUVO_THEME_CONFIG_NAME);
    Text bg_path;
    if(!read_bg_path(record.storage, config_path.c_str(), bg_path.value)) {
        return false;
    }
    KuvoThemeFileType type = KuvoThemeFileTypeImage;
    if(!type_of(bg_path.value, &type)) {
        VEXO_LOG_D(TAG, "Failed to parse file type from path %s", bg_path.c_str());
        return false;
    }
    // The path is used as the configuration gives it and is not joined to dir, so a bare "bg.png"
    // is not looked up in the theme's directory.
    if(!storage_file_exists(record.storage, bg_path.c_str())) {
        VEXO_LOG_D(TAG, "Failed to find file %s", bg_path.c_str());
        return false;
    }

    vexo_string_set_str(theme->name, name);
    vexo_string_set(theme->bg_path, bg_path.value);
    theme->bg_type = type;
    return true;
}

// The pointers in info belong to the theme: use them before it is changed or freed.
void kuvo_theme_get_info(const KuvoTheme* theme, KuvoThemeInfo* info) {
    vexo_check(theme != nullptr && info != nullptr);
    info->name = vexo_string_get_cstr(theme->name);
    info->bg_path = vexo_string_get_cstr(theme->bg_path);
    info->bg_type = theme->bg_type;
}

const char* kuvo_theme_get_name(const KuvoTheme* theme) {
    vexo_check(theme != nullptr);
    return vexo_string_get_cstr(theme->name);
}

bool kuvo_theme_is_default(const KuvoTheme* theme) {
    vexo_check(theme != nullptr);
    return vexo_string_equal_str(theme->name, KUVO_THEME_DEFAULT_NAME);
}

// Compares names only, so two themes with the same name are equal even if their background paths
// differ, for example after the configuration was edited between two reads.
bool kuvo_theme_is_equal(const KuvoTheme* a, const KuvoTheme* b) {
    vexo_check(a != nullptr && b != nullptr);
    return vexo_string_equal(a->name, b->name);
}
