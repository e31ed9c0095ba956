// Opening, detection, counting and closing.

#include "tar_archive_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <cstdlib>
#include <cstring>

namespace {

using tar_records::Status;

constexpr const char* kTag = TAR_ARCHIVE_TAG;
// Ten tries with 25 ms after each failure: a file that stays busy costs about 250 ms of waiting
// before the caller hears false.
constexpr uint32_t kOpenTries = 10;
constexpr uint32_t kOpenRetryMs = 25;

constexpr char kHeatshrinkMagic[4] = {'H', 'S', 'D', 'S'};
// Bytes 0 to 3 hold the magic, 4 the version, 5 the window and 6 the look-ahead; compressed data
// starts at byte 7.
constexpr size_t kHeatshrinkHeaderSize = 7;
constexpr uint16_t kHeatshrinkInputBuffer = 16384;
constexpr uint8_t kGzipMagic[3] = {0x1F, 0x8B, 0x08};
constexpr size_t kUstarOffset = 257;
// The magic and version fields taken together. The embedded zero byte means this has to be
// compared with memcmp over its full size, not as a string.
constexpr char kUstarMagic[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};

bool mode_known(TarOpenMode mode) {
    switch(mode) {
    case TarOpenModeRead:
    case TarOpenModeWrite:
    case TarOpenModeReadHeatshrink:
    case TarOpenModeReadGzip:
    case TarOpenModeReadAuto:
        return true;
    }
    return false;
}

// A failed open is closed here, so callers can simply return false.
bool open_for_reading(TarArchive* archive, const char* path) {
    if(storage_file_open(archive->stream, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        return true;
    }
    storage_file_close(archive->stream);
    return false;
}

// The archive's file is left open at its start.
bool detect_archive_mode(TarArchive* archive, const char* path, TarOpenMode* mode) {
    if(!open_for_reading(archive, path)) {
        VEXO_LOG_E(kTag, "Cannot open file: %s", path);
        return false;
    }
    // 257 + 8 = 265 bytes, just enough to reach the end of the ustar magic. A shorter file is no
    // error: each test below first checks that enough bytes arrived.
    uint8_t head[kUstarOffset + sizeof(kUstarMagic)] = {};
    const size_t got = storage_file_read(archive->stream, head, sizeof(head));
    if(got >= sizeof(kHeatshrinkMagic) && std::memcmp(head, kHeatshrinkMagic, sizeof(kHeatshrinkMagic)) == 0) {
        VEXO_LOG_D(kTag, "Heatshrink detected");
        *mode = TarOpenModeReadHeatshrink;
    } else if(got >= sizeof(kGzipMagic) && std::memcmp(head, kGzipMagic, sizeof(kGzipMagic)) == 0) {
        VEXO_LOG_D(kTag, "Gzip detected");
        *mode = TarOpenModeReadGzip;
    } else if(got == sizeof(head) && std::memcmp(head + kUstarOffset, kUstarMagic, sizeof(kUstarMagic)) == 0) {
        VEXO_LOG_D(kTag, "Tarball detected");
        *mode = TarOpenModeRead;
    } else {
        // Tar files older than ustar carry no magic, so an unknown start is not refused here. The
        // header checksum rejects a file that is no tar once entries are read.
        VEXO_LOG_W(kTag, "File format cannot be recognized, assuming TAR");
        *mode = TarOpenModeRead;
    }
    // The probe moved the file position, while both the plain reader and start_decoder expect to
    // begin at byte 0.
    if(!storage_file_seek(archive->stream, 0, true)) {
        storage_file_close(archive->stream);
        return false;
    }
    return true;
}

// The decoder's input callback; `context` is the File given to compress_stream_decoder_alloc. A
// short count passes through as it is, and the file's error state decides whether the result
// becomes -1.
ssize_t read_compressed(void* context, uint8_t* buffer, size_t size) {
    auto* file = static_cast<File*>(context);
    const size_t got = storage_file_read(file, buffer, size);
    return storage_file_get_error(file) == FSE_OK ? static_cast<ssize_t>(got) : -1;
}

// The header's parameters, or false for a short file, another magic or sizes the decoder
// cannot take: the window would be sized from the file, and an impossible allocation stops the
// system.
bool read_heatshrink_header(File* file, CompressConfigHeatshrink* config) {
    uint8_t header[kHeatshrinkHeaderSize];
    if(storage_file_read(file, header, sizeof(header)) != sizeof(header)
       || std::memcmp(header, kHeatshrinkMagic, sizeof(kHeatshrinkMagic)) != 0) {
        return false;
    }
    const uint8_t window = header[5];
    const uint8_t lookahead = header[6];
    // Both values are base-2 logarithms, so window 15 means 32768 bytes. Window 8 with look-ahead
    // 4 passes; window 4 with look-ahead 4 is refused, as the look-ahead must stay below the
    // window.
    if(window < 4 || window > 15 || lookahead < 3 || lookahead >= window) {
        VEXO_LOG_E(kTag, "Heatshrink window %u and look-ahead %u are out of range", window, lookahead);
        return false;
    }
    *config = CompressConfigHeatshrink{window, lookahead, kHeatshrinkInputBuffer};
    return true;
}

// Expects the file open at byte 0. On false the file is still open and the caller closes it.
bool start_decoder(TarArchive* archive, TarOpenMode mode) {
    CompressConfigHeatshrink config{};
    CompressType type = CompressTypeGzip;
    size_t skip = 0;
    if(mode == TarOpenModeReadHeatshrink) {
        if(!read_heatshrink_header(archive->stream, &config)) {
            return false;
        }
        type = CompressTypeHeatshrink;
        // Reading the header has already moved the file to this offset. Gzip keeps 0 because its
        // own header is left for the decoder to parse.
        skip = kHeatshrinkHeaderSize;
    }
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(type, &config, read_compressed, archive->stream);
    if(decoder == nullptr) {
        return false;
    }
    auto* compress = static_cast<CompressStream*>(std::malloc(sizeof(CompressStream)));
    *compress = CompressStream{archive->stream, decoder, skip};
    archive->compress = compress;
    tar_records::open(&archive->tar, &tar_archive_compress_ops, compress);
    return true;
}

} // namespace

// `error` is written only when a try fails, so it means something only after a false return.
bool tar_archive_open_file_retrying(File* file, const char* path, FS_AccessMode access, FS_OpenMode mode,
                                    FS_Error* error) {
    // The test sees the value before the decrement, so the body runs with 9 down to 0, which is
    // ten opens.
    for(uint32_t tries_left = kOpenTries; tries_left-- > 0;) {
        if(storage_file_open(file, path, access, mode)) {
            return true;
        }
        *error = storage_file_get_error(file);
        storage_file_close(file);
        // A name the card cannot hold never becomes one it can; only a busy file is worth a wait.
        if(*error == FSE_INVALID_NAME) {
            return false;
        }
        VEXO_LOG_W(kTag, "Failed to open '%s', reties: %d", path, static_cast<int>(tries_left));
        vexo_delay_ms(kOpenRetryMs);
    }
    return false;
}

TarArchive* tar_archive_alloc(Storage* storage) {
    vexo_check(storage != nullptr);
    // malloc runs no constructor; assigning a value-initialised TarArchive gives the fields their
    // starting values before any is used.
    auto* archive = static_cast<TarArchive*>(std::malloc(sizeof(TarArchive)));
    *archive = TarArchive{};
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    archive->path = vexo_string_alloc();
    return archive;
}

// `is_open` is set last and only on success, so after a failed open the handle can be opened again
// or freed.
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    vexo_check(archive != nullptr);
    vexo_check(path != nullptr);
    vexo_check(!archive->is_open);
    if(!mode_known(mode)) {
        return false;
    }
    vexo_string_set_str(archive->path, path);
    if(mode == TarOpenModeWrite) {
        if(!storage_file_open(archive->stream, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            storage_file_close(archive->stream);
            return false;
        }
        tar_records::open(&archive->tar, &tar_archive_file_ops, archive->stream);
        archive->writing = true;
        archive->is_open = true;
        return true;
    }

    // Detection replaces the automatic mode with a concrete one and leaves the file open, so the
    // code below handles only plain, heatshrink and gzip.
    if(mode == TarOpenModeReadAuto) {
        if(!detect_archive_mode(archive, path, &mode)) {
            return false;
        }
    } else if(!open_for_reading(archive, path)) {
        return false;
    }
    if(mode == TarOpenModeRead) {
        tar_records::open(&archive->tar, &tar_archive_file_ops, archive->stream);
    } else if(!start_decoder(archive, mode)) {
        storage_file_close(archive->stream);
        return false;
    }
    archive->writing = false;
    archive->is_open = true;
    return true;
}

void tar_archive_free(TarArchive* archive) {
    vexo_check(archive != nullptr);
    if(archive->is_open) {
        // Closing goes through the operations chosen at open, so one call serves both a plain file
        // and a decoder. It must come before the File is freed.
        tar_records::close(&archive->tar);
    }
    storage_file_free(archive->stream);
    vexo_string_free(archive->path);
    std::free(archive);
}

// Only the pointer is stored, so `context` must stay valid for as long as an unpack may use it.
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    vexo_check(archive != nullptr);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

// Rewinds first, so the count does not depend on earlier reads, but it leaves the archive at its
// end and overwrites the shared `header`. With three files, one directory and one symlink the
// result is 5, or 4 with `no_special`.
int32_t tar_archive_get_entries_count(TarArchive* archive, bool no_special) {
    vexo_check(archive != nullptr);
    vexo_check(archive->is_open && !archive->writing);
    Status status = tar_records::rewind(&archive->tar);
    int32_t count = 0;
    while(status == Status::Ok) {
        status = tar_records::read_header(&archive->tar, &archive->header);
        const char type = archive->header.type;
        if(status == Status::Ok && (!no_special || type == tar_records::kTypeFile || type == tar_records::kTypeDirectory)) {
            count++;
        }
    }
    // Only the end-of-archive record counts as success. A failed rewind skips the loop and lands
    // here too, and a partial count is dropped.
    if(status != Status::NullRecord) {
        VEXO_LOG_E(kTag, "Cannot read the archive: %s", tar_records::status_text(status));
        return -1;
    }
    return count;
}
