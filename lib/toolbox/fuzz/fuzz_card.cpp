/*
 * Implements the storage, record, log and crash functions over a map from path to content. A
 * handle holds a path and a position, not the content, so handles on one path see each other's
 * writes at once. A count of open handles links storage_file_open, close and free to
 * fuzz_card_clear, which aborts when one is left over from the previous input.
 */
#include "fuzz_card.h"

#include <storage.h>

#include <core/log.h>
#include <core/record.h>
#include <print.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

std::map<std::string, std::string> g_files;
int g_open = 0;
// Gives vexo_record_open a non-null address to return; the storage functions ignore their Storage
// argument.
char g_card;

} // namespace

struct File {
    std::string path;
    bool open = false;
    bool writes = false;
    uint64_t position = 0;
    FS_Error error = FSE_OK;
};

void fuzz_card_put(const std::string& path, const uint8_t* data, size_t size) {
    g_files[path].assign(reinterpret_cast<const char*>(data), size);
}

bool fuzz_card_get(const std::string& path, std::string* content) {
    const auto found = g_files.find(path);
    if(found == g_files.end()) {
        return false;
    }
    *content = found->second;
    return true;
}

void fuzz_card_clear() {
    if(g_open != 0) {
        std::abort();
    }
    g_files.clear();
}

extern "C" {

__attribute__((noreturn)) void __vexo_crash_implementation(uintptr_t) {
    std::abort();
}

void vexo_log_print_format(VexoLogLevel, const char*, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // The text is formatted although nobody reads it, so that the format string and its arguments
    // are exercised too.
    vexo_vsnprintf(line, sizeof(line), format, args);
    va_end(args);
}

void* vexo_record_open(const char*) {
    return &g_card;
}

void vexo_record_close(const char*) {}

File* storage_file_alloc(Storage*) {
    return new File();
}

void storage_file_free(File* file) {
    // Covers handles freed without a close; a closed one was already taken off the count.
    if(file->open) {
        g_open--;
    }
    delete file;
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    file->path = path;
    // Set before the checks below, so a failed open also counts as open until the handle is closed
    // or freed.
    file->open = true;
    g_open++;
    file->writes = (access_mode & FSAM_WRITE) != 0;
    const bool exists = g_files.count(path) != 0;
    if(!exists && open_mode == FSOM_OPEN_EXISTING) {
        file->error = FSE_NOT_EXIST;
        return false;
    }
    if(exists && open_mode == FSOM_CREATE_NEW) {
        file->error = FSE_EXIST;
        return false;
    }
    if(open_mode == FSOM_CREATE_ALWAYS || !exists) {
        // Truncates an existing file or creates an empty one, as the index operator adds a missing
        // path.
        g_files[path].clear();
    }
    file->position = open_mode == FSOM_OPEN_APPEND ? g_files[path].size() : 0;
    file->error = FSE_OK;
    return true;
}

bool storage_file_close(File* file) {
    if(file->open) {
        g_open--;
    }
    file->open = false;
    return true;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    const std::string& content = g_files[file->path];
    // A position at or past the end leaves 0 bytes instead of wrapping around. With 10 bytes of
    // content and position 8, a read of 4 returns 2.
    const size_t available = file->position < content.size() ? content.size() - file->position : 0;
    const size_t count = bytes_to_read < available ? bytes_to_read : available;
    std::memcpy(buff, content.data() + file->position, count);
    file->position += count;
    return count;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    if(!file->writes) {
        file->error = FSE_DENIED;
        return 0;
    }
    std::string& content = g_files[file->path];
    // Grows the content when the write passes its end and never shortens it: 4 bytes at position 8
    // of 10 give 12.
    content.resize(std::max<size_t>(content.size(), file->position + bytes_to_write));
    std::memcpy(content.data() + file->position, buff, bytes_to_write);
    file->position += bytes_to_write;
    return bytes_to_write;
}

uint64_t storage_file_size(File* file) {
    return g_files[file->path].size();
}

FS_Error storage_file_get_error(File* file) {
    return file->error;
}

FS_Error storage_common_remove(Storage*, const char* path) {
    return g_files.erase(path) != 0 ? FSE_OK : FSE_NOT_EXIST;
}

FS_Error storage_common_replace(Storage*, const char* old_path, const char* new_path) {
    const auto found = g_files.find(old_path);
    if(found == g_files.end()) {
        return FSE_NOT_EXIST;
    }
    // The content is taken out before the erase, which invalidates the iterator. Replacing a path
    // by itself therefore keeps its content.
    std::string content = std::move(found->second);
    g_files.erase(found);
    g_files[new_path] = std::move(content);
    return FSE_OK;
}

void storage_common_resolve_path_and_ensure_app_directory(Storage*, VexoString*) {}

} // extern "C"
