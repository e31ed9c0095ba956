#pragma once

/*
 * The pre-scan of a Lottie file, run before the renderer sees a byte of it.
 *
 * The renderer reads JSON by recursive descent, builds its scene by recursion, multiplies shapes
 * by repeater copies and layers by precomposition references, and opens the image files that
 * assets name. A card file can therefore overflow the Lottie thread's stack, make one frame cost
 * minutes or open files outside the card. The scan walks the text once, with an explicit stack
 * of bounded height and no recursion, and refuses a file that
 *  - is larger than `max_bytes` or is not one well-formed JSON value,
 *  - nests objects and arrays deeper than `max_depth`,
 *  - has more layers than `max_layers` or shape items than `max_shapes` once repeater copies and
 *    precomposition references have multiplied them (counted generously: every repeater is taken
 *    to copy its whole group, at the most copies any of its keyframes asks for),
 *  - has a repeater of more than `max_repeater_copies` copies,
 *  - has precompositions that refer to each other in a cycle or chain deeper than
 *    `max_precomp_depth`,
 *  - has an image asset that is not embedded as a "data:" URI (the renderer would open it with
 *    the host's file calls), or one whose members the renderer could stumble over before it has
 *    read that the image is embedded.
 * The limits lie far above what real animations reach; they only keep hostile files out.
 *
 * Pure: no storage, heap beyond the scan's own bookkeeping (bounded by the file's size), or log.
 */

#include <cstddef>
#include <cstdint>

namespace lottie_scan {

struct Limits {
    size_t max_bytes = 1024 * 1024;
    size_t max_depth = 512;
    uint64_t max_layers = 1000;
    uint64_t max_shapes = 10000;
    double max_repeater_copies = 1000;
    size_t max_precomp_depth = 32;
};

enum class Verdict {
    Ok,
    TooLarge,
    Malformed,
    TooDeep,
    TooManyLayers,
    TooManyShapes,
    RepeaterTooLarge,
    PrecompCycle,
    PrecompTooDeep,
    ExternalImage,
};

Verdict scan(const char* text, size_t size, const Limits& limits = Limits{});

// What a refusal says in the log.
const char* verdict_text(Verdict verdict);

} // namespace lottie_scan
