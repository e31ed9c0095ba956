// Opening an animation file: the header, the file's size and the section table are checked
// before anything is played, so playback only has to check the frames it reads.

#include "anim_file.h"
#include "anim_file_private.h"

#include <core/check.h>
#include <core/log.h>

#include <cstdlib>
#include <cstring>

#define TAG "AnimFile"

namespace {

uint16_t get_u16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// Each byte is widened to uint32_t before it is shifted: as a plain int, a top byte of 0x80 or
// more shifted by 24 would reach the sign bit.
uint32_t get_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Fields are picked out one by one because the struct's layout differs from the file's:
// max_encoded_length sits at the odd offset 13 in the file, where the compiler would pad it to 14.
// It also keeps the result independent of the host's byte order.
AnimFileHeader parse_header(const uint8_t* bytes) {
    AnimFileHeader header{};
    std::memcpy(header.signature, bytes, sizeof(header.signature));
    header.flags = bytes[8];
    header.width = bytes[9];
    header.height = bytes[10];
    header.color_format = bytes[11];
    header.fps = bytes[12];
    header.max_encoded_length = get_u16(bytes + 13);
    header._unused = bytes[15];
    header.sections_chunk_length = get_u32(bytes + 16);
    header.frames_chunk_length = get_u32(bytes + 20);
    header.section_count = get_u32(bytes + 24);
    header.file_frame_count = get_u32(bytes + 28);
    header.display_frame_count = get_u32(bytes + 32);
    return header;
}

// Serves both a failed open and anim_file_free. A handle starts zeroed, so buffers that were never
// allocated are null here and free ignores them. color_buffer is left alone because the caller
// owns it.
void release(AnimFile* anim) {
    std::free(anim->meta.sections);
    std::free(anim->img.encoded_buffer);
    std::free(anim->img.packed_buffer);
    storage_file_free(anim->file);
    delete anim;
}

} // namespace

// Gray4 packs two pixels into a byte, Rgb888 takes three bytes a pixel: a 10 × 4 picture needs 20
// or 120 bytes. The result has a meaning only after anim_file_load_header has filled meta.
size_t anim_file_packed_size(const AnimFile* anim) {
    const size_t pixels = anim->meta.info.width * anim->meta.info.height;
    return anim->meta.color_format == AnimFileColorFormatGray4 ? pixels / 2 : pixels * 3;
}

bool anim_file_load_header(AnimFile* anim) {
    uint8_t bytes[kAnimFileHeaderSize];
    if (!storage_file_seek(anim->file, 0, true) ||
        storage_file_read(anim->file, bytes, sizeof(bytes)) != sizeof(bytes)) {
        return false;
    }
    const AnimFileHeader header = parse_header(bytes);
    // A display_frame_count of zero would make display_frame_count - 1 wrap around when section 0
    // is checked.
    if (std::memcmp(header.signature, kAnimFileSignature, sizeof(kAnimFileSignature)) != 0 || header.flags != 0 ||
        header.section_count == 0 || header.display_frame_count == 0) {
        return false;
    }
    if (header.color_format != AnimFileColorFormatRgb888 && header.color_format != AnimFileColorFormatGray4) {
        return false;
    }
    // An empty picture would ask for a zero-byte buffer, and an odd Gray4 picture would be
    // unpacked from half a byte beyond its packed form.
    const size_t pixels = static_cast<size_t>(header.width) * header.height;
    if (pixels == 0 || (header.color_format == AnimFileColorFormatGray4 && pixels % 2 != 0)) {
        return false;
    }
    // Summed in 64 bits, since two 32-bit lengths could wrap and match a small file. With a
    // 21-byte table and 1000 bytes of frames the file must be exactly 1057 bytes; a shorter or
    // longer one is refused.
    const uint64_t expected = kAnimFileHeaderSize + static_cast<uint64_t>(header.sections_chunk_length) +
                              header.frames_chunk_length;
    if (anim->file_size != expected) {
        return false;
    }
    anim->meta.header = header;
    anim->meta.color_format = static_cast<AnimFileColorFormat>(header.color_format);
    anim->meta.info = AnimFileInfo{
        .width = header.width,
        .height = header.height,
        .fps = header.fps,
        .frames = header.display_frame_count,
        .out_buffer_size = pixels * 3,
    };
    return true;
}

bool anim_file_load_sections(AnimFile* anim) {
    const uint32_t length = anim->meta.header.sections_chunk_length;
    if (length < kAnimFileSectionMinSize || length > kAnimFileMaxSectionsChunk) {
        return false;
    }
    anim->meta.sections = static_cast<uint8_t*>(std::malloc(length));
    if (!storage_file_seek(anim->file, kAnimFileHeaderSize, true) ||
        storage_file_read(anim->file, anim->meta.sections, length) != length) {
        return false;
    }
    // Every name then ends inside the chunk.
    return anim->meta.sections[length - 1] == 0;
}

// The visitor is a plain function pointer, so the lambda captures nothing and reaches the handle
// and the result through its context. With 40 display ticks and a 21-byte table, the first record
// must run from 0 to 39 and point at offset 57.
bool anim_file_load_validate_section_0(AnimFile* anim) {
    bool valid = false;
    struct Context {
        const AnimFile* anim;
        bool* valid;
    } context{anim, &valid};
    const auto visit = [](const AnimFileSection* section, size_t index, void* raw) {
        auto* ctx = static_cast<Context*>(raw);
        if (index != 0) {
            return;
        }
        const AnimFileHeader& header = ctx->anim->meta.header;
        *ctx->valid = std::strcmp(section->name, "default") == 0 && section->start == 0 &&
                      section->end == header.display_frame_count - 1 &&
                      section->frame_offs == kAnimFileHeaderSize + header.sections_chunk_length;
    };
    return anim_file_load_iterate_sections(anim, visit, &context) && valid;
}

bool anim_file_load_iterate_sections(const AnimFile* anim, AnimFileSectionVisitor visit, void* context) {
    const uint8_t* chunk = anim->meta.sections;
    const size_t length = anim->meta.header.sections_chunk_length;
    size_t offset = 0;
    size_t index = 0;
    // offset never passes length, so the subtraction cannot wrap: the chunk's last byte is zero,
    // hence a name and its terminator end inside it. A 21-byte chunk holding "default" gives
    // name_length 7, moves offset by 14 + 7 to 21 and ends the loop. A tail under 14 bytes is
    // ignored.
    while (length - offset >= kAnimFileSectionMinSize) {
        // Tested before the visit, so visit gets at most section_count records, but it has already
        // had those when the walk returns false.
        if (index == anim->meta.header.section_count) {
            return false;
        }
        const uint8_t* record = chunk + offset;
        const AnimFileSection section{
            .start = get_u32(record),
            .end = get_u32(record + 4),
            .frame_offs = get_u32(record + 8),
            .duration_override = record[12],
            .name = reinterpret_cast<const char*>(record + kAnimFileSectionFixedSize),
        };
        const size_t name_length = strnlen(section.name, length - offset - kAnimFileSectionFixedSize);
        if (visit != nullptr) {
            visit(&section, index, context);
        }
        offset += kAnimFileSectionMinSize + name_length;
        index++;
    }
    return true;
}

AnimFile* anim_file_alloc(Storage* storage, const char* path) {
    vexo_check(storage != nullptr && path != nullptr);
    auto* anim = new AnimFile{};
    anim->file = storage_file_alloc(storage);
    bool loaded = storage_file_open(anim->file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if (loaded) {
        anim->file_size = storage_file_size(anim->file);
        // The order matters: the header check needs file_size and gives the table's length, and
        // the check of section 0 walks the loaded table. The first failure skips the rest.
        loaded = anim_file_load_header(anim) && anim_file_load_sections(anim) &&
                 anim_file_load_validate_section_0(anim) && anim_file_set_section(anim, AnimFilePlayFlagNone, "default");
    }
    if (!loaded) {
        VEXO_LOG_E(TAG, "Load error");
        release(anim);
        return nullptr;
    }
    return anim;
}

AnimFileInfo anim_file_info(const AnimFile* anim) {
    vexo_check(anim != nullptr);
    return anim->meta.info;
}

void anim_file_set_out_buf(AnimFile* anim, void* buffer) {
    vexo_check(anim != nullptr && buffer != nullptr);
    vexo_check(anim->img.color_buffer == nullptr);
    anim->img.color_buffer = static_cast<uint8_t*>(buffer);
    // Zero leaves encoded_buffer null, and load_frame then refuses run-length coded frames.
    if (anim->meta.header.max_encoded_length != 0) {
        anim->img.encoded_buffer = static_cast<uint8_t*>(std::malloc(anim->meta.header.max_encoded_length));
    }
    if (anim->meta.color_format == AnimFileColorFormatGray4) {
        anim->img.packed_buffer = static_cast<uint8_t*>(std::malloc(anim_file_packed_size(anim)));
    }
}

void anim_file_free(AnimFile* anim) {
    if (anim != nullptr) {
        release(anim);
    }
}
