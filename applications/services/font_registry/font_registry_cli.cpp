/*
 * Implements the "fontstat" command: without arguments it opens the registry's record and prints a
 * totals line and one row per cached font; with any argument it prints the usage and leaves the
 * registry alone. It reads the map directly, so it takes the registry's mutex itself.
 */
#include "font_registry_private.h"

#include <core/record.h>
#include <core/string.h>

#include <stb/stb_ds.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void print_usage() {
    std::printf("Usage: fontstat [options]\r\n");
    std::printf("Print font registry cache state.\r\n");
    std::printf("Options:\r\n");
    std::printf("  -h, --help    Show this help message\r\n");
}

void print_cache(FontRegistry* registry) {
    // Rows are formatted under the mutex, because an eviction may free a key, and printed after
    // its release, so slow output does not hold up threads that load fonts.
    std::vector<std::string> lines;
    size_t total = 0;
    size_t count = 0;
    {
        vexo_mutex_acquire(registry->mutex, VexoWaitForever);
        count = static_cast<size_t>(shlen(registry->loaded_fonts));
        for (size_t i = 0; i < count; ++i) {
            const FontRegistryLoadedFont& entry = registry->loaded_fonts[i];
            char line[128];
            std::snprintf(line, sizeof(line), "%-50s %4zu %8zu\r\n", entry.key, entry.references,
                          entry.estimated_memory_size);
            lines.emplace_back(line);
            // A font whose load has not stored its size yet adds 0.
            total += entry.estimated_memory_size;
        }
        vexo_mutex_release(registry->mutex);
    }
    std::printf("Loaded: %zu fonts, %zu bytes\r\n", count, total);
    std::printf("%-50s %4s %8s\r\n", "Font", "Refs", "Size");
    for (const std::string& line : lines) {
        std::printf("%s", line.c_str());
    }
}

} // namespace

extern "C" void font_registry_fontstat_cli(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    VexoString* word = vexo_string_alloc();
    // The first word decides: the body always returns, so later words are not read.
    while (args_read_string_and_trim(args, word)) {
        const char* text = vexo_string_get_cstr(word);
        if (std::strcmp(text, "-h") != 0 && std::strcmp(text, "--help") != 0) {
            std::printf("Unknown argument: %s\r\n", text);
        }
        print_usage();
        vexo_string_free(word);
        return;
    }
    vexo_string_free(word);
    auto* registry = static_cast<FontRegistry*>(vexo_record_open(RECORD_FONT_REGISTRY));
    print_cache(registry);
    vexo_record_close(RECORD_FONT_REGISTRY);
}
