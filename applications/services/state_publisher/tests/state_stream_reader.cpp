/*
 * Turns the bytes of one state message into a State that the tests can inspect. The outer levels
 * are walked by hand: read takes one field at a time through read_field and gives each update to
 * read_update, while nanopb decodes what lies inside. The first field that doesn't fit ends the
 * reading with false. of_kind then picks updates out of the result.
 */
#include "state_stream_reader.h"

#include <pb_decode.h>

namespace state_stream {

namespace {

// Seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. Input that ends
// early, or a tenth byte that still has its top bit set, returns false.
bool read_varint(const uint8_t*& p, const uint8_t* end, uint64_t* value) {
    *value = 0;
    for(int shift = 0; shift < 64 && p < end; shift += 7) {
        const uint8_t byte = *p++;
        *value |= uint64_t(byte & 0x7F) << shift;
        if((byte & 0x80) == 0) return true;
    }
    return false;
}

// One length-delimited field: its number and its bytes.
bool read_field(const uint8_t*& p, const uint8_t* end, uint32_t* number, uint32_t* wire, const uint8_t** body,
                size_t* length) {
    // The low three bits are the wire type, the rest the field number: 0x12 is field 2, wire type
    // 2.
    uint64_t key = 0;
    if(!read_varint(p, end, &key)) return false;
    *number = uint32_t(key >> 3);
    *wire = uint32_t(key & 7);
    // A 64-bit field has no length prefix; its eight bytes follow the key directly.
    if(*wire == 1) {
        if(end - p < 8) return false;
        *body = p;
        *length = 8;
        p += 8;
        return true;
    }
    uint64_t size = 0;
    // The size is checked against what is left before p moves, so p never passes end.
    if(*wire != 2 || !read_varint(p, end, &size) || size > uint64_t(end - p)) return false;
    *body = p;
    *length = size_t(size);
    p += size;
    return true;
}

// nanopb limits the stream to this one field, so bytes_left is the length of its content.
bool keep_bytes(pb_istream_t* stream, const pb_field_t*, void** arg) {
    auto* out = static_cast<std::string*>(*arg);
    out->resize(stream->bytes_left);
    return pb_read(stream, reinterpret_cast<pb_byte_t*>(out->data()), out->size());
}

template <typename Message>
bool decode(const uint8_t* body, size_t length, const pb_msgdesc_t* fields, Message* message) {
    pb_istream_t stream = pb_istream_from_buffer(body, length);
    return pb_decode(&stream, fields, message);
}

// The update's member is read on its own, so that the callbacks of a frame or a timer are in
// place when it is decoded.
bool read_update(const uint8_t* data, size_t size, Update* out) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    uint32_t number = 0;
    uint32_t wire = 0;
    const uint8_t* body = nullptr;
    size_t length = 0;
    // Exactly one member must fill the update; an empty update or a second field fails.
    if(!read_field(p, end, &number, &wire, &body, &length) || wire != 2 || p != end) return false;
    ZUN_State_StateUpdate& update = out->update;
    update = ZUN_State_StateUpdate_init_zero;
    // Decoding a member directly doesn't set the tag, and of_kind selects by it.
    update.which_state = pb_size_t(number);
    switch(number) {
    case ZUN_State_StateUpdate_frame_tag:
        update.state.frame.data.funcs.decode = keep_bytes;
        update.state.frame.data.arg = &out->bytes;
        return decode(body, length, ZUN_Frame_Frame_fields, &update.state.frame);
    case ZUN_State_StateUpdate_timer_tag:
        update.state.timer.json.data.funcs.decode = keep_bytes;
        update.state.timer.json.data.arg = &out->bytes;
        return decode(body, length, ZUN_Timer_Timer_fields, &update.state.timer);
    default: {
        // Every other member has no callback: decode the update whole.
        pb_istream_t stream = pb_istream_from_buffer(data, size);
        return pb_decode(&stream, ZUN_State_StateUpdate_fields, &update);
    }
    }
}

} // namespace

// A failure leaves in out whatever was read before the bad field.
bool read(const uint8_t* data, size_t size, State* out) {
    *out = State{};
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while(p < end) {
        uint32_t number = 0;
        uint32_t wire = 0;
        const uint8_t* body = nullptr;
        size_t length = 0;
        if(!read_field(p, end, &number, &wire, &body, &length)) return false;
        if(number == ZUN_State_State_timestamp_tag && wire == 1) {
            out->timestamp = 0;
            // The lowest byte comes first on the wire, so the loop starts from the last: 01 02 and
            // six zeros give 0x0201.
            for(int i = 7; i >= 0; i--) out->timestamp = out->timestamp << 8 | body[i];
        } else if(number == ZUN_State_State_updates_tag && wire == 2) {
            out->updates.emplace_back();
            if(!read_update(body, length, &out->updates.back())) return false;
        } else if(number == ZUN_State_State_error_tag && wire == 2) {
            out->has_error = true;
            if(!decode(body, length, ZUN_Error_Error_fields, &out->error)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The pointers lead into state.updates, in message order, and hold only while that vector lives
// unchanged.
std::vector<const Update*> of_kind(const State& state, pb_size_t kind) {
    std::vector<const Update*> found;
    for(const Update& update : state.updates) {
        if(update.update.which_state == kind) found.push_back(&update);
    }
    return found;
}

} // namespace state_stream
