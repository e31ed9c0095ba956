// Playing: one call per display tick decides whether a new picture is due, reads only that
// frame and decodes it into the caller's buffer. Frames are checked as they are read, since
// loading checked only the header and the section table.

#include "anim_file.h"
#include "anim_file_private.h"

#include <core/check.h>
#include <core/log.h>
#include <toolbox/rle.h>

#define TAG "AnimFile"

namespace {

constexpr size_t kRgb888BlockSize = 3;
constexpr size_t kGray4BlockSize = 1;

uint32_t take_flags(AnimFile* anim, uint32_t extra) {
    const uint32_t flags = anim->seq.flags | extra;
    anim->seq.flags = 0;
    return flags;
}

uint32_t load_error(bool log = true) {
    if (log) {
        VEXO_LOG_E(TAG, "Load error");
    }
    return AnimFileFrameFlagError;
}

// Reads, checks and decodes the requested frame. A failure leaves the sequence as it was, so the
// next tick tries the same frame again.
uint32_t load_frame(AnimFile* anim) {
    AnimFileSeq& seq = anim->seq;
    uint8_t bytes[kAnimFileFrameHeaderSize];
    const bool there = anim->frame_read_end == seq.requested_file_frame;
    // A read that fails half way leaves the position unknown.
    anim->frame_read_end = UINT64_MAX;
    if (seq.requested_file_frame > UINT32_MAX ||
        (!there && !storage_file_seek(anim->file, seq.requested_file_frame, true)) ||
        storage_file_read(anim->file, bytes, sizeof(bytes)) != sizeof(bytes)) {
        return load_error();
    }
    const AnimFileFrameHeader header{
        .encoding = bytes[0],
        .duration = bytes[1],
        .encoded_length = static_cast<uint16_t>(bytes[2] | bytes[3] << 8),
    };
    // A body cut short by the end of the file would be half read into the caller's picture.
    const AnimFileHeader& file_header = anim->meta.header;
    const uint64_t file_end = kAnimFileHeaderSize + static_cast<uint64_t>(file_header.sections_chunk_length) +
                              file_header.frames_chunk_length;
    if (seq.requested_file_frame + kAnimFileFrameHeaderSize + header.encoded_length > file_end) {
        return load_error();
    }
    uint8_t* destination = nullptr;
    if (header.encoding == AnimFileFrameEncodingRaw) {
        if (header.encoded_length > anim_file_packed_size(anim)) {
            return load_error();
        }
        destination = anim->meta.color_format == AnimFileColorFormatGray4 ? anim->img.packed_buffer
                                                                          : anim->img.color_buffer;
    } else if (header.encoding == AnimFileFrameEncodingRle) {
        if (anim->img.encoded_buffer == nullptr) {
            return load_error(false);
        }
        if (header.encoded_length > anim->meta.header.max_encoded_length || header.duration == 0) {
            return load_error();
        }
        destination = anim->img.encoded_buffer;
    } else {
        return load_error();
    }
    if (storage_file_read(anim->file, destination, header.encoded_length) != header.encoded_length) {
        return load_error();
    }
    anim->frame_read_end = seq.requested_file_frame + kAnimFileFrameHeaderSize + header.encoded_length;
    const AnimFileFrameHeader previous = seq.frame_hdr;
    seq.frame_hdr = header;
    if (!anim_file_img_full_decode(anim)) {
        seq.frame_hdr = previous;
        return load_error();
    }

    seq.loaded_file_frame = seq.requested_file_frame;
    if (seq.remaining_duration == 0) {
        seq.remaining_duration = header.duration;
    }
    uint32_t flags = AnimFileFrameFlagNone;
    const bool at_end = seq.disp_frame_idx >= seq.last_disp_frame;
    if (at_end || (seq.remaining_duration != 0 && seq.disp_frame_idx + seq.remaining_duration - 1 >= seq.last_disp_frame)) {
        flags |= AnimFileFrameFlagLast;
    }
    // What follows a last frame of one tick is settled now; when nothing follows, the next tick
    // reports the end, after the picture has been shown.
    if (at_end && (anim->start.is_pending || (anim->start.active.flags & AnimFilePlayFlagLoop) != 0)) {
        anim_file_start_last_frame(anim);
    }
    return take_flags(anim, flags);
}

} // namespace

bool anim_file_img_full_decode(AnimFile* anim) {
    const AnimFileFrameHeader& header = anim->seq.frame_hdr;
    const bool gray = anim->meta.color_format == AnimFileColorFormatGray4;
    uint8_t* packed = gray ? anim->img.packed_buffer : anim->img.color_buffer;
    const size_t packed_size = anim_file_packed_size(anim);
    if (header.encoding == AnimFileFrameEncodingRle) {
        size_t produced = 0;
        if (!rle_decompress(anim->img.encoded_buffer, header.encoded_length, packed, packed_size,
                gray ? kGray4BlockSize : kRgb888BlockSize, &produced) ||
            produced != packed_size) {
            return false;
        }
    }
    if (gray) {
        uint8_t* out = anim->img.color_buffer;
        for (size_t i = 0; i < packed_size; i++) {
            const uint8_t high = static_cast<uint8_t>((packed[i] >> 4) * 16);
            const uint8_t low = static_cast<uint8_t>((packed[i] & 0x0F) * 16);
            out[0] = out[1] = out[2] = high;
            out[3] = out[4] = out[5] = low;
            out += 6;
        }
    }
    return true;
}

uint32_t anim_file_seq_load_current_frame(AnimFile* anim) {
    AnimFileSeq& seq = anim->seq;
    if (seq.requested_file_frame != seq.loaded_file_frame) {
        return load_frame(anim);
    }
    if (seq.remaining_duration == 0) {
        return take_flags(anim, AnimFileFrameFlagNoChange);
    }
    if (seq.disp_frame_idx >= seq.last_disp_frame) {
        if (!anim_file_start_last_frame(anim)) {
            seq.remaining_duration = 0;
            return take_flags(anim, AnimFileFrameFlagNone);
        }
        // The last frame has had all its ticks: the new range's first picture is due now.
        if (seq.requested_file_frame != seq.loaded_file_frame) {
            return load_frame(anim);
        }
        return take_flags(anim, AnimFileFrameFlagNoChange);
    }
    seq.disp_frame_idx++;
    seq.remaining_duration--;
    if (seq.remaining_duration != 0) {
        return take_flags(anim, AnimFileFrameFlagNoChange);
    }
    seq.requested_file_frame = seq.loaded_file_frame + kAnimFileFrameHeaderSize + seq.frame_hdr.encoded_length;
    return load_frame(anim);
}

AnimFileFrameInfo anim_file_frame(AnimFile* anim) {
    vexo_check(anim != nullptr);
    vexo_check(anim->img.color_buffer != nullptr);
    const size_t index = anim->seq.disp_frame_idx;
    return AnimFileFrameInfo{
        .flags = static_cast<AnimFileFrameFlag>(anim_file_seq_load_current_frame(anim)),
        .index = index,
    };
}
