// Sections and ranges: which display indices play, where their first frame lies, and what
// happens when a range reaches its end.

#include "anim_file.h"
#include "anim_file_private.h"

#include <core/check.h>

#include <cstring>

namespace {

// Puts the sequence at the range's start. A first picture that is already in the buffer is not
// read again: it stays for the range's override, or else for its own duration.
void start_range(AnimFile* anim, const AnimFileRange& range, AnimFileFrameFlag event) {
    AnimFileSeq& seq = anim->seq;
    seq.disp_frame_idx = range.start;
    seq.last_disp_frame = range.end;
    seq.requested_file_frame = range.start_offset;
    seq.remaining_duration = range.start_duration_override;
    if (seq.requested_file_frame == seq.loaded_file_frame && seq.remaining_duration == 0) {
        seq.remaining_duration = seq.frame_hdr.duration;
    }
    seq.flags |= event;
}

} // namespace

void anim_file_start_set_requested(AnimFile* anim, const AnimFileRange* range) {
    anim->start.active = *range;
    anim->start.is_pending = false;
    start_range(anim, *range, AnimFileFrameFlagSwitchToRequested);
}

void anim_file_start_set_precomputed(AnimFile* anim, const AnimFileRange* range) {
    if ((range->flags & AnimFilePlayFlagFinishCurrent) != 0 && anim->seq.disp_frame_idx != anim->start.active.end) {
        anim->start.pending = *range;
        anim->start.is_pending = true;
        return;
    }
    anim_file_start_set_requested(anim, range);
}

bool anim_file_start_last_frame(AnimFile* anim) {
    if (anim->start.is_pending) {
        anim_file_start_set_requested(anim, &anim->start.pending);
        return true;
    }
    if ((anim->start.active.flags & AnimFilePlayFlagLoop) != 0) {
        start_range(anim, anim->start.active, AnimFileFrameFlagLooping);
        return true;
    }
    anim->seq.flags |= AnimFileFrameFlagFinished;
    return false;
}

bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name) {
    vexo_check(anim != nullptr && name != nullptr);
    struct Context {
        const char* name;
        bool found;
        AnimFileSection section;
    } context{name, false, {}};
    const auto visit = [](const AnimFileSection* section, size_t, void* raw) {
        auto* ctx = static_cast<Context*>(raw);
        if (std::strcmp(section->name, ctx->name) == 0) {
            ctx->found = true;
            ctx->section = *section;
        }
    };
    if (!anim_file_load_iterate_sections(anim, visit, &context) || !context.found) {
        return false;
    }
    const AnimFileSection& section = context.section;
    // A range that runs backwards or past the animation would never meet its end.
    if (section.start > section.end || section.end >= anim->meta.header.display_frame_count) {
        return false;
    }
    const AnimFileRange range{
        .start = section.start,
        .end = section.end,
        .start_offset = section.frame_offs,
        .start_duration_override = section.duration_override,
        .flags = flags,
    };
    anim_file_start_set_precomputed(anim, &range);
    return true;
}
