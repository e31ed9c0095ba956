/*
 * Runs the stream operations on one storage File, which alone holds the position and size; nothing
 * is cached here. Calls come in through kFileStreamTable, are checked to belong to this kind of
 * stream and become storage requests. Replacing bytes in the middle takes a second file stream as
 * scratch: the new content is put together there, copied back over the original and cut to length.
 * A stream has to be allocated and then opened before its data can be used.
 */
#include "file_stream.h"

#include "stream_i.h"

#include "../storage_composite.h"

#include <core/check.h>
#include <core/string.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr const char* kScratchDir = "/ext";
constexpr const char* kScratchName = ".scratch";
constexpr const char* kScratchExtension = ".pad";
constexpr uint8_t kScratchNameMax = 255;

// The base comes first so that a Stream pointer and a FileStream pointer are the same address,
// which the cast in as_file_stream relies on. The storage is borrowed: it is kept to open scratch
// files and is not released with the stream.
struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

// Declared ahead of its definition because as_file_stream recognises a file stream by this table's
// address.
extern const StreamVTable kFileStreamTable;

FileStream* as_file_stream(Stream* stream) {
    vexo_check(stream != nullptr);
    vexo_check(stream->vtable == &kFileStreamTable);
    return reinterpret_cast<FileStream*>(stream);
}

File* file_of(Stream* stream) {
    return as_file_stream(stream)->file;
}

void file_stream_free(Stream* stream) {
    FileStream* self = as_file_stream(stream);
    storage_file_free(self->file);
    std::free(self);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_of(stream));
}

void file_stream_clean(Stream* stream) {
    File* file = file_of(stream);
    // Truncation cuts at the current position, so the position has to be 0 to empty the file.
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_of(stream);
    const int64_t size = static_cast<int64_t>(storage_file_size(file));
    // The target is worked out in 64 bits, so that a negative offset cannot wrap around. An
    // unknown offset type leaves -1 and is handled like a target before the start. With size 100,
    // -30 from the end gives 70, while +10 from the end gives 110, lands at 100 and returns false.
    int64_t target = -1;
    switch(offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    case StreamOffsetFromCurrent:
        target = static_cast<int64_t>(storage_file_tell(file)) + offset;
        break;
    }
    if(target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if(target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(file_of(stream)));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(file_of(stream)));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_of(stream), data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_of(stream), data, size);
}

// Builds the new content in the scratch file, then copies it back over the stream.
bool rewrite_through(Stream* stream, Stream* scratch, size_t delete_size, StreamWriteCB write_callback,
                     const void* context) {
    // Both are read before the rewind, which loses the position. Example: size 10, position 4, 3
    // bytes deleted, 5 inserted. The scratch gets 4 + 5 bytes, then the 3 left behind the gap, 12
    // in all, and the position ends at 9.
    const size_t position = stream_tell(stream);
    const size_t size = stream_size(stream);
    if(!stream_rewind(stream) || stream_copy(stream, scratch, position) != position) {
        return false;
    }
    const size_t deleted = std::min(delete_size, size - position);
    // Up to here the stream has only been read, so a cancelling callback leaves its content as it
    // was.
    if(write_callback != nullptr && !write_callback(scratch, context)) {
        return false;
    }
    // Taken before the tail is appended, while the scratch position is still just behind the
    // inserted bytes.
    const size_t new_position = stream_tell(scratch);
    const size_t rest = size - position - deleted;
    if(!stream_seek(stream, static_cast<int32_t>(deleted), StreamOffsetFromCurrent) ||
       stream_copy(stream, scratch, rest) != rest) {
        return false;
    }
    const size_t new_size = stream_size(scratch);
    // Both streams are rewound and the original is overwritten from 0; a failure from here on can
    // leave it partly rewritten.
    if(stream_copy_full(scratch, stream) != new_size) {
        return false;
    }
    // The copy left the position at the new end, where truncation cuts. Without it, content
    // shrinking from 10 bytes to 8 would keep 2 old bytes at the end.
    return storage_file_truncate(file_of(stream)) &&
           stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart);
}

bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                                   const void* context) {
    FileStream* self = as_file_stream(stream);
    VexoString* name = vexo_string_alloc();
    storage_get_next_filename(self->storage, kScratchDir, kScratchName, kScratchExtension, name, kScratchNameMax);
    VexoString* path = vexo_string_alloc_printf("%s/%s%s", kScratchDir, vexo_string_get_cstr(name), kScratchExtension);
    vexo_string_free(name);

    Stream* scratch = file_stream_alloc(self->storage);
    bool ok = false;
    if(file_stream_open(scratch, vexo_string_get_cstr(path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) {
        ok = rewrite_through(stream, scratch, delete_size, write_callback, context);
        // Freeing the stream closes the scratch file, which comes before removing it by path.
        stream_free(scratch);
        storage_common_remove(self->storage, vexo_string_get_cstr(path));
    } else {
        // Not ours to remove: the name may have been taken meanwhile.
        stream_free(scratch);
    }
    vexo_string_free(path);
    return ok;
}

const StreamVTable kFileStreamTable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert,
};

} // namespace

Stream* file_stream_alloc(Storage* storage) {
    vexo_check(storage != nullptr);
    auto* self = static_cast<FileStream*>(std::malloc(sizeof(FileStream)));
    self->stream_base.vtable = &kFileStreamTable;
    self->storage = storage;
    self->file = storage_file_alloc(storage);
    return &self->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(file_of(stream), path, access_mode, open_mode);
}

// A failure on the scratch file is recorded in that stream's own File, not in this one.
FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(file_of(stream));
}
