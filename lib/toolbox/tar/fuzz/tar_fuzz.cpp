// libFuzzer target for the tar records and both decoders under them. Whatever the archive says,
// reading must end in a result: no read past a buffer, no endless loop, no allocation sized by
// the input beyond what the formats allow.
//
// Input: byte 0 picks the stream (0 plain, 1 gzip, 2 heatshrink with the window and look-ahead
// taken from bytes 1 and 2 and brought into range), the rest is the archive.

#include "compress_private.h"
#include "internal/tar_records.h"

#include <core/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// The modules' misuse checks and log lines end here instead of in the runtime.
extern "C" __attribute__((noreturn)) void __vexo_crash_implementation(uintptr_t) {
    std::abort();
}

extern "C" void vexo_log_print_format(VexoLogLevel, const char*, const char*, ...) {}

namespace {

struct Memory {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int32_t memory_read(void* stream, void* out, uint32_t size) {
    auto* memory = static_cast<Memory*>(stream);
    if(memory->size - memory->pos < size) {
        return static_cast<int32_t>(tar_records::Status::ReadFail);
    }
    std::memcpy(out, memory->data + memory->pos, size);
    memory->pos += size;
    return static_cast<int32_t>(size);
}

int32_t memory_seek(void* stream, uint64_t offset) {
    auto* memory = static_cast<Memory*>(stream);
    if(offset > memory->size) {
        return static_cast<int32_t>(tar_records::Status::SeekFail);
    }
    memory->pos = offset;
    return 0;
}

int32_t no_write(void*, const void*, uint32_t) {
    return static_cast<int32_t>(tar_records::Status::WriteFail);
}

int32_t no_close(void*) {
    return 0;
}

ssize_t source_read(void* context, uint8_t* buffer, size_t size) {
    auto* memory = static_cast<Memory*>(context);
    const size_t n = size < memory->size - memory->pos ? size : memory->size - memory->pos;
    std::memcpy(buffer, memory->data + memory->pos, n);
    memory->pos += n;
    return static_cast<ssize_t>(n);
}

constexpr uint64_t kSkipLimit = 1u << 22;

struct Decoded {
    CompressStreamDecoder* decoder;
    Memory* source;
};

int32_t decoded_read(void* stream, void* out, uint32_t size) {
    auto* decoded = static_cast<Decoded*>(stream);
    const ssize_t got = compress_stream_decoder_read(decoded->decoder, static_cast<uint8_t*>(out), size);
    return got < 0 ? static_cast<int32_t>(tar_records::Status::ReadFail) : static_cast<int32_t>(got);
}

int32_t decoded_seek(void* stream, uint64_t offset) {
    auto* decoded = static_cast<Decoded*>(stream);
    if(offset == 0) {
        decoded->source->pos = 0;
        return compress_stream_decoder_reset(decoded->decoder) ? 0 : -5;
    }
    // A skip is bounded by the input's expansion; this bound keeps each run short.
    if(offset > kSkipLimit) {
        return -5;
    }
    return compress_stream_decoder_seek(decoded->decoder, offset) ? 0 : -5;
}

constexpr tar_records::StreamOps kMemoryOps = {memory_read, no_write, memory_seek, no_close};
constexpr tar_records::StreamOps kDecodedOps = {decoded_read, no_write, decoded_seek, no_close};

// Every entry, its data read in odd chunks, twice over with a rewind between.
void walk(tar_records::Records* records) {
    static tar_records::Header header;
    static uint8_t chunk[777];
    for(int pass = 0; pass < 2; pass++) {
        if(tar_records::rewind(records) != tar_records::Status::Ok) {
            return;
        }
        for(int entries = 0; entries < 64; entries++) {
            if(tar_records::read_header(records, &header) != tar_records::Status::Ok) {
                break;
            }
            if(strnlen(header.name, sizeof(header.name)) == sizeof(header.name)) {
                std::abort();
            }
            // Data is read only for the first entries; later ones are skipped over.
            for(int reads = 0; entries < 4 && records->remaining > 0 && reads < 64; reads++) {
                const uint32_t n = records->remaining < sizeof(chunk) ? static_cast<uint32_t>(records->remaining)
                                                                       : static_cast<uint32_t>(sizeof(chunk));
                if(tar_records::read_data(records, chunk, n) != tar_records::Status::Ok) {
                    break;
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 3) {
        return 0;
    }
    Memory memory{data + 3, size - 3, 0};
    tar_records::Records records;
    const uint8_t kind = data[0] % 3;
    if(kind == 0) {
        tar_records::open(&records, &kMemoryOps, &memory);
        walk(&records);
        return 0;
    }
    const uint16_t window = static_cast<uint16_t>(4 + data[1] % 12);
    const uint16_t lookahead = static_cast<uint16_t>(3 + data[2] % (window - 3));
    const CompressConfigHeatshrink config{window, lookahead, 61};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(kind == 1 ? CompressTypeGzip : CompressTypeHeatshrink, &config, source_read, &memory);
    if(decoder == nullptr) {
        std::abort();
    }
    Decoded decoded{decoder, &memory};
    tar_records::open(&records, &kDecodedOps, &decoded);
    walk(&records);
    compress_stream_decoder_finish(decoder);
    compress_stream_decoder_free(decoder);
    return 0;
}
