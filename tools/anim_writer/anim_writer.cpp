/*
 * Serialises an animation into one byte stream: a fixed header, a table of sections, then the
 * frames, each behind a small header of its own. encode first codes the frames and records their
 * start ticks and offsets, because the header and sections are written ahead of the frames yet
 * need their sizes and positions. The pack functions turn pixel values into picture bytes for
 * frames. generate is the body of a generator tool's main: it builds the animation, encodes it and
 * passes the bytes to write_file. Failures travel back as false with a text in error.
 */
#include "anim_writer.h"

#include <toolbox/rle.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace anim_writer {
namespace {

constexpr char kSignature[] = "bicycle0";
// Must equal what encode writes before the sections: 16 bytes up to the five 32-bit fields, then 5
// * 4, which makes 36. Frame offsets are computed from it, so a new header field has to be counted
// here too.
constexpr size_t kHeaderSize = 36;
constexpr size_t kFrameHeaderSize = 4;
// A frame's header stores the body length in 16 bits.
constexpr size_t kMaxBody = 65535;

// Low byte first: 0x1234 becomes 34 12. Higher bits are dropped silently, so callers keep the
// value in range.
void put_u16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

// A frame as it goes into the file: encoding 0 means the body is the picture itself, 1 that it is
// run-length coded. The duration is in ticks.
struct CodedFrame {
    uint8_t encoding;
    uint8_t duration;
    std::vector<uint8_t> body;
};

// Starts from a raw copy and replaces it only if compression succeeds, so a failed attempt is an
// error for Rle but not for Auto. The block is the unit of repetition in bytes: encode passes 1
// for Gray4 and 3 for colour.
bool code_frame(const Frame& frame, size_t block, CodedFrame& coded, std::string& error) {
    coded = CodedFrame{0, frame.duration, frame.picture};
    if (frame.encoding == Encoding::Rle && frame.duration == 0) {
        error = "a run-length coded frame lasts at least one tick";
        return false;
    }
    // The reader refuses coded frames of 0 ticks, so such a frame stays raw.
    if (frame.encoding == Encoding::Rle || (frame.encoding == Encoding::Auto && frame.duration != 0)) {
        // A forced coding gets room for the worst case; Auto keeps the code only when shorter.
        const size_t room = frame.encoding == Encoding::Rle ? frame.picture.size() * 2 + 16 : frame.picture.size();
        std::vector<uint8_t> rle(room);
        size_t length = 0;
        if (rle_compress(frame.picture.data(), frame.picture.size(), rle.data(), rle.size(), block, &length)) {
            rle.resize(length);
            coded.encoding = 1;
            coded.body = std::move(rle);
        } else if (frame.encoding == Encoding::Rle) {
            error = "frame cannot be run-length coded";
            return false;
        }
    }
    // The limit applies to the body after coding. A 240x240 colour picture is 172800 bytes raw, so
    // it passes only if its code is 65535 bytes or less.
    if (coded.body.size() > kMaxBody) {
        error = "frame body above 65535 bytes";
        return false;
    }
    return true;
}

} // namespace

// All checks come before the first write to out, so a failed call leaves its contents as they
// were.
bool encode(const Animation& animation, std::vector<uint8_t>& out, std::string& error) {
    const size_t pixels = static_cast<size_t>(animation.width) * animation.height;
    const bool gray = animation.format == ColorFormat::Gray4;
    // Gray4 puts two pixels in a byte: 128x64 takes 4096 bytes, against 24576 at three bytes a
    // pixel.
    const size_t picture_size = gray ? pixels / 2 : pixels * 3;
    if (pixels == 0 || (gray && pixels % 2 != 0)) {
        error = "picture must have pixels, an even number of them for Gray4";
        return false;
    }
    if (animation.frames.empty()) {
        error = "no frames";
        return false;
    }

    std::vector<CodedFrame> coded(animation.frames.size());
    // First display index and file-relative offset of each frame within the frames chunk.
    std::vector<uint32_t> first_tick(animation.frames.size());
    std::vector<uint32_t> chunk_offset(animation.frames.size());
    uint64_t ticks = 0;
    size_t frames_length = 0;
    size_t max_encoded = 0;
    for (size_t i = 0; i < animation.frames.size(); i++) {
        const Frame& frame = animation.frames[i];
        if (frame.picture.size() != picture_size) {
            error = "frame " + std::to_string(i) + ": picture of " + std::to_string(frame.picture.size()) +
                    " bytes, expected " + std::to_string(picture_size);
            return false;
        }
        if (!code_frame(frame, gray ? 1 : 3, coded[i], error)) {
            error = "frame " + std::to_string(i) + ": " + error;
            return false;
        }
        // Durations 2, 0 and 3 give first ticks 0, 2 and 2, and a total of 5: a frame of 0 ticks
        // shares its start with the next one.
        first_tick[i] = static_cast<uint32_t>(ticks);
        chunk_offset[i] = static_cast<uint32_t>(frames_length);
        ticks += frame.duration;
        frames_length += kFrameHeaderSize + coded[i].body.size();
        // Raw frames do not count, so a file with no coded frame stores 0. The value fits the
        // header's 16 bits because code_frame caps each body.
        if (coded[i].encoding == 1 && coded[i].body.size() > max_encoded) {
            max_encoded = coded[i].body.size();
        }
    }
    // A total of 0 would make ticks - 1 wrap below, and the header holds the total in 32 bits. The
    // 64-bit sum lets an excess be seen here.
    if (ticks == 0 || ticks > UINT32_MAX) {
        error = "the frames' durations must add up to at least one tick";
        return false;
    }

    std::vector<Section> sections;
    // Section ends are inclusive, so 5 ticks give the range 0 to 4. This entry is always first,
    // and its name is refused for the caller's sections.
    sections.push_back({"default", 0, static_cast<uint32_t>(ticks - 1), 0});
    for (const Section& section : animation.sections) {
        if (section.name.empty() || section.name == "default" || section.start > section.end || section.end >= ticks) {
            error = "section \"" + section.name + "\": needs a name other than default and a range inside 0.." +
                    std::to_string(ticks - 1);
            return false;
        }
        sections.push_back(section);
    }
    size_t sections_length = 0;
    for (const Section& section : sections) {
        // The 14 bytes are three 32-bit fields, the override byte and the name's terminator. With
        // "default" alone the table takes 21 bytes and the frames start at 57.
        sections_length += 14 + section.name.size();
    }
    const uint32_t frames_start = static_cast<uint32_t>(kHeaderSize + sections_length);

    out.assign(kSignature, kSignature + 8);
    out.push_back(0);
    out.push_back(animation.width);
    out.push_back(animation.height);
    out.push_back(static_cast<uint8_t>(animation.format));
    out.push_back(animation.fps);
    put_u16(out, static_cast<uint32_t>(max_encoded));
    out.push_back(0);
    put_u32(out, static_cast<uint32_t>(sections_length));
    put_u32(out, static_cast<uint32_t>(frames_length));
    put_u32(out, static_cast<uint32_t>(sections.size()));
    put_u32(out, static_cast<uint32_t>(animation.frames.size()));
    put_u32(out, static_cast<uint32_t>(ticks));

    for (const Section& section : sections) {
        // The frame on screen at `start`: the last one that begins at or before it and lasts
        // (the whole animation begins with the first frame, whatever it lasts).
        size_t frame = 0;
        // With durations 2, 0 and 3, a section starting at tick 2 gets the third frame, as the
        // second is never on screen.
        for (size_t i = 0; i < animation.frames.size() && section.name != "default"; i++) {
            if (first_tick[i] <= section.start && animation.frames[i].duration != 0) {
                frame = i;
            }
        }
        uint8_t override = section.duration_override;
        // A section that starts inside a frame shows only what is left of it. With durations 4 and
        // 5 and a start at 6, the second frame began at 4 and ends at 9, so the override is 3. A
        // start on the frame's first tick leaves 0, and an override set by the caller wins.
        if (override == 0 && first_tick[frame] < section.start) {
            override = static_cast<uint8_t>(first_tick[frame] + animation.frames[frame].duration - section.start);
        }
        put_u32(out, section.start);
        put_u32(out, section.end);
        // Counted from the start of the file, and pointing at the frame's 4-byte header, not its
        // body.
        put_u32(out, frames_start + chunk_offset[frame]);
        out.push_back(override);
        out.insert(out.end(), section.name.begin(), section.name.end());
        out.push_back(0);
    }
    // Order and sizes must stay as the first loop counted them, or the offsets already written in
    // the sections would miss their frames.
    for (const CodedFrame& frame : coded) {
        out.push_back(frame.encoding);
        out.push_back(frame.duration);
        put_u16(out, static_cast<uint32_t>(frame.body.size()));
        out.insert(out.end(), frame.body.begin(), frame.body.end());
    }
    return true;
}

// Lowest byte first, with the top byte ignored: 0x00112233 becomes 33 22 11.
std::vector<uint8_t> pack_rgb888(const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> packed;
    packed.reserve(pixels.size() * 3);
    for (uint32_t pixel : pixels) {
        packed.push_back(static_cast<uint8_t>(pixel));
        packed.push_back(static_cast<uint8_t>(pixel >> 8));
        packed.push_back(static_cast<uint8_t>(pixel >> 16));
    }
    return packed;
}

// The first level of a pair takes the high half: 3 and 10 give 0x3A. Only the low four bits of a
// level are kept, and a last unpaired level is dropped.
std::vector<uint8_t> pack_gray4(const std::vector<uint8_t>& levels) {
    std::vector<uint8_t> packed;
    packed.reserve(levels.size() / 2);
    for (size_t i = 0; i + 1 < levels.size(); i += 2) {
        packed.push_back(static_cast<uint8_t>((levels[i] & 0x0F) << 4 | (levels[i + 1] & 0x0F)));
    }
    return packed;
}

// Writing beside the target and renaming keeps a failed write from truncating a file already at
// path. The inner scope closes the stream before the rename.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!stream.good()) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    std::error_code failure;
    std::filesystem::rename(temporary, path, failure);
    if (failure) {
        error = "cannot rename to " + path + ": " + failure.message();
        // The message has to be taken before this call, which overwrites failure with its own
        // result.
        std::filesystem::remove(temporary, failure);
        return false;
    }
    return true;
}

// Returns 2 for a wrong argument count, 1 when encoding or writing fails and 0 on success. If
// encode fails, write_file is not called, so an existing output file stays as it was.
int generate(int argc, char** argv, const std::function<Animation()>& build) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output.anim\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!encode(build(), bytes, error) || !write_file(argv[1], bytes, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}

} // namespace anim_writer
