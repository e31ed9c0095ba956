/*
 * Keeps the fonts read from the card in a map from path to loaded font and hands out plain font
 * pointers counted by use. A load answers from the compiled-in table first, then from the map, and
 * reads the file only when both miss; a file that cannot be read yields the default font and
 * leaves no entry. An unload finds the entry by its font pointer and drops the count. An unload,
 * or a load that adds an entry, then runs one eviction step. The registry's mutex guards the map
 * and the access counter.
 */
#include "font_registry.h"
#include "font_registry_private.h"

#include <kuvo_builtin_fonts.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdio>
#include <cstring>

#define STB_DS_IMPLEMENTATION
#include <stb/stb_ds.h>

namespace {

constexpr const char* kTag = "FontRegistry";
constexpr size_t kEvictFrom = 8;
constexpr size_t kPathMax = 256;

// Returned when a file fails to load, and the one pointer unload ignores, so neither a fallback
// nor the compiled-in path needs a count.
const lv_font_t* const kDefaultFont = &lv_font_kuvo_regular_5;

// Holds the mutex for a scope, so the early returns in load and unload release it too.
class Lock {
public:
    explicit Lock(FontRegistry* registry) : mutex_(registry->mutex) {
        vexo_check(vexo_mutex_acquire(mutex_, VexoWaitForever) == VexoStatusOk);
    }
    ~Lock() { vexo_check(vexo_mutex_release(mutex_) == VexoStatusOk); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    VexoMutex* mutex_;
};

const lv_font_t* baked_font(const char* path) {
    for (size_t i = 0; i < font_registry_baked_count; ++i) {
        if (std::strcmp(font_registry_baked[i].simulated_path, path) == 0) {
            return font_registry_baked[i].font;
        }
    }
    return nullptr;
}

// Under the mutex. Frees the unused font loaded longest ago once the cache holds enough.
void evict_step(FontRegistry* registry) {
    const ptrdiff_t count = shlen(registry->loaded_fonts);
    if (count < static_cast<ptrdiff_t>(kEvictFrom)) {
        return;
    }
    ptrdiff_t oldest = -1;
    for (ptrdiff_t i = 0; i < count; ++i) {
        const FontRegistryLoadedFont& entry = registry->loaded_fonts[i];
        // Among unused entries with last_access 8, 2 and 3, the one with 2 goes; an entry in use
        // is passed over however old it is.
        if (entry.references == 0
            && (oldest < 0 || entry.last_access < registry->loaded_fonts[oldest].last_access)) {
            oldest = i;
        }
    }
    // Every font is in use, so the cache stays above its threshold until a later step finds a free
    // one.
    if (oldest < 0) {
        return;
    }
    FontRegistryLoadedFont& victim = registry->loaded_fonts[oldest];
    VEXO_LOG_T(kTag, "Font \"%s\": evicting from cache", victim.key);
    lv_binfont_destroy(victim.loaded_data);
    // shdel moves the last entry into the gap, so indexes and references into the map taken before
    // this step no longer hold.
    shdel(registry->loaded_fonts, victim.key);
}

size_t file_size(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK ? static_cast<size_t>(info.size) : 0;
}

} // namespace

// Rows here get no cache entry. Unload skips only the default font, so a row with another font
// would need the same exemption there.
const FontRegistryBaked font_registry_baked[] = {
    {"/ext/apps_assets/shared/fonts/kuvo_regular_5.font", &lv_font_kuvo_regular_5},
};
const size_t font_registry_baked_count = sizeof(font_registry_baked) / sizeof(font_registry_baked[0]);

FontRegistry* font_registry_alloc(Storage* storage) {
    vexo_check(storage != nullptr);
    auto* registry = static_cast<FontRegistry*>(malloc(sizeof(FontRegistry)));
    registry->storage = storage;
    registry->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    registry->loaded_fonts = nullptr;
    registry->access_counter = 0;
    // Keys are the map's own copies, so callers may pass paths they free afterwards.
    sh_new_strdup(registry->loaded_fonts);
    return registry;
}

// Takes no lock and ignores the counts: no other thread may be using the registry, and font
// pointers it handed out die here.
void font_registry_free(FontRegistry* registry) {
    vexo_check(registry != nullptr);
    for (ptrdiff_t i = 0; i < shlen(registry->loaded_fonts); ++i) {
        lv_binfont_destroy(registry->loaded_fonts[i].loaded_data);
    }
    shfree(registry->loaded_fonts);
    vexo_mutex_free(registry->mutex);
    free(registry);
}

size_t font_registry_count(FontRegistry* registry) {
    Lock lock(registry);
    return static_cast<size_t>(shlen(registry->loaded_fonts));
}

const FontRegistryLoadedFont* font_registry_find(FontRegistry* registry, const char* path) {
    // Even a lookup needs the mutex, because shgeti writes the found index into the map's own
    // header.
    Lock lock(registry);
    const ptrdiff_t index = shgeti(registry->loaded_fonts, path);
    return index < 0 ? nullptr : &registry->loaded_fonts[index];
}

extern "C" const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* path) {
    vexo_check(registry != nullptr && path != nullptr);
    const lv_font_t* result = nullptr;
    {
        Lock lock(registry);
        if (const lv_font_t* baked = baked_font(path)) {
            VEXO_LOG_T(kTag, "Font \"%s\": baked", path);
            return baked;
        }
        const ptrdiff_t index = shgeti(registry->loaded_fonts, path);
        if (index >= 0) {
            FontRegistryLoadedFont& entry = registry->loaded_fonts[index];
            entry.references++;
            entry.last_access = ++registry->access_counter;
            VEXO_LOG_T(kTag, "Font \"%s\": references=%zu (+1)", path, entry.references);
            result = entry.loaded_data;
        } else {
            char lv_path[kPathMax];
            std::snprintf(lv_path, sizeof(lv_path), "C:%s", path);
            lv_font_t* font = lv_binfont_create(lv_path);
            if (font == nullptr) {
                VEXO_LOG_W(kTag, "Font \"%s\" failed to load, using default", path);
                return kDefaultFont;
            }
            // Counted outside shputs, which evaluates its argument more than once.
            const size_t access = ++registry->access_counter;
            shputs(registry->loaded_fonts, (FontRegistryLoadedFont{const_cast<char*>(path), font, 1, access, 0}));
            VEXO_LOG_T(kTag, "Font \"%s\": references=1 (newly loaded)", path);
            // The new entry already has one reference, so this step cannot pick it.
            evict_step(registry);
            result = font;
        }
    }
    // The size is read without the mutex (it waits on the card), but stored under it: meanwhile
    // another thread may have grown the map (moving its entries) or evicted this very font.
    const size_t size = file_size(registry->storage, path);
    Lock lock(registry);
    const ptrdiff_t index = shgeti(registry->loaded_fonts, path);
    if (index >= 0) {
        registry->loaded_fonts[index].estimated_memory_size = size;
    }
    return result;
}

extern "C" void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font) {
    vexo_check(registry != nullptr && font != nullptr);
    if (font == kDefaultFont) {
        return;
    }
    Lock lock(registry);
    // The map is keyed by path and the caller has only the font, hence the linear search.
    for (ptrdiff_t i = 0; i < shlen(registry->loaded_fonts); ++i) {
        FontRegistryLoadedFont& entry = registry->loaded_fonts[i];
        if (entry.loaded_data == font) {
            vexo_check(entry.references > 0);
            entry.references--;
            VEXO_LOG_T(kTag, "Font \"%s\": references=%zu (-1)", entry.key, entry.references);
            // May free the font just released, so the entry must not be touched afterwards.
            evict_step(registry);
            return;
        }
    }
    vexo_crash("Font provided to `unload` is not loaded in this FontRegistry");
}

extern "C" void font_registry_startup(void) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    vexo_record_create(RECORD_FONT_REGISTRY, font_registry_alloc(storage));
}
