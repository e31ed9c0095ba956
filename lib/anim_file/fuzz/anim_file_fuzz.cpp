// libFuzzer target for the animation file reader: every input is a whole file, opened with
// anim_file_alloc and, when it loads, played for 200 ticks into an output buffer of exactly the
// size the reader asks for, so AddressSanitizer stops any read or write outside the reader's
// buffers. Some of those ticks also select sections, so ranges, loops and switches are walked
// too.
//
// The file lives in memory behind a stand-in of the storage client that behaves as the card
// does for a reader: seeks stop at the end, reads come back short there.

#include "anim_file.h"

#include <core/log.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

struct Storage {
    const uint8_t* data;
    size_t size;
};

struct File {
    Storage* storage;
    size_t position;
};

extern "C" {

// The reader's misuse checks end here instead of in the runtime's crash report.
__attribute__((noreturn)) void __vexo_crash_implementation(uintptr_t) {
    std::abort();
}

void vexo_log_print_format(VexoLogLevel, const char*, const char*, ...) {}

File* storage_file_alloc(Storage* storage) {
    return new File{storage, 0};
}

void storage_file_free(File* file) {
    delete file;
}

bool storage_file_open(File* file, const char*, FS_AccessMode, FS_OpenMode) {
    file->position = 0;
    return true;
}

FS_Error storage_file_get_error(File*) {
    return FSE_OK;
}

uint64_t storage_file_size(File* file) {
    return file->storage->size;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    const size_t target = from_start ? offset : file->position + offset;
    file->position = std::min(target, file->storage->size);
    return true;
}

size_t storage_file_read(File* file, void* buffer, size_t size) {
    const size_t count = std::min(size, file->storage->size - file->position);
    std::memcpy(buffer, file->storage->data + file->position, count);
    file->position += count;
    return count;
}

} // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kSections[] = {"default", "mid", "tail", "last", "dup", "second", "nope"};
    Storage storage{data, size};
    AnimFile* anim = anim_file_alloc(&storage, "/ext/fuzz.anim");
    if (anim == nullptr) {
        return 0;
    }
    const size_t out_size = anim_file_info(anim).out_buffer_size;
    std::unique_ptr<uint8_t[]> out(new uint8_t[out_size]);
    anim_file_set_out_buf(anim, out.get());
    // The file's last byte steers the section choices, so the fuzzer can vary them.
    const uint8_t steer = data[size - 1];
    for (int tick = 0; tick < 200; tick++) {
        if (tick % 37 == 11) {
            const size_t pick = (steer + tick) % (sizeof(kSections) / sizeof(kSections[0]));
            anim_file_set_section(anim, static_cast<AnimFilePlayFlag>(((steer >> 3) + tick) & 3), kSections[pick]);
        }
        anim_file_frame(anim);
    }
    anim_file_free(anim);
    return 0;
}
