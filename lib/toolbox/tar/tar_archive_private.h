#pragma once

// The archive record and the stream operations its records run on, shared by the archive's
// files.

#include "tar_archive.h"

#include "compress.h"
#include "internal/tar_records.h"

#include <cstddef>

#define TAR_ARCHIVE_TAG "TarArch"

// A compressed archive as the records' stream: the file and the decoder reading it.
struct CompressStream {
    File* stream;
    CompressStreamDecoder* decoder;
    // File offset of the compressed data: 7 for heatshrink, 0 for gzip.
    size_t header_skip;
};

struct TarArchive {
    Storage* storage;
    File* stream;
    tar_records::Records tar;
    tar_records::Header header;
    bool is_open;
    bool writing;
    // Set while the records run over a decoder.
    CompressStream* compress;
    // The archive's own path, so that neither unpacking nor archiving touches it.
    VexoString* path;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

// Tries an open up to ten times, 25 ms apart, warning after each failure, and once only for a
// name the card cannot hold; the file stays closed and `error` tells why when it failed.
bool tar_archive_open_file_retrying(File* file, const char* path, FS_AccessMode access, FS_OpenMode mode,
                                    FS_Error* error);

extern const tar_records::StreamOps tar_archive_file_ops;
extern const tar_records::StreamOps tar_archive_compress_ops;
