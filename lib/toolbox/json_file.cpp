#include "json_file.h"

#include <core/check.h>
#include <core/string.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTemporarySuffix = ".tmp";

// This object is routed onto the system heap (korvane_route_libc), so malloc and free here are
// the heap's. cJSON only falls back to realloc when its hooks are the C library's own, so it never
// needs one from us.
void* json_heap_malloc(size_t size) {
    return malloc(size);
}

void json_heap_free(void* pointer) {
    free(pointer);
}

__attribute__((constructor)) void json_heap_install() {
    cJSON_Hooks hooks{json_heap_malloc, json_heap_free};
    cJSON_InitHooks(&hooks);
}

// Writes `text` to `path` and closes it; true only when every byte reached the file.
JsonFileWrite write_text(Storage* storage, const char* path, const char* text) {
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        storage_file_free(file);
        return JsonFileWriteOpenFailed;
    }
    const size_t length = std::strlen(text);
    const bool written = storage_file_write(file, text, length) == length;
    const bool closed = storage_file_close(file);
    storage_file_free(file);
    return written && closed ? JsonFileWriteOk : JsonFileWriteFailed;
}

} // namespace

int32_t json_file_number_to_int32(double number) {
    if(number >= static_cast<double>(INT32_MAX)) {
        return INT32_MAX;
    }
    if(number <= static_cast<double>(INT32_MIN)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(number);
}

JsonFileRead json_file_read(File* file, char** text) {
    vexo_check(file != nullptr && text != nullptr);
    *text = nullptr;
    const uint64_t size = storage_file_size(file);
    if(size == 0) {
        return JsonFileReadEmpty;
    }
    if(size > JSON_FILE_MAX_SIZE) {
        return JsonFileReadTooLarge;
    }
    auto* buffer = static_cast<char*>(malloc(size + 1));
    if(storage_file_read(file, buffer, size) != size) {
        free(buffer);
        return JsonFileReadShort;
    }
    buffer[size] = '\0';
    *text = buffer;
    return JsonFileReadOk;
}

JsonFileWrite json_file_write(Storage* storage, const char* path, const cJSON* document) {
    vexo_check(storage != nullptr && path != nullptr && document != nullptr);
    char* text = cJSON_Print(document);
    vexo_check(text != nullptr);
    VexoString* temporary = vexo_string_alloc_printf("%s%s", path, kTemporarySuffix);
    JsonFileWrite result = write_text(storage, vexo_string_get_cstr(temporary), text);
    cJSON_free(text);
    if(result == JsonFileWriteOk && storage_common_replace(storage, vexo_string_get_cstr(temporary), path) != FSE_OK) {
        result = JsonFileWriteFailed;
    }
    if(result != JsonFileWriteOk) {
        storage_common_remove(storage, vexo_string_get_cstr(temporary));
    }
    vexo_string_free(temporary);
    return result;
}
