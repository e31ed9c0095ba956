#pragma once

// Heap data an update owns (a frame's pixels, a timer's JSON text), written out by a callback of
// the encoder and freed with the update (state_publisher_free_state_update).

#include <pb.h>

#include <cstddef>
#include <cstdint>

struct StateUpdateBlob {
    size_t size;
    uint8_t data[];
};

// A callback that writes a copy of `size` bytes of `data` as the field's bytes (none when empty).
pb_callback_t state_update_blob_alloc(const void* data, size_t size);

bool state_update_blob_encode(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
