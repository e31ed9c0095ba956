// Encoders and decoders of the payloads. Every encoder writes the envelope and then runs the
// parser over it, so the parser's rules are the only statement of what is valid and an
// encoder can never emit what the other side would refuse.

#include "board_wire.h"
#include "board_wire_private.h"

namespace {

using namespace board_wire;

// Writes the header and returns the payload pointer, or nullptr when it does not fit.
uint8_t* begin(uint8_t* out, size_t capacity, uint8_t kind, uint8_t unit, size_t length) {
    // The length limit is tested before the sum, so an oversized length is refused before adding
    // the header size could wrap. On refusal nothing has been written to out.
    if (out == nullptr || length > BOARD_WIRE_MAX_PAYLOAD || capacity < BOARD_WIRE_HEADER_SIZE + length) {
        return nullptr;
    }
    out[0] = kind;
    out[1] = unit;
    put16(out + 2, static_cast<uint16_t>(length));
    return out + BOARD_WIRE_HEADER_SIZE;
}

// Last step of the encoders: the parser reads back what was just written, and its verdict becomes
// the result. The return value is the full envelope size, header included, or 0 when the parser
// refuses it. The refused bytes stay in the buffer, so callers must go by the return value and
// never by the buffer's contents.
size_t finish(const uint8_t* out, size_t length) {
    BoardWireEnvelope envelope{};
    size_t consumed = 0;
    const size_t total = BOARD_WIRE_HEADER_SIZE + length;
    // The parser is given only the header plus payload, not the whole capacity, so leftover bytes
    // further along the buffer cannot be taken for part of this envelope.
    if (board_wire_parse(out, total, &envelope, &consumed) != BoardWireParseOk) {
        return 0;
    }
    return consumed;
}

} // namespace

namespace board_wire {

// Shared path for kinds whose payload is a plain run of bytes with no fields in front. An empty
// payload is let through with a null or non-null pointer; whether this kind may be empty is then
// decided by the parser in finish.
size_t encode_bytes(
    uint8_t* out, size_t capacity, uint8_t kind, uint8_t unit, const uint8_t* data, size_t size) {
    if (data == nullptr && size != 0) {
        return 0;
    }
    uint8_t* p = begin(out, capacity, kind, unit, size);
    if (p == nullptr) {
        return 0;
    }
    // memcpy must not be given a null pointer even for zero bytes, and data may be null here when
    // size is 0.
    if (size != 0) {
        std::memcpy(p, data, size);
    }
    return finish(out, size);
}

} // namespace board_wire

namespace {

using namespace board_wire;

// The only check the decoders make. It covers a null envelope and the kind but not the length, and
// the decoders then read at fixed payload offsets, so they must be given an envelope that the
// parser has already accepted. The output pointers are not checked either and must be valid.
bool is(const BoardWireEnvelope* envelope, uint8_t kind) {
    return envelope != nullptr && envelope->kind == kind;
}

} // namespace

extern "C" {

size_t board_wire_encode_hello(uint8_t* out, size_t capacity, const BoardWireHello* hello) {
    // begin runs before the struct pointer is tested, so a null hello returns 0 with the header
    // bytes already in out. The other encoders that test both pointers in one condition behave the
    // same way.
    uint8_t* p = begin(out, capacity, BoardWireKindHello, 0, kHelloSize);
    if (p == nullptr || hello == nullptr) {
        return 0;
    }
    put32(p, BOARD_WIRE_HELLO_MAGIC);
    put16(p + 4, hello->version);
    p[6] = hello->role;
    // The spare byte is written explicitly because begin does not clear the payload; without this,
    // whatever the buffer held before would go out on the wire.
    p[7] = 0;
    return finish(out, kHelloSize);
}

bool board_wire_decode_hello(const BoardWireEnvelope* envelope, BoardWireHello* hello) {
    if (!is(envelope, BoardWireKindHello)) {
        return false;
    }
    // The magic in bytes 0 to 3 is skipped rather than compared, since judging validity is left to
    // the parser.
    hello->version = get16(envelope->payload + 4);
    hello->role = envelope->payload[6];
    return true;
}

size_t board_wire_encode_serial_data(
    uint8_t* out, size_t capacity, uint8_t serial, const uint8_t* data, size_t size) {
    return encode_bytes(out, capacity, BoardWireKindSerialData, serial, data, size);
}

// The serial index travels in the unit byte of the header, so the payload is just the 32-bit count
// and the decoder hands back only that.
size_t board_wire_encode_serial_credit(uint8_t* out, size_t capacity, uint8_t serial, uint32_t bytes) {
    uint8_t* p = begin(out, capacity, BoardWireKindSerialCredit, serial, kSerialCreditSize);
    if (p == nullptr) {
        return 0;
    }
    put32(p, bytes);
    return finish(out, kSerialCreditSize);
}

bool board_wire_decode_serial_credit(const BoardWireEnvelope* envelope, uint32_t* bytes) {
    if (!is(envelope, BoardWireKindSerialCredit)) {
        return false;
    }
    *bytes = get32(envelope->payload);
    return true;
}

size_t board_wire_encode_serial_config(
    uint8_t* out, size_t capacity, uint8_t serial, const BoardWireSerialConfig* config) {
    uint8_t* p = begin(out, capacity, BoardWireKindSerialConfig, serial, kSerialConfigSize);
    if (p == nullptr || config == nullptr) {
        return 0;
    }
    put32(p, config->baud_rate);
    p[4] = config->data_bits;
    p[5] = config->parity;
    p[6] = config->stop_bits;
    // Sent as exactly 1 or 0, while the decoder takes any nonzero byte as enabled.
    p[7] = config->enabled ? 1 : 0;
    return finish(out, kSerialConfigSize);
}

bool board_wire_decode_serial_config(const BoardWireEnvelope* envelope, BoardWireSerialConfig* config) {
    if (!is(envelope, BoardWireKindSerialConfig)) {
        return false;
    }
    const uint8_t* p = envelope->payload;
    config->baud_rate = get32(p);
    config->data_bits = p[4];
    config->parity = p[5];
    config->stop_bits = p[6];
    config->enabled = p[7] != 0;
    return true;
}

// errors is a by-value parameter whose address serves as a one-byte source buffer, so
// kSerialErrorSize must stay 1; a larger value would copy past the parameter.
size_t board_wire_encode_serial_error(uint8_t* out, size_t capacity, uint8_t serial, uint8_t errors) {
    return encode_bytes(out, capacity, BoardWireKindSerialError, serial, &errors, kSerialErrorSize);
}

bool board_wire_decode_serial_error(const BoardWireEnvelope* envelope, uint8_t* errors) {
    if (!is(envelope, BoardWireKindSerialError)) {
        return false;
    }
    *errors = envelope->payload[0];
    return true;
}

size_t board_wire_encode_pin_level(
    uint8_t* out, size_t capacity, uint8_t port, const BoardWirePinLevel* level) {
    uint8_t* p = begin(out, capacity, BoardWireKindPinLevel, port, kPinLevelSize);
    if (p == nullptr || level == nullptr) {
        return 0;
    }
    p[0] = level->pin;
    p[1] = level->drive;
    p[2] = level->pull;
    p[3] = level->flags;
    // The four single-byte fields fill offsets 0 to 3, which puts the time at offset 4. The
    // decoder uses the same offsets, so the two must change together.
    put32(p + 4, level->time_us);
    return finish(out, kPinLevelSize);
}

bool board_wire_decode_pin_level(const BoardWireEnvelope* envelope, BoardWirePinLevel* level) {
    if (!is(envelope, BoardWireKindPinLevel)) {
        return false;
    }
    const uint8_t* p = envelope->payload;
    level->pin = p[0];
    level->drive = p[1];
    level->pull = p[2];
    level->flags = p[3];
    level->time_us = get32(p + 4);
    return true;
}

size_t board_wire_encode_i2c_start(uint8_t* out, size_t capacity, uint8_t bus, const BoardWireI2cStart* start) {
    uint8_t* p = begin(out, capacity, BoardWireKindI2cStart, bus, kI2cStartSize);
    if (p == nullptr || start == nullptr) {
        return 0;
    }
    put16(p, start->tag);
    put16(p + 2, start->address);
    p[4] = start->flags;
    // Zero filler after the flags; the decoder ignores it.
    p[5] = 0;
    return finish(out, kI2cStartSize);
}

bool board_wire_decode_i2c_start(const BoardWireEnvelope* envelope, BoardWireI2cStart* start) {
    if (!is(envelope, BoardWireKindI2cStart)) {
        return false;
    }
    const uint8_t* p = envelope->payload;
    start->tag = get16(p);
    start->address = get16(p + 2);
    start->flags = p[4];
    return true;
}

size_t board_wire_encode_i2c_write(
    uint8_t* out, size_t capacity, uint8_t bus, uint16_t tag, const uint8_t* data, size_t size) {
    // Unlike encode_bytes, an empty write is refused here, before out is touched.
    if (data == nullptr || size == 0) {
        return 0;
    }
    // The two extra bytes hold the tag in front of the data, so 3 data bytes give a payload length
    // of 5.
    uint8_t* p = begin(out, capacity, BoardWireKindI2cWrite, bus, size + 2);
    if (p == nullptr) {
        return 0;
    }
    put16(p, tag);
    std::memcpy(p + 2, data, size);
    return finish(out, size + 2);
}

// Nothing is copied: data points into the envelope's payload and is usable only as long as that
// buffer stays in place and unchanged. The size is what remains after the tag, so a payload length
// of 5 yields 3. A length below 2 would make the unsigned subtraction wrap, so the parser must
// have ruled it out.
bool board_wire_decode_i2c_write(
    const BoardWireEnvelope* envelope, uint16_t* tag, const uint8_t** data, size_t* size) {
    if (!is(envelope, BoardWireKindI2cWrite)) {
        return false;
    }
    *tag = get16(envelope->payload);
    *data = envelope->payload + 2;
    *size = envelope->length - 2u;
    return true;
}

size_t board_wire_encode_i2c_read(uint8_t* out, size_t capacity, uint8_t bus, uint16_t tag, uint16_t count) {
    uint8_t* p = begin(out, capacity, BoardWireKindI2cRead, bus, kI2cReadSize);
    if (p == nullptr) {
        return 0;
    }
    put16(p, tag);
    put16(p + 2, count);
    return finish(out, kI2cReadSize);
}

bool board_wire_decode_i2c_read(const BoardWireEnvelope* envelope, uint16_t* tag, uint16_t* count) {
    if (!is(envelope, BoardWireKindI2cRead)) {
        return false;
    }
    *tag = get16(envelope->payload);
    *count = get16(envelope->payload + 2);
    return true;
}

size_t board_wire_encode_i2c_stop(uint8_t* out, size_t capacity, uint8_t bus) {
    // There is no payload to fill, so the pointer from begin serves only as a success flag.
    return begin(out, capacity, BoardWireKindI2cStop, bus, 0) != nullptr ? finish(out, 0) : 0;
}

size_t board_wire_encode_i2c_reply(uint8_t* out, size_t capacity, uint8_t bus, const BoardWireI2cReply* reply) {
    if (reply == nullptr) {
        return 0;
    }
    // A null data pointer drops the bytes but not the count: a reply with count 4 and null data
    // still says 4, yet its payload is the reply header alone.
    const size_t data = reply->data != nullptr ? reply->count : 0;
    uint8_t* p = begin(out, capacity, BoardWireKindI2cReply, bus, kI2cReplyHeaderSize + data);
    if (p == nullptr) {
        return 0;
    }
    put16(p, reply->tag);
    p[2] = reply->status;
    put16(p + 3, reply->count);
    if (data != 0) {
        std::memcpy(p + kI2cReplyHeaderSize, reply->data, data);
    }
    return finish(out, kI2cReplyHeaderSize + data);
}

bool board_wire_decode_i2c_reply(const BoardWireEnvelope* envelope, BoardWireI2cReply* reply) {
    if (!is(envelope, BoardWireKindI2cReply)) {
        return false;
    }
    const uint8_t* p = envelope->payload;
    reply->tag = get16(p);
    reply->status = p[2];
    reply->count = get16(p + 3);
    // Null means that no bytes followed the header, even if count is nonzero, so callers must test
    // data before reading count bytes. Otherwise it points into the envelope's payload and shares
    // its lifetime.
    reply->data = envelope->length > kI2cReplyHeaderSize ? p + kI2cReplyHeaderSize : nullptr;
    return true;
}

size_t board_wire_encode_spi_data(uint8_t* out, size_t capacity, uint8_t bus, const uint8_t* data, size_t size) {
    return encode_bytes(out, capacity, BoardWireKindSpiData, bus, data, size);
}

size_t board_wire_encode_audio_block(
    uint8_t* out,
    size_t capacity,
    uint8_t unit,
    uint32_t rate_millihertz,
    uint8_t channels,
    const int16_t* samples,
    size_t frames) {
    // Bounding frames and channels first keeps the multiplications below from overflowing. It is
    // only a coarse limit; begin checks the exact size including the audio header.
    if (samples == nullptr || frames == 0 || channels == 0 || channels > 2
        || frames > BOARD_WIRE_MAX_PAYLOAD / 2) {
        return 0;
    }
    // count is in single samples, not frames: 100 frames of 2 channels give 200 samples, or 400
    // bytes after the audio header.
    const size_t count = frames * channels;
    uint8_t* p = begin(out, capacity, BoardWireKindAudioBlock, unit, kAudioHeaderSize + count * 2);
    if (p == nullptr) {
        return 0;
    }
    put32(p, rate_millihertz);
    p[4] = channels;
    p[5] = 16;
    put16(p + 6, 0);
    // Samples go through put16 one by one so that they use the same byte order as every other
    // field. The cast keeps the bit pattern, so -1 is sent as 0xFFFF and board_wire_audio_sample
    // casts it back.
    for (size_t i = 0; i < count; ++i) {
        put16(p + kAudioHeaderSize + i * 2, static_cast<uint16_t>(samples[i]));
    }
    return finish(out, kAudioHeaderSize + count * 2);
}

bool board_wire_decode_audio_block(const BoardWireEnvelope* envelope, BoardWireAudioBlock* block) {
    if (!is(envelope, BoardWireKindAudioBlock)) {
        return false;
    }
    const uint8_t* p = envelope->payload;
    block->rate_millihertz = get32(p);
    block->channels = p[4];
    block->sample_bytes = p + kAudioHeaderSize;
    // Reverses the encoder's size: 400 sample bytes with 2 channels give 400 / 4 = 100 frames. The
    // channel count is a divisor taken from the payload, so it must already be known to be
    // nonzero.
    block->frames = (envelope->length - kAudioHeaderSize) / (2u * block->channels);
    return true;
}

// index counts single samples across all channels, so a block of 100 two-channel frames runs from
// 0 to 199. It is not checked against the block, and the envelope's payload must still be in place
// because sample_bytes points into it.
int16_t board_wire_audio_sample(const BoardWireAudioBlock* block, size_t index) {
    return static_cast<int16_t>(get16(block->sample_bytes + index * 2));
}

size_t board_wire_encode_card_command(uint8_t* out, size_t capacity, const BoardWireCardCommand* command) {
    // Card messages take no unit parameter; the header's unit byte is 0 for all of them.
    uint8_t* p = begin(out, capacity, BoardWireKindCardCommand, 0, kCardCommandSize);
    if (p == nullptr || command == nullptr) {
        return 0;
    }
    p[0] = command->index;
    p[1] = command->flags;
    put16(p + 2, 0);
    put32(p + 4, command->argument);
    return finish(out, kCardCommandSize);
}

bool board_wire_decode_card_command(const BoardWireEnvelope* envelope, BoardWireCardCommand* command) {
    if (!is(envelope, BoardWireKindCardCommand)) {
        return false;
    }
    command->index = envelope->payload[0];
    command->flags = envelope->payload[1];
    command->argument = get32(envelope->payload + 4);
    return true;
}

size_t board_wire_encode_card_response(uint8_t* out, size_t capacity, const BoardWireCardResponse* response) {
    uint8_t* p = begin(out, capacity, BoardWireKindCardResponse, 0, kCardResponseSize);
    if (p == nullptr || response == nullptr) {
        return 0;
    }
    p[0] = response->index;
    p[1] = response->status;
    put16(p + 2, 0);
    // All four words are sent whatever the status, at offsets 4, 8, 12 and 16, so the payload has
    // a fixed size and the decoder fills every word.
    for (size_t i = 0; i < 4; i++) {
        put32(p + 4 + 4 * i, response->words[i]);
    }
    return finish(out, kCardResponseSize);
}

bool board_wire_decode_card_response(const BoardWireEnvelope* envelope, BoardWireCardResponse* response) {
    if (!is(envelope, BoardWireKindCardResponse)) {
        return false;
    }
    response->index = envelope->payload[0];
    response->status = envelope->payload[1];
    for (size_t i = 0; i < 4; i++) {
        response->words[i] = get32(envelope->payload + 4 + 4 * i);
    }
    return true;
}

// The payload is the data alone, with no offset or sequence field, so the receiver can place a
// block only by the order of arrival.
size_t board_wire_encode_card_data(uint8_t* out, size_t capacity, const uint8_t* data, size_t size) {
    return encode_bytes(out, capacity, BoardWireKindCardData, 0, data, size);
}

size_t board_wire_encode_card_data_path(uint8_t* out, size_t capacity, const BoardWireCardDataPath* path) {
    uint8_t* p = begin(out, capacity, BoardWireKindCardDataPath, 0, kCardDataPathSize);
    if (p == nullptr || path == nullptr) {
        return 0;
    }
    put32(p, path->length);
    p[4] = path->direction;
    // Bytes 5 to 7 are zero filler that the decoder does not read.
    p[5] = 0;
    put16(p + 6, 0);
    return finish(out, kCardDataPathSize);
}

bool board_wire_decode_card_data_path(const BoardWireEnvelope* envelope, BoardWireCardDataPath* path) {
    if (!is(envelope, BoardWireKindCardDataPath)) {
        return false;
    }
    path->length = get32(envelope->payload);
    path->direction = envelope->payload[4];
    return true;
}

size_t board_wire_encode_card_data_end(uint8_t* out, size_t capacity, uint32_t errors) {
    uint8_t* p = begin(out, capacity, BoardWireKindCardDataEnd, 0, kCardDataEndSize);
    if (p == nullptr) {
        return 0;
    }
    put32(p, errors);
    return finish(out, kCardDataEndSize);
}

bool board_wire_decode_card_data_end(const BoardWireEnvelope* envelope, uint32_t* errors) {
    if (!is(envelope, BoardWireKindCardDataEnd)) {
        return false;
    }
    *errors = get32(envelope->payload);
    return true;
}

} // extern "C"
