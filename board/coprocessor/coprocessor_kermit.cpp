/*
 * Turns a byte stream into checked Kermit packets and builds the packets sent back. The receiver
 * is a state machine that moves one field per byte: the header bytes gather in one buffer, the
 * data in the packet, and a verdict comes out only when a packet ends or breaks. Handing out a
 * result also resets the machine, so it then waits for the next MARK. Received data stays quoted
 * until it is passed to the decoder separately.
 */
#include "coprocessor_kermit.h"

#include <algorithm>

namespace coprocessor {

uint8_t kermit_check(std::span<const uint8_t> bytes) {
    unsigned sum = 0;
    for (const uint8_t byte : bytes) {
        // Only the low eight bits of the sum are kept; its top two are then folded into the low
        // six. A sum of 0xC5 gives 0xC5 + 3 = 0xC8, masked to 8, sent as 40.
        sum = (sum + byte) & 0xFF;
    }
    return kermit_tochar((sum + ((sum >> 6) & 3)) & 0x3F);
}

void KermitReceiver::reset() {
    field_ = Field::Mark;
    header_.clear();
    packet_ = {};
    data_left_ = 0;
    extended_ = false;
    fault_ = KermitFault::None;
}

std::optional<KermitReceiver::Result> KermitReceiver::feed(uint8_t byte) {
    const auto broken = [&](KermitFault fault) {
        // The result takes the sequence number before reset() clears packet_.
        Result result{std::nullopt, fault, packet_.seq};
        reset();
        return result;
    };
    switch (field_) {
    case Field::Mark:
        if (byte == kKermitMark) {
            reset();
            field_ = Field::Len;
        }
        return std::nullopt;
    case Field::Len: {
        header_.push_back(byte);
        const unsigned len = kermit_unchar(byte);
        extended_ = len == 0;
        // LEN counts SEQ, TYPE and CHECK besides the data, so 3 is an empty packet. LEN 0 marks an
        // extended packet, whose length comes later.
        if (!extended_ && len < 3) {
            return broken(KermitFault::ShortLength);
        }
        data_left_ = extended_ ? 0 : len - 3;
        field_ = Field::Seq;
        return std::nullopt;
    }
    case Field::Seq:
        header_.push_back(byte);
        packet_.seq = static_cast<uint8_t>(kermit_unchar(byte) & 0x3F);
        field_ = Field::Type;
        return std::nullopt;
    case Field::Type:
        header_.push_back(byte);
        packet_.type = byte;
        field_ = extended_ ? Field::Lenx1 : (data_left_ > 0 ? Field::Data : Field::Check);
        return std::nullopt;
    case Field::Lenx1:
        header_.push_back(byte);
        field_ = Field::Lenx2;
        return std::nullopt;
    case Field::Lenx2: {
        header_.push_back(byte);
        field_ = Field::Hcheck;
        return std::nullopt;
    }
    case Field::Hcheck: {
        // HCHECK covers LEN through LENX2, so it is compared before it joins header_. It is added
        // afterwards because the packet's own check covers it too.
        if (byte != kermit_check(header_)) {
            return broken(KermitFault::BadHeader);
        }
        // Bytes outside 32..126 make no valid length character; unchar wraps them far above the
        // limit, so they are refused with it.
        const size_t length = size_t{kermit_unchar(header_[3])} * 95 + kermit_unchar(header_[4]);
        if (length > kKermitMaxExtLength || length < 1) {
            return broken(KermitFault::TooLong);
        }
        header_.push_back(byte);
        // The extended length includes the check byte, hence the minimum of 1. With LENX1 and
        // LENX2 both 126 it is 94 * 95 + 94 = 9024, which leaves 9023 data bytes.
        data_left_ = length - 1;
        field_ = data_left_ > 0 ? Field::Data : Field::Check;
        return std::nullopt;
    }
    case Field::Data:
        packet_.data.push_back(byte);
        // Data is entered only with at least one byte to come, so the count cannot wrap below
        // zero.
        if (--data_left_ == 0) {
            field_ = Field::Check;
        }
        return std::nullopt;
    case Field::Check: {
        std::vector<uint8_t> covered = header_;
        covered.insert(covered.end(), packet_.data.begin(), packet_.data.end());
        // A wrong check is only remembered here and reported after the EOL. If the EOL is wrong as
        // well, BadEnd is reported instead.
        fault_ = byte == kermit_check(covered) ? KermitFault::None : KermitFault::BadCheck;
        field_ = Field::Eol;
        return std::nullopt;
    }
    case Field::Eol: {
        if (byte != kKermitEol) {
            return broken(KermitFault::BadEnd);
        }
        if (fault_ != KermitFault::None) {
            return broken(fault_);
        }
        Result result{std::move(packet_), KermitFault::None, 0};
        result.seq = result.packet->seq;
        reset();
        return result;
    }
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> kermit_decode(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '#') {
            out.push_back(data[i]);
            continue;
        }
        if (++i == data.size()) {
            return std::nullopt;
        }
        // "#M" becomes 0x0D, "##" stays 0x23, and "#" followed by 0xA3 gives 0xA3, since bit 7 is
        // left out of the comparison.
        out.push_back((data[i] & 0x7F) == '#' ? data[i] : static_cast<uint8_t>(data[i] ^ 0x40));
    }
    return out;
}

std::vector<uint8_t> kermit_packet(uint8_t seq, uint8_t type, std::span<const uint8_t> data) {
    // At most 91 data bytes fit, because LEN can then reach 94. The data is copied as given, so
    // any quoting is up to the caller.
    const size_t size = std::min(data.size(), kKermitMaxLength - 3);
    std::vector<uint8_t> packet;
    packet.reserve(size + 6);
    packet.push_back(kKermitMark);
    packet.push_back(kermit_tochar(static_cast<unsigned>(size + 3)));
    packet.push_back(kermit_tochar(seq & 0x3F));
    packet.push_back(type);
    for (size_t i = 0; i < size; ++i) {
        packet.push_back(data[i]);
    }
    // The check leaves out MARK and runs from LEN to the last data byte.
    packet.push_back(kermit_check(std::span(packet).subspan(1)));
    packet.push_back(kKermitEol);
    return packet;
}

std::vector<uint8_t> kermit_init_reply_data() {
    return {
        kermit_tochar(kKermitMaxLength), // MAXL
        kermit_tochar(5),                // TIME
        kermit_tochar(0),                // NPAD
        0x40,                            // PADC
        kermit_tochar(kKermitEol),       // EOL
        '#',                             // QCTL
        'N',                             // QBIN: no 8-bit quoting
        '1',                             // CHKT
        ' ',                             // REPT: no repeat counts
        kermit_tochar(2),                // CAPAS: long packets
        kermit_tochar(0),                // WINDO
        kermit_tochar(kKermitMaxExtLength / 95),
        kermit_tochar(kKermitMaxExtLength % 95),
    };
}

} // namespace coprocessor
