/*
 * Pins down the wire format from both sides, encoding and parsing, and then the stream reader and
 * the pin level rule built around it. One table of known envelopes drives the layout, truncation
 * and reassembly tests, so a row added there is picked up by all three. A second table lists
 * streams the parser must refuse together with the exact result for each. An envelope is a kind
 * byte, a unit byte, a little-endian 16-bit payload length and the payload. Encoders report
 * refusal by returning 0, while the parser and the reader return a result code. The reader is fed
 * first and then asked for envelopes until it stops returning Ok.
 */
#include "wire_test_support.h"
#include "board_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using wire_test::Bytes;
using wire_test::parse_whole;

// Runs one encoder with room for the largest envelope and keeps only the bytes it reports as
// written. A refusal returns 0 and so comes back as an empty vector.
Bytes encoded(size_t (*encode)(uint8_t*, size_t)) {
    std::array<uint8_t, BOARD_WIRE_MAX_ENVELOPE> buffer{};
    const size_t size = encode(buffer.data(), buffer.size());
    return Bytes(buffer.begin(), buffer.begin() + size);
}

// Every kind's layout, byte by byte: these bytes are the protocol.
struct Golden {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Each one
    // builds its own input and encodes it before returning, which keeps pointers to its local
    // arrays valid for long enough.
    size_t (*encode)(uint8_t* out, size_t capacity);
    // The whole envelope, header included, so the first byte is the kind and the second the unit.
    Bytes bytes;
};

// The hello row must stay first, because the reader's reset test takes element 0 and decodes it as
// a hello.
const Golden kGolden[] = {
    {"hello",
     [](uint8_t* o, size_t c) {
         // After the four magic characters come the version as two little-endian bytes, the role,
         // and a zero byte, which makes eight payload bytes.
         BoardWireHello h{BOARD_WIRE_VERSION, BoardWireRoleFirmware};
         return board_wire_encode_hello(o, c, &h);
     },
     {0x01, 0x00, 0x08, 0x00, 'K', 'B', 'W', 'R', 0x01, 0x00, 0x00, 0x00}},
    {"serial data",
     [](uint8_t* o, size_t c) {
         const uint8_t d[] = {0xAA, 0x55, 0x00};
         return board_wire_encode_serial_data(o, c, BoardWireSerialUsart1, d, sizeof d);
     },
     {0x10, 0x00, 0x03, 0x00, 0xAA, 0x55, 0x00}},
    {"serial credit",
     [](uint8_t* o, size_t c) { return board_wire_encode_serial_credit(o, c, BoardWireSerialUsart6, 0x01020304); },
     {0x11, 0x05, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01}},
    {"serial config",
     [](uint8_t* o, size_t c) {
         // 11250000 is 0x00ABA950, sent lowest byte first as 50 A9 AB 00. Data bits, parity, stop
         // bits and the enabled flag follow, one byte each.
         BoardWireSerialConfig s{11250000, 8, BoardWireParityNone, BoardWireStopBitsOne, true};
         return board_wire_encode_serial_config(o, c, BoardWireSerialUsart1, &s);
     },
     {0x12, 0x00, 0x08, 0x00, 0x50, 0xA9, 0xAB, 0x00, 0x08, 0x00, 0x01, 0x01}},
    {"serial error",
     [](uint8_t* o, size_t c) {
         // Error bits combine into one byte, here 0x03. A value with no bit set is refused, both
         // when encoding and when parsing.
         return board_wire_encode_serial_error(o, c, BoardWireSerialUsart2, BoardWireSerialErrorNoise | BoardWireSerialErrorFrame);
     },
     {0x13, 0x01, 0x01, 0x00, 0x03}},
    {"pin level",
     [](uint8_t* o, size_t c) {
         // The flags member is left out of the initializer and is therefore zero, which is the
         // 0x00 just before the time.
         BoardWirePinLevel p{6, BoardWireDriveLow, BoardWirePullUp, 0xCAFEBABE};
         return board_wire_encode_pin_level(o, c, 2, &p);
     },
     {0x20, 0x02, 0x08, 0x00, 0x06, 0x01, 0x01, 0x00, 0xBE, 0xBA, 0xFE, 0xCA}},
    {"pin level of an analog pin",
     [](uint8_t* o, size_t c) {
         // The struct lists the time before the flags, but the wire puts the flags byte first. In
         // the expected bytes the first 0x01 is the flag and the second is the low byte of the
         // time.
         BoardWirePinLevel p{5, BoardWireDriveRelease, BoardWirePullNone, 1, BOARD_WIRE_PIN_INPUT_OFF};
         return board_wire_encode_pin_level(o, c, 2, &p);
     },
     {0x20, 0x02, 0x08, 0x00, 0x05, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}},
    {"i2c start",
     [](uint8_t* o, size_t c) {
         // The address takes two bytes even in 7-bit mode, so 0x6B travels as 6B 00. The two flags
         // combine to 0x05.
         BoardWireI2cStart s{0x1234, 0x6B, BOARD_WIRE_I2C_FLAG_READ | BOARD_WIRE_I2C_FLAG_REPEATED};
         return board_wire_encode_i2c_start(o, c, 0, &s);
     },
     {0x30, 0x00, 0x06, 0x00, 0x34, 0x12, 0x6B, 0x00, 0x05, 0x00}},
    {"i2c write",
     [](uint8_t* o, size_t c) {
         // The tag takes the first two payload bytes, so two data bytes give a length of 4. A
         // write holding nothing but a tag is refused by the parser.
         const uint8_t d[] = {0x1B, 0x02};
         return board_wire_encode_i2c_write(o, c, 0, 7, d, sizeof d);
     },
     {0x31, 0x00, 0x04, 0x00, 0x07, 0x00, 0x1B, 0x02}},
    {"i2c read",
     [](uint8_t* o, size_t c) { return board_wire_encode_i2c_read(o, c, 1, 8, 300); },
     {0x32, 0x01, 0x04, 0x00, 0x08, 0x00, 0x2C, 0x01}},
    {"i2c stop", [](uint8_t* o, size_t c) { return board_wire_encode_i2c_stop(o, c, 0); }, {0x33, 0x00, 0x00, 0x00}},
    {"i2c reply to a write, nacked after one byte",
     [](uint8_t* o, size_t c) {
         // The count says how many bytes of the write were taken and no data follows it, so a null
         // pointer is valid here although the count is 1. The payload is two tag bytes, one status
         // byte and two count bytes.
         BoardWireI2cReply r{7, BoardWireI2cNackData, 1, nullptr};
         return board_wire_encode_i2c_reply(o, c, 0, &r);
     },
     {0x34, 0x00, 0x05, 0x00, 0x07, 0x00, 0x02, 0x01, 0x00}},
    {"i2c reply to a read",
     [](uint8_t* o, size_t c) {
         const uint8_t d[] = {0x19, 0x80};
         // For a read the count is also the number of data bytes that follow, so the length is 5 +
         // 2 = 7.
         BoardWireI2cReply r{8, BoardWireI2cAck, 2, d};
         return board_wire_encode_i2c_reply(o, c, 0, &r);
     },
     {0x34, 0x00, 0x07, 0x00, 0x08, 0x00, 0x00, 0x02, 0x00, 0x19, 0x80}},
    {"spi data",
     [](uint8_t* o, size_t c) {
         const uint8_t d[] = {0x21, 0x00, 0x4F};
         return board_wire_encode_spi_data(o, c, 0, d, sizeof d);
     },
     {0x40, 0x00, 0x03, 0x00, 0x21, 0x00, 0x4F}},
    {"audio block",
     [](uint8_t* o, size_t c) {
         // The rate is in millihertz: 44642857 is 0x02A93229. Channel count, 0x10 for 16 bits per
         // sample and two zero bytes complete the eight bytes ahead of the samples. Each sample is
         // little-endian two's complement, so -2 becomes FE FF.
         const int16_t s[] = {1, -2};
         return board_wire_encode_audio_block(o, c, 0, 44642857, 1, s, 2);
     },
     {0x50, 0x00, 0x0C, 0x00, 0x29, 0x32, 0xA9, 0x02, 0x01, 0x10, 0x00, 0x00, 0x01, 0x00, 0xFE, 0xFF}},
    {"card command",
     [](uint8_t* o, size_t c) {
         // Index and flags come first, then two zero bytes, so the 32-bit argument starts at
         // payload offset 4.
         BoardWireCardCommand command{41, BOARD_WIRE_CARD_FLAG_APP, 0xC1100000};
         return board_wire_encode_card_command(o, c, &command);
     },
     {0x60, 0x00, 0x08, 0x00, 41, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0xC1}},
    {"card response",
     [](uint8_t* o, size_t c) {
         // Index, status and two zero bytes are followed by four words, 4 + 4 * 4 = 20 or 0x14
         // bytes. The words keep their array order, and each is sent lowest byte first.
         BoardWireCardResponse response{2, BoardWireCardOk, {0x15014B56, 0x43313600, 0x2, 0x80000003}};
         return board_wire_encode_card_response(o, c, &response);
     },
     {0x61, 0x00, 0x14, 0x00, 2, 0, 0, 0, 0x56, 0x4B, 0x01, 0x15, 0x00, 0x36, 0x31, 0x43, 0x02, 0, 0, 0, 0x03, 0, 0,
         0x80}},
    {"card data",
     [](uint8_t* o, size_t c) {
         const uint8_t d[] = {0xEB, 0x76};
         return board_wire_encode_card_data(o, c, d, sizeof d);
     },
     {0x62, 0x00, 0x02, 0x00, 0xEB, 0x76}},
    {"card data path",
     [](uint8_t* o, size_t c) {
         // 1024 is two blocks of 512 bytes. The parser refuses a size of zero or of half a block.
         BoardWireCardDataPath path{1024, BoardWireCardFromCard};
         return board_wire_encode_card_data_path(o, c, &path);
     },
     {0x63, 0x00, 0x08, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
    {"card data end",
     [](uint8_t* o, size_t c) { return board_wire_encode_card_data_end(o, c, 0x402); },
     {0x64, 0x00, 0x04, 0x00, 0x02, 0x04, 0x00, 0x00}},
};

// Checks are expectations and not assertions, so one broken layout does not hide the rows after
// it, and the trace names the row that failed.
TEST(BoardWireEncode, EveryKindMatchesItsLayoutAndParses) {
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.name);
        const Bytes bytes = encoded(g.encode);
        EXPECT_EQ(bytes, g.bytes);
        const BoardWireEnvelope e = parse_whole(bytes);
        EXPECT_EQ(e.kind, g.bytes[0]);
        EXPECT_EQ(e.unit, g.bytes[1]);
        // The length field counts the payload alone: the 12-byte hello envelope carries 8.
        EXPECT_EQ(e.length, g.bytes.size() - BOARD_WIRE_HEADER_SIZE);
    }
}

// Encodes, parses and decodes one value per kind. The buffer and the envelope are reused, so each
// round finishes its checks on the decoded value before the next one encodes.
TEST(BoardWireDecode, FieldsComeBackAsEncoded) {
    std::array<uint8_t, BOARD_WIRE_MAX_ENVELOPE> buffer{};

    BoardWireSerialConfig config{9600, 9, BoardWireParityOdd, BoardWireStopBitsTwo, false};
    Bytes bytes(buffer.begin(), buffer.begin() + board_wire_encode_serial_config(buffer.data(), buffer.size(), 3, &config));
    BoardWireEnvelope e = parse_whole(bytes);
    BoardWireSerialConfig back{};
    ASSERT_TRUE(board_wire_decode_serial_config(&e, &back));
    EXPECT_EQ(back.baud_rate, 9600u);
    EXPECT_EQ(back.data_bits, 9);
    EXPECT_EQ(back.parity, BoardWireParityOdd);
    EXPECT_EQ(back.stop_bits, BoardWireStopBitsTwo);
    EXPECT_FALSE(back.enabled);
    // Serial config and pin level both have eight payload bytes, so the length cannot tell them
    // apart and the decoder has to look at the kind.
    BoardWirePinLevel wrong{};
    EXPECT_FALSE(board_wire_decode_pin_level(&e, &wrong));

    BoardWirePinLevel analog{5, BoardWireDriveRelease, BoardWirePullDown, 7, BOARD_WIRE_PIN_INPUT_OFF};
    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_pin_level(buffer.data(), buffer.size(), 2, &analog));
    e = parse_whole(bytes);
    BoardWirePinLevel analog_back{};
    ASSERT_TRUE(board_wire_decode_pin_level(&e, &analog_back));
    EXPECT_EQ(analog_back.pull, BoardWirePullDown);
    EXPECT_EQ(analog_back.time_us, 7u);
    EXPECT_EQ(analog_back.flags, BOARD_WIRE_PIN_INPUT_OFF);

    const uint8_t data[] = {1, 2, 3, 4, 5};
    // The tag has different high and low bytes, so swapping them would show.
    BoardWireI2cReply reply{0xBEEF, BoardWireI2cAck, 5, data};
    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_i2c_reply(buffer.data(), buffer.size(), 3, &reply));
    e = parse_whole(bytes);
    BoardWireI2cReply reply_back{};
    ASSERT_TRUE(board_wire_decode_i2c_reply(&e, &reply_back));
    EXPECT_EQ(reply_back.tag, 0xBEEF);
    EXPECT_EQ(reply_back.count, 5);
    // Asserted, because the next line builds a range from this pointer.
    ASSERT_NE(reply_back.data, nullptr);
    EXPECT_EQ(Bytes(reply_back.data, reply_back.data + 5), Bytes(data, data + 5));

    // Samples are interleaved by channel. The last encoder argument counts frames, so 2 frames of
    // 2 channels cover these four values, which include both ends of the 16-bit range.
    const int16_t samples[] = {32767, -32768, 0, -1};
    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_audio_block(buffer.data(), buffer.size(), 1, 48000000, 2, samples, 2));
    e = parse_whole(bytes);
    BoardWireAudioBlock block{};
    ASSERT_TRUE(board_wire_decode_audio_block(&e, &block));
    EXPECT_EQ(block.rate_millihertz, 48000000u);
    EXPECT_EQ(block.channels, 2);
    ASSERT_EQ(block.frames, 2u);
    for (size_t i = 0; i < 4; ++i) {
        // The index runs over single samples across the channels, not over frames, so it goes up
        // to frames * channels - 1.
        EXPECT_EQ(board_wire_audio_sample(&block, i), samples[i]);
    }

    BoardWireCardResponse response{9, BoardWireCardCrcFail, {1, 2, 3, 0xFFFFFFFF}};
    bytes.assign(buffer.begin(), buffer.begin() + board_wire_encode_card_response(buffer.data(), buffer.size(), &response));
    e = parse_whole(bytes);
    BoardWireCardResponse response_back{};
    ASSERT_TRUE(board_wire_decode_card_response(&e, &response_back));
    EXPECT_EQ(response_back.index, 9);
    EXPECT_EQ(response_back.status, BoardWireCardCrcFail);
    EXPECT_EQ(response_back.words[3], 0xFFFFFFFFu);
    BoardWireCardCommand command{};
    EXPECT_FALSE(board_wire_decode_card_command(&e, &command));
}

TEST(BoardWireEncode, RefusesWhatTheParserWouldRefuse) {
    // The 16 spare bytes leave room for a payload one byte over the limit, so that refusal must
    // come from the payload limit and not from the capacity.
    std::array<uint8_t, BOARD_WIRE_MAX_ENVELOPE + 16> buffer{};
    uint8_t* o = buffer.data();
    const size_t c = buffer.size();
    std::vector<uint8_t> big(BOARD_WIRE_MAX_PAYLOAD + 1, 0x11);
    BoardWirePinLevel pin16{16, BoardWireDriveHigh, BoardWirePullNone, 0};
    // Drives go up to 2. Everything else in this value is valid, so only the drive can cause the
    // refusal.
    BoardWirePinLevel bad_drive{0, 3, BoardWirePullNone, 0};
    // 0x80 needs eight bits while a 7-bit address ends at 0x7F. The next value is the largest
    // ten-bit address, 0x3FF, which is accepted because its flag is set.
    BoardWireI2cStart wide{1, 0x80, 0};
    BoardWireI2cStart ten{1, 0x3FF, BOARD_WIRE_I2C_FLAG_TEN_BIT};
    BoardWireSerialConfig six_bits{115200, 6, 0, 1, true};
    const int16_t sample = 0;

    EXPECT_EQ(board_wire_encode_serial_data(o, c, 0, big.data(), big.size()), 0u) << "oversize";
    // The limit itself is allowed, and the returned size includes the header.
    EXPECT_EQ(board_wire_encode_serial_data(o, c, 0, big.data(), BOARD_WIRE_MAX_PAYLOAD), BOARD_WIRE_MAX_ENVELOPE);
    EXPECT_EQ(board_wire_encode_serial_data(o, c, 0, big.data(), 0), 0u) << "empty data";
    EXPECT_EQ(board_wire_encode_serial_data(o, c, BoardWireSerialCount, big.data(), 1), 0u) << "unit";
    EXPECT_EQ(board_wire_encode_serial_error(o, c, 0, 0), 0u) << "no error bit";
    EXPECT_EQ(board_wire_encode_serial_error(o, c, 0, 0x10), 0u) << "unknown error bit";
    EXPECT_EQ(board_wire_encode_serial_config(o, c, 0, &six_bits), 0u);
    EXPECT_EQ(board_wire_encode_pin_level(o, c, 0, &pin16), 0u);
    EXPECT_EQ(board_wire_encode_pin_level(o, c, 0, &bad_drive), 0u);
    EXPECT_EQ(board_wire_encode_pin_level(o, c, BOARD_WIRE_PORT_COUNT, &pin16), 0u);
    EXPECT_EQ(board_wire_encode_i2c_start(o, c, 0, &wide), 0u) << "8-bit address in 7-bit mode";
    EXPECT_NE(board_wire_encode_i2c_start(o, c, 0, &ten), 0u);
    EXPECT_EQ(board_wire_encode_i2c_read(o, c, 0, 1, 0), 0u);
    EXPECT_EQ(board_wire_encode_audio_block(o, c, 0, 1, 3, &sample, 1), 0u) << "three channels";
    EXPECT_EQ(board_wire_encode_hello(o, BOARD_WIRE_HEADER_SIZE + 7, nullptr), 0u);
    BoardWireHello hello{BOARD_WIRE_VERSION, BoardWireRoleBoard};
    // A hello takes 4 + 8 = 12 bytes and the capacity given is 11.
    EXPECT_EQ(board_wire_encode_hello(o, BOARD_WIRE_HEADER_SIZE + 7, &hello), 0u) << "capacity";
}

// Malformed input: what a broken or hostile peer may send. Each row is a whole stream.
struct Malformed {
    const char* name;
    Bytes bytes;
    BoardWireParseResult result;
};

// Some rows stop after the header yet expect BadLength or Oversize, so the length must be judged
// before the payload is there. In the oversize row the bytes 01 20 read as 0x2001, or 8193. The
// half-frame row has eight fixed bytes and two sample bytes, where a stereo frame needs four. The
// half-block row asks for 0x0100, or 256 bytes.
const Malformed kMalformed[] = {
    {"empty", {}, BoardWireParseIncomplete},
    {"header cut after 3 bytes", {0x20, 0x00, 0x08}, BoardWireParseIncomplete},
    {"payload cut short", {0x20, 0x00, 0x08, 0x00, 0x06, 0x01}, BoardWireParseIncomplete},
    {"unknown kind", {0x7F, 0x00, 0x00, 0x00}, BoardWireParseUnknownKind},
    {"kind 0", {0x00, 0x00, 0x00, 0x00}, BoardWireParseUnknownKind},
    {"oversize length, noticed from the header alone", {0x10, 0x00, 0x01, 0x20}, BoardWireParseOversize},
    {"largest length", {0x10, 0x00, 0xFF, 0xFF}, BoardWireParseOversize},
    {"fixed-size kind one byte long", {0x20, 0x00, 0x09, 0x00}, BoardWireParseBadLength},
    {"fixed-size kind one byte short", {0x11, 0x00, 0x03, 0x00, 1, 2, 3}, BoardWireParseBadLength},
    {"empty serial data", {0x10, 0x00, 0x00, 0x00}, BoardWireParseBadLength},
    {"i2c write with a tag only", {0x31, 0x00, 0x02, 0x00, 0x01, 0x00}, BoardWireParseBadLength},
    {"i2c stop with payload", {0x33, 0x00, 0x01, 0x00, 0x00}, BoardWireParseBadLength},
    {"serial port 6", {0x10, 0x06, 0x01, 0x00, 0x41}, BoardWireParseBadUnit},
    {"port K", {0x20, 0x0A, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, BoardWireParseBadUnit},
    {"hello on unit 1", {0x01, 0x01, 0x08, 0x00, 'K', 'B', 'W', 'R', 1, 0, 0, 0}, BoardWireParseBadUnit},
    {"hello with a wrong magic", {0x01, 0x00, 0x08, 0x00, 'K', 'B', 'W', 'X', 1, 0, 0, 0}, BoardWireParseBadField},
    {"hello of an unknown role", {0x01, 0x00, 0x08, 0x00, 'K', 'B', 'W', 'R', 1, 0, 2, 0}, BoardWireParseBadField},
    {"pin 16", {0x20, 0x00, 0x08, 0x00, 16, 0, 0, 0, 0, 0, 0, 0}, BoardWireParseBadField},
    {"unknown drive", {0x20, 0x00, 0x08, 0x00, 1, 3, 0, 0, 0, 0, 0, 0}, BoardWireParseBadField},
    {"unknown pull", {0x20, 0x00, 0x08, 0x00, 1, 0, 3, 0, 0, 0, 0, 0}, BoardWireParseBadField},
    {"unknown pin flag", {0x20, 0x00, 0x08, 0x00, 1, 0, 0, 2, 0, 0, 0, 0}, BoardWireParseBadField},
    {"serial error without bits", {0x13, 0x00, 0x01, 0x00, 0x00}, BoardWireParseBadField},
    {"serial config with 10 data bits", {0x12, 0x00, 0x08, 0x00, 0, 1, 0, 0, 10, 0, 1, 1}, BoardWireParseBadField},
    {"i2c start with an unknown flag", {0x30, 0x00, 0x06, 0x00, 0, 0, 0x10, 0, 0x80, 0}, BoardWireParseBadField},
    {"i2c read of 0 bytes", {0x32, 0x00, 0x04, 0x00, 0, 0, 0, 0}, BoardWireParseBadField},
    {"i2c reply whose data disagrees with its count", {0x34, 0x00, 0x06, 0x00, 0, 0, 0, 2, 0, 0xAA}, BoardWireParseBadField},
    {"i2c reply with an unknown status", {0x34, 0x00, 0x05, 0x00, 0, 0, 3, 0, 0}, BoardWireParseBadField},
    {"audio block of 8-bit samples", {0x50, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0}, BoardWireParseBadField},
    {"stereo block with half a frame", {0x50, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 2, 16, 0, 0, 0, 0}, BoardWireParseBadField},
    {"card command 64", {0x60, 0x00, 0x08, 0x00, 64, 0, 0, 0, 0, 0, 0, 0}, BoardWireParseBadField},
    {"card command with an unknown flag", {0x60, 0x00, 0x08, 0x00, 17, 2, 0, 0, 0, 0, 0, 0}, BoardWireParseBadField},
    {"card command on unit 1", {0x60, 0x01, 0x08, 0x00, 17, 0, 0, 0, 0, 0, 0, 0}, BoardWireParseBadUnit},
    {"card response with an unknown status", {0x61, 0x00, 0x14, 0x00, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0}, BoardWireParseBadField},
    {"empty card data", {0x62, 0x00, 0x00, 0x00}, BoardWireParseBadLength},
    {"card data path of half a block", {0x63, 0x00, 0x08, 0x00, 0x00, 0x01, 0, 0, 1, 0, 0, 0}, BoardWireParseBadField},
    {"card data path of no bytes", {0x63, 0x00, 0x08, 0x00, 0, 0, 0, 0, 1, 0, 0, 0}, BoardWireParseBadField},
    {"card data path of an unknown direction", {0x63, 0x00, 0x08, 0x00, 0x00, 0x02, 0, 0, 2, 0, 0, 0},
        BoardWireParseBadField},
};

TEST(BoardWireParse, MalformedInputIsRefused) {
    for (const Malformed& m : kMalformed) {
        SCOPED_TRACE(m.name);
        BoardWireEnvelope envelope{};
        // 99 is a marker the parser has no reason to write, so any change to it on a refused
        // stream is noticed.
        size_t consumed = 99;
        // The second parse, which supplies the message text, runs only when the comparison fails,
        // because the streamed part of the macro is skipped on success.
        EXPECT_EQ(board_wire_parse(m.bytes.data(), m.bytes.size(), &envelope, &consumed), m.result)
            << board_wire_parse_result_text(board_wire_parse(m.bytes.data(), m.bytes.size(), &envelope, &consumed));
        EXPECT_EQ(consumed, 99u) << "consumed is touched only on success";
    }
}

TEST(BoardWireParse, EveryTruncationOfAValidEnvelopeIsIncomplete) {
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.name);
        // Cuts 0 to 3 end inside the header and later ones inside the payload. The full length is
        // left out because that envelope is complete. Any result but Incomplete would make a
        // reader give up on a valid stream that is still arriving.
        for (size_t cut = 0; cut < g.bytes.size(); ++cut) {
            BoardWireEnvelope envelope{};
            size_t consumed = 0;
            EXPECT_EQ(board_wire_parse(g.bytes.data(), cut, &envelope, &consumed), BoardWireParseIncomplete) << cut;
        }
    }
}

// Joins the envelopes with no separator, so a reader can find each boundary only from the length
// in the header before it.
Bytes all_golden_bytes() {
    Bytes stream;
    for (const Golden& g : kGolden) {
        stream.insert(stream.end(), g.bytes.begin(), g.bytes.end());
    }
    return stream;
}

TEST(BoardWireReader, ReassemblesAStreamFedInAnyPieceSize) {
    const Bytes stream = all_golden_bytes();
    // Pieces of one byte split every header and length field, 3 and 7 make pieces straddle
    // envelope boundaries, and the last size delivers everything at once.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
        SCOPED_TRACE(piece);
        BoardWireReader* reader = board_wire_reader_alloc();
        std::vector<std::string> seen;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            // Feeding returns the number of bytes taken. The loop moves on by the full piece, so a
            // partial take would lose data and has to stop the test.
            ASSERT_EQ(board_wire_reader_feed(reader, stream.data() + at, n), n);
            BoardWireEnvelope e{};
            BoardWireParseResult r;
            // Draining after every piece takes out all complete envelopes. The loop must then end
            // on Incomplete, also when nothing is left over, since any other result means the
            // stream was misread.
            while ((r = board_wire_reader_next(reader, &e)) == BoardWireParseOk) {
                seen.push_back(std::string(board_wire_kind_name(e.kind)) + "/" + std::to_string(e.length));
            }
            ASSERT_EQ(r, BoardWireParseIncomplete);
        }
        std::vector<std::string> expected;
        for (const Golden& g : kGolden) {
            // Kind name and payload length identify an envelope here, and the 4 taken off is the
            // header. The list also checks order, losses and duplicates.
            expected.push_back(std::string(board_wire_kind_name(g.bytes[0])) + "/" + std::to_string(g.bytes.size() - 4));
        }
        EXPECT_EQ(seen, expected);
        board_wire_reader_free(reader);
    }
}

// Uses the direct way into the reader: ask for its free space, write there, then commit the number
// of bytes written.
TEST(BoardWireReader, LargestEnvelopesBackToBackFitTheBuffer) {
    std::vector<uint8_t> data(BOARD_WIRE_MAX_PAYLOAD, 0x5A);
    Bytes stream(2 * BOARD_WIRE_MAX_ENVELOPE);
    for (size_t copy = 0; copy < 2; ++copy) {
        // The second envelope starts right where the first one ends.
        uint8_t* at = stream.data() + copy * BOARD_WIRE_MAX_ENVELOPE;
        ASSERT_EQ(board_wire_encode_spi_data(at, BOARD_WIRE_MAX_ENVELOPE, 0, data.data(), data.size()), BOARD_WIRE_MAX_ENVELOPE);
    }

    BoardWireReader* reader = board_wire_reader_alloc();
    size_t at = 0;
    int whole = 0;
    while (at < stream.size()) {
        size_t space = 0;
        uint8_t* to = board_wire_reader_buffer(reader, &space);
        // With no free space n would be 0 and the loop would never advance, so this has to be an
        // assertion.
        ASSERT_GT(space, 0u);
        const size_t n = std::min(space, stream.size() - at);
        std::copy(stream.begin() + at, stream.begin() + at + n, to);
        board_wire_reader_commit(reader, n);
        at += n;
        BoardWireEnvelope e{};
        // Complete envelopes are taken out before more space is requested, and the payload is
        // checked before the next write into the reader's buffer.
        while (board_wire_reader_next(reader, &e) == BoardWireParseOk) {
            EXPECT_EQ(e.length, BOARD_WIRE_MAX_PAYLOAD);
            EXPECT_EQ(e.payload[BOARD_WIRE_MAX_PAYLOAD - 1], 0x5A);
            ++whole;
        }
    }
    EXPECT_EQ(whole, 2);
    board_wire_reader_free(reader);
}

// After a bad header the reader cannot know where the next envelope starts, so the error has to
// persist until the caller resets it.
TEST(BoardWireReader, StaysBrokenAfterAnErrorUntilReset) {
    BoardWireReader* reader = board_wire_reader_alloc();
    const Bytes bad = {0x7F, 0x00, 0x00, 0x00};
    board_wire_reader_feed(reader, bad.data(), bad.size());
    BoardWireEnvelope e{};
    EXPECT_EQ(board_wire_reader_next(reader, &e), BoardWireParseUnknownKind);
    const Bytes good = kGolden[0].bytes;
    board_wire_reader_feed(reader, good.data(), good.size());
    // A valid hello has been fed by now, yet the first error is still reported.
    EXPECT_EQ(board_wire_reader_next(reader, &e), BoardWireParseUnknownKind);

    board_wire_reader_reset(reader);
    // The hello is fed again after the reset. An Ok result also shows that the earlier bad bytes
    // are gone, as they would otherwise be parsed first.
    board_wire_reader_feed(reader, good.data(), good.size());
    ASSERT_EQ(board_wire_reader_next(reader, &e), BoardWireParseOk);
    BoardWireHello hello{};
    ASSERT_TRUE(board_wire_decode_hello(&e, &hello));
    EXPECT_EQ(hello.version, BOARD_WIRE_VERSION);
    EXPECT_EQ(hello.role, BoardWireRoleFirmware);
    board_wire_reader_free(reader);
}

// The rows fix an order of precedence. A low drive from either side beats a high one, any drive
// beats the pull, the pull decides when both sides release, and without a pull the previous level
// stays.
TEST(BoardWirePin, ResolvesDrivesAndPulls) {
    struct Row {
        uint8_t own, pull, other;
        // Apart from the first two rows, where the level is held, previous is the opposite of the
        // expected level, so returning it unchanged would fail.
        bool previous, level;
    } rows[] = {
        {BoardWireDriveRelease, BoardWirePullNone, BoardWireDriveRelease, true, true},
        {BoardWireDriveRelease, BoardWirePullNone, BoardWireDriveRelease, false, false},
        {BoardWireDriveRelease, BoardWirePullUp, BoardWireDriveRelease, false, true},
        {BoardWireDriveRelease, BoardWirePullDown, BoardWireDriveRelease, true, false},
        {BoardWireDriveRelease, BoardWirePullUp, BoardWireDriveLow, true, false},
        {BoardWireDriveRelease, BoardWirePullDown, BoardWireDriveHigh, false, true},
        {BoardWireDriveHigh, BoardWirePullNone, BoardWireDriveRelease, false, true},
        {BoardWireDriveLow, BoardWirePullUp, BoardWireDriveHigh, true, false},
        {BoardWireDriveHigh, BoardWirePullNone, BoardWireDriveLow, true, false},
    };
    for (const Row& r : rows) {
        // The int casts in the message make the uint8_t values print as numbers and not as
        // characters.
        EXPECT_EQ(board_wire_pin_resolve(r.own, r.pull, r.other, r.previous), r.level)
            << int(r.own) << " " << int(r.pull) << " " << int(r.other) << " " << r.previous;
    }
}

} // namespace
