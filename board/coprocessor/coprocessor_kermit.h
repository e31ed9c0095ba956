#pragma once

// The ROM bootloader's side of the Kermit file transfer, in the co-processor's own words: a
// receiver fed byte by byte that turns the sender's packets (normal and extended) into checked
// packets or refusals, the decoding of "#"-quoted data, and the encoding of its own replies
// (normal packets). Pure; any thread.
//
// Packet on the wire: MARK 0x01, LEN, SEQ, TYPE, [LENX1, LENX2, HCHECK when LEN is tochar(0)],
// DATA, CHECK, EOL 0x0D. tochar(x) = x + 32; the type-1 check of a run of bytes is
// tochar((s + ((s >> 6) & 3)) & 63) with s their sum modulo 256.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace coprocessor {

constexpr uint8_t kKermitMark = 0x01;
constexpr uint8_t kKermitEol = 0x0D;
// What this bootloader announces in its Send-Init reply: normal packets of up to 94 bytes,
// extended ones whose data and check come to at most 9024.
constexpr size_t kKermitMaxLength = 94;
constexpr size_t kKermitMaxExtLength = 9024;

constexpr uint8_t kermit_tochar(unsigned value) {
    return static_cast<uint8_t>(value + 32);
}
constexpr unsigned kermit_unchar(uint8_t value) {
    return static_cast<uint8_t>(value - 32);
}
uint8_t kermit_check(std::span<const uint8_t> bytes);

struct KermitPacket {
    uint8_t seq;
    uint8_t type;
    std::vector<uint8_t> data; // as it came (still quoted)
};

enum class KermitFault {
    None,
    ShortLength,  // LEN below 3
    BadHeader,    // HCHECK of an extended packet wrong
    TooLong,      // extended data and check above kKermitMaxExtLength
    BadCheck,     // the packet's check wrong
    BadEnd,       // no EOL after the check
};

// Fed what arrives; hands out every whole packet or the fault of a broken one, then waits for the
// next MARK again (bytes between packets are skipped).
class KermitReceiver {
public:
    struct Result {
        std::optional<KermitPacket> packet;
        KermitFault fault = KermitFault::None;
        uint8_t seq = 0; // of the broken packet, as far as it came
    };

    // Takes one byte; a Result once a packet ended (whole or broken), nothing before.
    std::optional<Result> feed(uint8_t byte);
    void reset();

private:
    enum class Field { Mark, Len, Seq, Type, Lenx1, Lenx2, Hcheck, Data, Check, Eol };
    Field field_ = Field::Mark;
    std::vector<uint8_t> header_; // LEN through HCHECK, for the checks
    KermitPacket packet_{};
    size_t data_left_ = 0;
    bool extended_ = false;
    KermitFault fault_ = KermitFault::None;
};

// "#x" decoded: "##" is "#" (also with bit 7), any other "#x" is x XOR 0x40. Nothing for a
// dangling "#".
std::optional<std::vector<uint8_t>> kermit_decode(std::span<const uint8_t> data);

// A normal packet (data of at most kKermitMaxLength - 3 bytes, more are cut).
std::vector<uint8_t> kermit_packet(uint8_t seq, uint8_t type, std::span<const uint8_t> data);
// The data of this bootloader's reply to a Send-Init: 13 bytes.
std::vector<uint8_t> kermit_init_reply_data();

} // namespace coprocessor
