// The byte streams under the tar records: the archive's file, or a decoder reading it.

#include "tar_archive_private.h"

#include "compress_private.h"

#include <core/check.h>

#include <cstdlib>

namespace {

using tar_records::Status;

// Returns either the byte count or a status code in the same int32_t. A short read becomes
// ReadFail, so the records get a full block or an error.
int32_t file_read(void* stream, void* data, uint32_t size) {
    const size_t got = storage_file_read(static_cast<File*>(stream), data, size);
    return got == size ? static_cast<int32_t>(got) : static_cast<int32_t>(Status::ReadFail);
}

// A partial write, as on a full card, is reported as WriteFail and not as a smaller count.
int32_t file_write(void* stream, const void* data, uint32_t size) {
    const size_t put = storage_file_write(static_cast<File*>(stream), data, size);
    return put == size ? static_cast<int32_t>(put) : static_cast<int32_t>(Status::WriteFail);
}

int32_t file_seek(void* stream, uint64_t offset) {
    // The storage seek takes 32 bits. Without the range check an offset of 4294967296 would be cut
    // to 0 and land at the start of the file.
    if(offset > UINT32_MAX || !storage_file_seek(static_cast<File*>(stream), static_cast<uint32_t>(offset), true)) {
        return static_cast<int32_t>(Status::SeekFail);
    }
    return 0;
}

int32_t file_close(void* stream) {
    storage_file_close(static_cast<File*>(stream));
    return 0;
}

// Unlike file_read, this passes a short count on as it is; only a negative result becomes
// ReadFail.
int32_t compress_read(void* stream, void* data, uint32_t size) {
    auto* compress = static_cast<CompressStream*>(stream);
    const ssize_t got = compress_stream_decoder_read(compress->decoder, static_cast<uint8_t*>(data), size);
    return got < 0 ? static_cast<int32_t>(Status::ReadFail) : static_cast<int32_t>(got);
}

// The stream under these operations is a decoder, which can only read, so every write fails.
int32_t compress_write(void*, const void*, uint32_t) {
    return static_cast<int32_t>(Status::WriteFail);
}

int32_t compress_seek(void* stream, uint64_t offset) {
    auto* compress = static_cast<CompressStream*>(stream);
    if(offset == 0) {
        // The file goes back to the start of the compressed data, past any header, before the
        // decoder is reset; a reset decoder reading on from the old position would get bytes from
        // the middle of the stream.
        const bool rewound = storage_file_seek(compress->stream, static_cast<uint32_t>(compress->header_skip), true)
                             && compress_stream_decoder_reset(compress->decoder);
        return rewound ? 0 : static_cast<int32_t>(Status::SeekFail);
    }
    // The records only ever rewind or move forward.
    vexo_check(offset >= compress_stream_decoder_tell(compress->decoder));
    return compress_stream_decoder_seek(compress->decoder, offset) ? 0 : static_cast<int32_t>(Status::SeekFail);
}

// Frees the decoder before closing the file it reads from. The CompressStream itself goes too, so
// the pointer is dead afterwards, while the File object is closed but not freed here.
int32_t compress_close(void* stream) {
    auto* compress = static_cast<CompressStream*>(stream);
    compress_stream_decoder_free(compress->decoder);
    storage_file_close(compress->stream);
    std::free(compress);
    return 0;
}

} // namespace

// The initialisers go by position: read, write, seek, close.
const tar_records::StreamOps tar_archive_file_ops = {file_read, file_write, file_seek, file_close};
const tar_records::StreamOps tar_archive_compress_ops = {compress_read, compress_write, compress_seek, compress_close};
