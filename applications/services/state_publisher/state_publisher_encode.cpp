// Encoded messages: shared byte arrays, and the State message around a list of updates.

#include "state_publisher_private.h"
#include "state_update_blob.h"

#include <core/check.h>
#include <core/log.h>

#include <pb_encode.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// Turns lists of updates into encoded messages held in reference-counted byte arrays. The encoder
// wraps the list in a State message whose callback writes the updates one by one, first to measure
// and then to fill an array of that size. Variable-length fields inside updates are heap blobs
// hung on a callback's argument, which the same encoding passes read and the free function
// releases. The same path without updates builds error messages.
struct SharedByteArray {
    std::atomic<uint32_t> refs;
    size_t size;
    uint8_t data[];
};

namespace {

SharedByteArray* shared_byte_array_alloc(size_t size) {
    // The heap refuses zero bytes; an empty message still has its record.
    auto* array = new(malloc(sizeof(SharedByteArray) + size)) SharedByteArray{};
    array->refs.store(1, std::memory_order_relaxed);
    array->size = size;
    return array;
}

struct UpdateRun {
    SharedUpdate* const* updates;
    size_t count;
};

// Writes one tag and one length-prefixed submessage per update, so three updates make three
// entries of the repeated field and none writes nothing. It runs in both the sizing and the
// writing pass, so it must give the same bytes each time and change nothing.
bool encode_updates(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* run = static_cast<const UpdateRun*>(*arg);
    for(size_t i = 0; i < run->count; i++) {
        if(!pb_encode_tag_for_field(stream, field)) return false;
        if(!pb_encode_submessage(stream, ZUN_State_StateUpdate_fields, run->updates[i]->update)) return false;
    }
    return true;
}

} // namespace

bool state_update_blob_encode(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* blob = static_cast<const StateUpdateBlob*>(*arg);
    // proto3 leaves empty bytes out.
    if(blob == nullptr || blob->size == 0) return true;
    return pb_encode_tag_for_field(stream, field) && pb_encode_string(stream, blob->data, blob->size);
}

// Copies the bytes behind a header, so the source may go away after the call. The returned
// callback owns the block through `arg` until state_publisher_free_state_update frees it.
pb_callback_t state_update_blob_alloc(const void* data, size_t size) {
    auto* blob = static_cast<StateUpdateBlob*>(malloc(sizeof(StateUpdateBlob) + size));
    blob->size = size;
    if(size > 0) memcpy(blob->data, data, size);
    pb_callback_t callback{};
    callback.funcs.encode = state_update_blob_encode;
    callback.arg = blob;
    return callback;
}

SharedByteArray* state_publisher_encode_state(
    uint64_t timestamp, SharedUpdate* const* updates, size_t count, const ZUN_Error_Error* error) {
    // Lives on the stack and is reached through a pointer in `state`; that works because both
    // encoding passes finish before this function returns.
    UpdateRun run{updates, count};
    ZUN_State_State state = ZUN_State_State_init_zero;
    state.timestamp = timestamp;
    state.updates.funcs.encode = encode_updates;
    state.updates.arg = &run;
    if(error != nullptr) {
        state.has_error = true;
        state.error = *error;
    }
    // One pass to size the message, one to write it into an array of exactly that size.
    size_t size = 0;
    if(!pb_get_encoded_size(&size, ZUN_State_State_fields, &state)) return nullptr;
    SharedByteArray* array = shared_byte_array_alloc(size);
    pb_ostream_t stream = pb_ostream_from_buffer(array->data, size);
    // A byte count that differs from the first pass counts as failure, since the array's size
    // would then not match its content.
    if(!pb_encode(&stream, ZUN_State_State_fields, &state) || stream.bytes_written != size) {
        shared_byte_array_unref(array);
        return nullptr;
    }
    return array;
}

extern "C" {

SharedByteArray* shared_byte_array_ref(SharedByteArray* array) {
    vexo_check(array != nullptr);
    // Relaxed order is enough: the caller already holds a reference, so the array cannot vanish
    // meanwhile.
    array->refs.fetch_add(1, std::memory_order_relaxed);
    return array;
}

void shared_byte_array_unref(SharedByteArray* array) {
    // fetch_sub returns the count before the subtraction: with two references the calls see 2 and
    // then 1, and the one that sees 1 frees. Acquire-release order makes the other threads' use of
    // the bytes happen before that.
    if(array == nullptr || array->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    array->~SharedByteArray();
    free(array);
}

const uint8_t* shared_byte_array_get_data(const SharedByteArray* array) {
    vexo_check(array != nullptr);
    return array->data;
}

size_t shared_byte_array_get_size(const SharedByteArray* array) {
    vexo_check(array != nullptr);
    return array->size;
}

void state_publisher_free_state_update(ZUN_State_StateUpdate* update) {
    vexo_check(update != nullptr);
    pb_callback_t* data = nullptr;
    if(update->which_state == ZUN_State_StateUpdate_frame_tag) {
        data = &update->state.frame.data;
    } else if(update->which_state == ZUN_State_StateUpdate_timer_tag && update->state.timer.has_json) {
        data = &update->state.timer.json.data;
    }
    if(data == nullptr) return;
    free(data->arg);
    // Cleared so that a second call frees nothing, and encoding the update afterwards leaves the
    // field out.
    data->arg = nullptr;
}

bool state_publisher_serialize_error_message(SharedByteArray** out, ZUN_Error_Severity severity, ZUN_Error_Cause cause) {
    vexo_check(out != nullptr);
    ZUN_Error_Error error = ZUN_Error_Error_init_zero;
    error.severity = severity;
    error.cause = cause;
    *out = state_publisher_encode_state(time_get_timestamp_ms(), nullptr, 0, &error);
    if(*out == nullptr) {
        VEXO_LOG_E(STATE_PUBLISHER_TAG, "cannot encode");
        return false;
    }
    return true;
}

} // extern "C"
