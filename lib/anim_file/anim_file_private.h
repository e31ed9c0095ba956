#pragma once

// Inside AnimFile: the file's layout, the handle, and the steps of loading and playing, shared by
// the module's files and its tests.

#include "anim_file.h"

#include <cstddef>
#include <cstdint>

constexpr char kAnimFileSignature[8] = {'b', 'i', 'c', 'y', 'c', 'l', 'e', '0'};
constexpr size_t kAnimFileHeaderSize = 36;
constexpr size_t kAnimFileFrameHeaderSize = 4;
// A section record: start, end, frame_offs (4 bytes each), duration_override, then the name and
// its terminator.
constexpr size_t kAnimFileSectionFixedSize = 13;
constexpr size_t kAnimFileSectionMinSize = kAnimFileSectionFixedSize + 1;
// The section table is copied to the heap whole; a card file must not be able to ask for more
// than an animation plausibly needs (hundreds of sections).
constexpr size_t kAnimFileMaxSectionsChunk = 16384;

typedef enum {
    AnimFileFrameEncodingRaw = 0,
    AnimFileFrameEncodingRle = 1,
} AnimFileFrameEncoding;

// The 36 header bytes, little-endian on the card.
struct AnimFileHeader {
    char signature[8];
    uint8_t flags;
    uint8_t width;
    uint8_t height;
    uint8_t color_format;
    uint8_t fps;
    uint16_t max_encoded_length;
    uint8_t _unused;
    uint32_t sections_chunk_length;
    uint32_t frames_chunk_length;
    uint32_t section_count;
    uint32_t file_frame_count;
    uint32_t display_frame_count;
};

struct AnimFileFrameHeader {
    uint8_t encoding;
    uint8_t duration;
    uint16_t encoded_length;
};

// One record of the section table, as read; `name` points into the table's copy.
struct AnimFileSection {
    uint32_t start;
    uint32_t end;
    uint32_t frame_offs;
    uint8_t duration_override;
    const char* name;
};

struct AnimFileMeta {
    AnimFileHeader header;
    AnimFileInfo info;
    // The sections chunk, header.sections_chunk_length bytes.
    uint8_t* sections;
    AnimFileColorFormat color_format;
};

struct AnimFileImg {
    // One coded frame body; NULL when the file holds no coded frames.
    uint8_t* encoded_buffer;
    // One packed Gray4 picture; for Rgb888 the packed picture is the output buffer itself.
    uint8_t* packed_buffer;
    // The caller's.
    uint8_t* color_buffer;
};

struct AnimFileSeq {
    // File offsets of frame headers; loaded 0 means none.
    size_t requested_file_frame;
    size_t loaded_file_frame;
    AnimFileFrameHeader frame_hdr;
    size_t disp_frame_idx;
    size_t last_disp_frame;
    // Ticks the loaded picture still stays; 0: nothing more to show.
    size_t remaining_duration;
    // AnimFileFrameFlag bits gathered since the last report.
    uint32_t flags;
};

struct AnimFileRange {
    size_t start;
    size_t end;
    size_t start_offset;
    size_t start_duration_override;
    AnimFilePlayFlag flags;
};

struct AnimFileStart {
    AnimFileRange active;
    AnimFileRange pending;
    bool is_pending;
};

struct AnimFile {
    File* file;
    uint64_t file_size;
    // Where the file stands after the last frame was read whole (UINT64_MAX: not known). Frames
    // follow each other in the file, so the next one is usually there already, and its seek,
    // one request to the storage thread of three per picture, can be left out.
    uint64_t frame_read_end = UINT64_MAX;
    AnimFileMeta meta;
    AnimFileImg img;
    AnimFileSeq seq;
    AnimFileStart start;
};

// Loading; each false means "refuse the file".
bool anim_file_load_header(AnimFile* anim);
bool anim_file_load_sections(AnimFile* anim);
bool anim_file_load_validate_section_0(AnimFile* anim);
// Walks the records in order, calling `visit` (may be NULL) for each; false when the table holds
// more complete records than the header's section_count.
typedef void (*AnimFileSectionVisitor)(const AnimFileSection* section, size_t index, void* context);
bool anim_file_load_iterate_sections(const AnimFile* anim, AnimFileSectionVisitor visit, void* context);

// Ranges.
void anim_file_start_set_precomputed(AnimFile* anim, const AnimFileRange* range);
void anim_file_start_set_requested(AnimFile* anim, const AnimFileRange* range);
// The active range reached its end: true when playback goes on (a pending range or a loop).
bool anim_file_start_last_frame(AnimFile* anim);

// One tick; AnimFileFrameFlag bits.
uint32_t anim_file_seq_load_current_frame(AnimFile* anim);
// Turns the frame body just read into the output picture.
bool anim_file_img_full_decode(AnimFile* anim);

// Bytes of one packed picture.
size_t anim_file_packed_size(const AnimFile* anim);
