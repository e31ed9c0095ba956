/*
 * Builds small animation files in memory and damages copies of them. An animation is described as
 * frames and sections, encoded by the asset build's writer, and for the broken cases then patched
 * at fixed byte offsets. The patch helpers take and return the bytes by value, so one base serves
 * all cases and nested calls combine several changes. The offsets repeat the layout the writer
 * produces, so a change of that layout has to be followed here.
 */
#include "anim_fixtures.h"

#include <anim_writer.h>

#include <cstdio>
#include <cstdlib>

namespace anim_fixtures {
namespace {

using anim_writer::Animation;
using anim_writer::ColorFormat;
using anim_writer::Encoding;
using anim_writer::Frame;

// Header fields patched below.
constexpr size_t kMaxEncoded = 13;
constexpr size_t kSectionsLength = 16;
constexpr size_t kSectionCount = 24;
constexpr size_t kStoredFrames = 28;
constexpr size_t kDisplayFrames = 32;
// Size of the header, and so the place of the first section record.
constexpr size_t kSections = 36;

// Aborts on a writer error, so no test or seed runs on a half-made file.
Bytes encode(const Animation& animation) {
    Bytes bytes;
    std::string error;
    if (!anim_writer::encode(animation, bytes, error)) {
        std::fprintf(stderr, "fixture: %s\n", error.c_str());
        std::abort();
    }
    return bytes;
}

// Little-endian. The top byte is widened before its shift because a byte promotes to int, where a
// shift by 24 could reach the sign bit.
uint32_t get_u32(const Bytes& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

Bytes with_u32(Bytes bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return bytes;
}

Bytes with_u16(Bytes bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    return bytes;
}

Bytes with_u8(Bytes bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// Reads the table length from the bytes, so it needs a file whose length field is not patched.
size_t frames_start(const Bytes& bytes) {
    return kSections + get_u32(bytes, kSectionsLength);
}

Frame solid(int frame, size_t pixels, uint8_t duration, Encoding encoding = Encoding::Auto) {
    return Frame{anim_writer::pack_rgb888(std::vector<uint32_t>(pixels, colour(frame))), duration, encoding};
}

Animation rgb(uint8_t width) {
    Animation animation;
    animation.width = width;
    animation.height = 1;
    animation.fps = 10;
    animation.format = ColorFormat::Rgb888;
    return animation;
}

} // namespace

// No range check: the frame must be 0 to 5.
uint32_t colour(int frame) {
    static const uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    return kColours[frame];
}

Bytes sequence() {
    Animation animation = rgb(2);
    animation.frames = {solid(0, 2, 1), solid(1, 2, 2), solid(2, 2, 1), solid(3, 2, 1)};
    animation.sections = {{"mid", 1, 3}, {"tail", 2, 3}, {"last", 4, 4}, {"dup", 1, 1}, {"dup", 3, 3}};
    return encode(animation);
}

Bytes two_tick_end() {
    Animation animation = rgb(2);
    animation.frames = {solid(0, 2, 1), solid(1, 2, 2)};
    return encode(animation);
}

// The 0-tick frame is forced to raw, since a coded frame of 0 ticks is one the reader must refuse.
Bytes still() {
    Animation animation = rgb(2);
    animation.frames = {solid(5, 2, 0, Encoding::Raw), solid(0, 2, 1)};
    return encode(animation);
}

// Two 4-bit pixels share one byte, so each 2×1 picture is a single byte.
Bytes gray() {
    Animation animation;
    animation.width = 2;
    animation.height = 1;
    animation.fps = 5;
    animation.format = ColorFormat::Gray4;
    animation.frames = {{{0xA3}, 1, Encoding::Raw}, {{0x5C}, 1, Encoding::Rle}};
    return encode(animation);
}

std::vector<LoadCase> load_cases() {
    const Bytes base = sequence();
    const uint32_t sections_length = get_u32(base, kSectionsLength);
    const uint32_t count = get_u32(base, kSectionCount);
    // This is 5, and ranges include their end, so "default" ends at 4; patching in ticks - 2 = 3
    // ends it one tick early.
    const uint32_t ticks = get_u32(base, kDisplayFrames);
    Bytes longer = base;
    longer.push_back(0);
    const Bytes shorter(base.begin(), base.end() - 1);
    // The section count keeps its value, so this header still announces sections although no table
    // follows.
    const Bytes header_only = with_u32(with_u32(Bytes(base.begin(), base.begin() + kSections), 16, 0), 20, 0);
    return {
        {"valid", base, true},
        {"one byte too long", longer, false},
        {"one byte too short", shorter, false},
        {"sections chunk not ending in 0", with_u8(base, kSections + sections_length - 1, 'x'), false},
        {"one complete record more than the count", with_u32(base, kSectionCount, count - 1), false},
        {"fewer records than the count", with_u32(base, kSectionCount, count + 1), true},
        {"signature", with_u8(base, 7, '1'), false},
        {"flags set", with_u8(base, 8, 1), false},
        {"colour format 2", with_u8(base, 11, 2), false},
        {"no sections", with_u32(base, kSectionCount, 0), false},
        {"no display ticks", with_u32(base, kDisplayFrames, 0), false},
        {"stored frame count is informative", with_u32(base, kStoredFrames, 99), true},
        {"width 0", with_u8(base, 9, 0), false},
        {"height 0", with_u8(base, 10, 0), false},
        {"Gray4 with an even picture", gray(), true},
        {"Gray4 with an odd picture", with_u8(gray(), 9, 3), false},
        {"first section not default", with_u8(base, kSections + 13, 'D'), false},
        {"default ends early", with_u32(base, kSections + 4, ticks - 2), false},
        {"default starts late", with_u32(base, kSections, 1), false},
        {"default past the first frame", with_u32(base, kSections + 8, get_u32(base, kSections + 8) + 1), false},
        {"no section table", header_only, false},
        {"shorter than the header", Bytes(base.begin(), base.begin() + 20), false},
        {"empty", Bytes{}, false},
    };
}

std::vector<FrameCase> frame_cases() {
    Animation animation = rgb(4);
    // Raw is forced here because the offset of the second frame below relies on a body of 4 × 3 =
    // 12 bytes.
    animation.frames = {solid(0, 4, 1, Encoding::Raw), solid(1, 4, 1, Encoding::Rle)};
    animation.sections = {{"second", 1, 1}};
    const Bytes base = encode(animation);
    const size_t f0 = frames_start(base);
    // A frame has a 4-byte header before its body: encoding, duration, then a 16-bit body length.
    const size_t f1 = f0 + 4 + 12;
    // Where the section "second" keeps its first frame's offset: after the default record.
    const size_t second_offs = kSections + 14 + 7 + 8;
    // The byte at f1 + 4 opens the code of a 4-pixel picture, so 3 decodes short and 5 long. For
    // the body cut by the file's end the maximum is raised to 200 first; otherwise a length of 150
    // would already exceed it and the case would test the wrong limit.
    return {
        {"raw body longer than the picture", with_u16(base, f0 + 2, 13), "default", true},
        {"unknown encoding", with_u8(base, f0, 2), "default", true},
        {"coded body above the maximum", with_u16(base, kMaxEncoded, 3), "second", true},
        {"coded frame of 0 ticks", with_u8(base, f1 + 1, 0), "second", true},
        {"code decodes short", with_u8(base, f1 + 4, 3), "second", true},
        {"code decodes long", with_u8(base, f1 + 4, 5), "second", true},
        {"code runs past its body", with_u8(base, f1 + 4, 0x82), "second", true},
        {"body cut by the end of the file", with_u16(with_u16(base, kMaxEncoded, 200), f1 + 2, 150), "second", true},
        {"frame header cut by the end of the file", with_u32(base, second_offs, static_cast<uint32_t>(base.size() - 2)),
            "second", true},
        {"coded frame in a file without coded frames", with_u16(base, kMaxEncoded, 0), "second", false},
    };
}

} // namespace anim_fixtures
