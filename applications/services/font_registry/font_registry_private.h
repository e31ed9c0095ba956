#pragma once

// The registry's record and cache, shared by its own files and its tests.

#include "font_registry.h"

#include <core/mutex.h>
#include <cli.h>
#include <storage.h>

#include <cstddef>

struct FontRegistryLoadedFont {
    char* key; // the map's own copy of the path
    lv_font_t* loaded_data;
    size_t references;
    size_t last_access;
    size_t estimated_memory_size;
};

struct FontRegistry {
    Storage* storage;
    VexoMutex* mutex;
    FontRegistryLoadedFont* loaded_fonts; // string-keyed hash map
    size_t access_counter;
};

// The cache starts empty; fonts load through the toolkit's "C:" drive, which must be registered.
FontRegistry* font_registry_alloc(Storage* storage);
// Destroys every cached font; for tests (the system's registry lives for ever).
void font_registry_free(FontRegistry* registry);

// Entries in the cache.
size_t font_registry_count(FontRegistry* registry);
// The cached entry for `path`, or NULL. Call with no other thread loading or unloading.
const FontRegistryLoadedFont* font_registry_find(FontRegistry* registry, const char* path);

extern const FontRegistryBaked font_registry_baked[];
extern const size_t font_registry_baked_count;

extern "C" void font_registry_fontstat_cli(PipeSide* pipe, VexoString* args, void* context);
