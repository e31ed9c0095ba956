// The Kermit sender byte by byte: the packets it builds and quotes, the order of a transfer,
// and the replies it refuses. Files and the line are in memory.

#include "kermit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Plays the bootloader's side of a Kermit transfer against the real sender. The fixture connects
// the sender to an Io, which supplies the file and records each packet handed to the line; tests
// start the sender, feed it replies and inspect the record. Replies are made with the sender's own
// packet builder, so the literal bytes in PacketsOnTheWire are what pins the format independently.
// A transfer has to be started before replies are fed.
Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// What the sender reads and writes.
struct Io {
    Bytes file;
    size_t position = 0;
    std::vector<Bytes> sent;
    size_t send_limit = SIZE_MAX; // a line that takes only so much of a packet

    static size_t read(void* context, uint8_t* buffer, size_t length) {
        auto* io = static_cast<Io*>(context);
        // Gives 0 once the file is used up, which is how the sender learns of its end.
        const size_t n = std::min(length, io->file.size() - io->position);
        std::copy_n(io->file.begin() + static_cast<long>(io->position), n, buffer);
        io->position += n;
        return n;
    }
    static size_t send(void* context, const uint8_t* buffer, size_t length) {
        auto* io = static_cast<Io*>(context);
        // Records the whole packet even when the limit makes the line report fewer bytes, so
        // `sent` counts attempts.
        io->sent.emplace_back(buffer, buffer + length);
        return std::min(length, io->send_limit);
    }
};

// A reply as the bootloader sends it: a normal packet.
Bytes reply(uint8_t seq, char type, const Bytes& data = {}) {
    Bytes packet(KERMIT_TX_BUFFER_SIZE);
    // Builds into a buffer of the largest size, then shrinks it to the length the builder returns.
    packet.resize(kermit_build_packet(seq, static_cast<uint8_t>(type), data.data(), data.size(), false, packet.data()));
    return packet;
}

// The bootloader's Send-Init reply: MAXL 94 and MAXLX 9024 unless given.
Bytes init_reply(uint32_t maxl = 94, uint32_t maxlx = 9024) {
    Bytes data = bytes("~\" @-#N1 \" ");
    data[0] = static_cast<uint8_t>(maxl + 32);
    // Two base-95 digits, each shifted by 32 into printable range: 9024 is 94 * 95 + 94, giving
    // "~~", while 9025 is 95 * 95 + 0, giving 0x7F and a space.
    data.push_back(static_cast<uint8_t>(maxlx / 95 + 32));
    data.push_back(static_cast<uint8_t>(maxlx % 95 + 32));
    return reply(0, 'Y', data);
}

// The extended length an extended packet announces (data and check).
size_t extended_length(const Bytes& packet) {
    // Reverses the two base-95 digits: in the "Hello" packet below they are ' ' and '&', so 0 * 95
    // + 6, five data bytes and the check.
    return size_t{packet[4] - 32u} * 95 + (packet[5] - 32u);
}

class KermitTest : public ::testing::Test {
protected:
    void SetUp() override {
        const kermit_io_t ops{Io::read, Io::send};
        kermit_ = new kermit_t();
        // The sender works on io_ itself, so a test can set the file or the send limit after this
        // and before the start.
        kermit_init(kermit_, &ops, &io_);
    }
    void TearDown() override {
        delete kermit_;
    }

    kermit_status_t feed(const Bytes& data, size_t* consumed = nullptr) {
        return kermit_receive(kermit_, data.data(), data.size(), consumed);
    }

    // Runs the transfer to the end; the packets sent, each acknowledged at once.
    kermit_status_t run_to_end() {
        EXPECT_EQ(kermit_start(kermit_), KERMIT_STATUS_CONTINUE);
        kermit_status_t status = feed(init_reply());
        // The guard keeps a sender that never finishes from hanging the test; the caller then sees
        // CONTINUE instead of DONE.
        for (int guard = 0; status == KERMIT_STATUS_CONTINUE && guard < 10000; ++guard) {
            // Takes the number from the sender, so each acknowledgement matches the packet being
            // waited for.
            status = feed(reply(kermit_->seq_counter, 'Y'));
        }
        return status;
    }

    Io io_;
    kermit_t* kermit_ = nullptr;
};

TEST_F(KermitTest, PacketsOnTheWire) {
    ASSERT_EQ(kermit_start(kermit_), KERMIT_STATUS_CONTINUE);
    ASSERT_EQ(io_.sent.size(), 1u);
    // The literal is split after \x01 because the '0' that follows would otherwise be read as part
    // of the hex escape.
    EXPECT_EQ(io_.sent[0], bytes("\x01" "0 S~\" @-#N1 \" ~~3\r")) << "Send-Init";

    Bytes out(KERMIT_TX_BUFFER_SIZE);
    const Bytes name = bytes("FIRMWA.RPS");
    out.resize(kermit_build_packet(1, 'F', name.data(), name.size(), false, out.data()));
    EXPECT_EQ(out, bytes("\x01-!FFIRMWA.RPS^\r")) << "normal packet";

    out.resize(KERMIT_TX_BUFFER_SIZE);
    const Bytes hello = bytes("Hello");
    out.resize(kermit_build_packet(2, 'D', hello.data(), hello.size(), true, out.data()));
    EXPECT_EQ(out, bytes("\x01 \"D &/HelloR\r")) << "extended packet: LEN 0, LENX, HCHECK";

    out.resize(KERMIT_TX_BUFFER_SIZE);
    EXPECT_EQ(kermit_build_packet(0, 'D', out.data(), 9024, true, out.data()), 0u) << "9024 data and a check";
    // LEN also counts sequence, type and check: 92 + 3 is 95, one above the limit of 94. A return
    // of 0 means no packet was built.
    EXPECT_EQ(kermit_build_packet(0, 'F', out.data(), 92, false, out.data()), 0u);
}

TEST_F(KermitTest, QuotingOfEveryByteClass) {
    // Control bytes, with or without the high bit, go out as '#' and the byte with bit 0x40
    // flipped: 0x0D becomes 'M', 0x9F becomes 0xDF. '#' is doubled. 0xA3 and 0xFF match '#' and
    // 0x7F in their low seven bits, yet pass unquoted.
    const struct {
        uint8_t byte;
        std::string wire;
    } cases[] = {
        {0x23, "##"},   {0x0D, "#M"},   {0x00, "#@"},   {0x1F, "#_"},        {0x7F, "#?"},
        {0x80, "#\xC0"}, {0x9F, "#\xDF"}, {0xA3, "\xA3"}, {0xFF, "\xFF"}, {0x20, " "},
        {0x41, "A"},    {0x60, "`"},
    };
    for (const auto& c : cases) {
        uint8_t out[2] = {};
        const size_t n = kermit_encode(&c.byte, 1, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.wire) << "byte 0x" << std::hex << int{c.byte};
    }
}

TEST_F(KermitTest, TransferOrderAndSequence) {
    // 0x55 needs no quoting, so lengths on the wire equal file bytes. Blocks are still cut at
    // (9024 - 1) / 2 = 4511, leaving room for every byte to double.
    io_.file = Bytes(10000, 0x55);
    ASSERT_EQ(run_to_end(), KERMIT_STATUS_DONE);
    // S, F, three D (4511 + 4511 + 978), Z, B.
    ASSERT_EQ(io_.sent.size(), 7u);
    const std::string types = {char(io_.sent[0][3]), char(io_.sent[1][3]), char(io_.sent[2][3]), char(io_.sent[3][3]),
                               char(io_.sent[4][3]), char(io_.sent[5][3]), char(io_.sent[6][3])};
    EXPECT_EQ(types, "SFDDDZB");
    for (size_t i = 0; i < io_.sent.size(); ++i) {
        EXPECT_EQ(io_.sent[i][2], 32 + i) << "sequence of packet " << i;
    }
    EXPECT_EQ(extended_length(io_.sent[2]), 4511u + 1);
    EXPECT_EQ(extended_length(io_.sent[4]), 978u + 1);
    EXPECT_EQ(kermit_->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_DONE);
}

TEST_F(KermitTest, EmptyFileSendsNameEndAndBreak) {
    ASSERT_EQ(run_to_end(), KERMIT_STATUS_DONE);
    ASSERT_EQ(io_.sent.size(), 4u);
    EXPECT_EQ(io_.sent[1][3], 'F');
    // LEN '#' is 3 (sequence, type, check) and '"' is sequence 2, directly after the name: no data
    // packet came between.
    EXPECT_EQ(io_.sent[2], bytes("\x01#\"ZA\r"));
    EXPECT_EQ(io_.sent[3][3], 'B');
}

// A block of zeros is quoted whole: it still fits what the bootloader announced.
TEST_F(KermitTest, ZeroFilledBlockStaysWithinTheAnnouncedLength) {
    io_.file = Bytes(20000, 0x00);
    ASSERT_EQ(run_to_end(), KERMIT_STATUS_DONE);
    size_t data_bytes = 0;
    for (const Bytes& packet : io_.sent) {
        if (packet[3] != 'D') {
            continue;
        }
        EXPECT_LE(extended_length(packet), 9024u);
        // Seven bytes precede the data: start, LEN, sequence, type, two length digits and the
        // header check. The last 1 is the closing '\r'.
        EXPECT_EQ(packet.size(), 7 + extended_length(packet) + 1);
        // Without the check, each zero takes two bytes ("#@"). A full block is 9022 + 1 = 9023,
        // just inside 9024.
        data_bytes += (extended_length(packet) - 1) / 2;
    }
    EXPECT_EQ(data_bytes, 20000u);
}

TEST_F(KermitTest, SmallerLengthsFromThePeerAreUsed) {
    io_.file = Bytes(100, 0x00);
    ASSERT_EQ(kermit_start(kermit_), KERMIT_STATUS_CONTINUE);
    ASSERT_EQ(feed(init_reply(40, 21)), KERMIT_STATUS_CONTINUE);
    // Acknowledges the file name, so the last packet sent is now the first data packet.
    ASSERT_EQ(feed(reply(1, 'Y')), KERMIT_STATUS_CONTINUE);
    EXPECT_EQ(extended_length(io_.sent.back()), 21u) << "(21 - 1) / 2 = 10 zeros, quoted, and the check";
}

TEST_F(KermitTest, RepliesThatEndTheTransfer) {
    const Bytes good_ack = reply(1, 'Y');
    Bytes bad_check = good_ack;
    // The check is the last byte but one, before '\r'.
    bad_check[bad_check.size() - 2] ^= 0x01;
    Bytes nak_as_ack = reply(1, 'N');
    nak_as_ack[3] = 'Y'; // a line error on the type alone: the check no longer holds
    Bytes twelve = init_reply();
    // Cases with after_init answer the file name, sequence 1; the others answer Send-Init itself.
    // In the raw packets '"' is LEN 2 and 0x7F is LEN 95. The one without an end carries the right
    // check '?', so only the 'X' in place of '\r' is wrong. The 12-byte answer is one byte shorter
    // than what init_reply builds.
    const struct {
        const char* what;
        Bytes reply;
        bool after_init;
    } cases[] = {
        {"bad check", bad_check, true},
        {"NAK turned into ACK by the line", nak_as_ack, true},
        {"LEN below 3", bytes("\x01\"!Y"), true},
        {"LEN above MAXL", bytes("\x01\x7f!Y"), true},
        {"wrong sequence", reply(2, 'Y'), true},
        {"NAK", reply(1, 'N'), true},
        {"unsupported type", reply(1, 'E'), true},
        {"no end of packet", Bytes{0x01, '#', '!', 'Y', '?', 'X'}, true},
        {"12-byte ACK to Send-Init", reply(0, 'Y', Bytes(12, '~')), false},
        {"MAXL 95", init_reply(95, 9024), false},
        {"MAXL 9", init_reply(9, 9024), false},
        {"MAXLX 0", init_reply(94, 0), false},
        {"MAXLX 9025", init_reply(94, 9025), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigned in place, since the sender keeps using this same object as its context.
        io_ = {};
        io_.file = Bytes(5000, 0x30);
        kermit_reset(kermit_);
        ASSERT_EQ(kermit_start(kermit_), KERMIT_STATUS_CONTINUE);
        if (c.after_init) {
            ASSERT_EQ(feed(init_reply()), KERMIT_STATUS_CONTINUE);
        }
        const size_t sent = io_.sent.size();
        EXPECT_EQ(feed(c.reply), KERMIT_STATUS_ERROR);
        EXPECT_EQ(io_.sent.size(), sent) << "nothing sent, nothing resent";
        // After a refused answer to the file name, this acknowledgement would have fitted, so an
        // error here shows that the failure is remembered.
        EXPECT_EQ(feed(good_ack), KERMIT_STATUS_ERROR) << "the error sticks";
        EXPECT_EQ(io_.sent.size(), sent);
    }
}

TEST_F(KermitTest, NoiseBeforeAReplyIsSkippedAndTextAfterTheLastIsLeft) {
    ASSERT_EQ(kermit_start(kermit_), KERMIT_STATUS_CONTINUE);
    Bytes noisy = bytes("\r\nnoise ");
    const Bytes ack = init_reply();
    noisy.insert(noisy.end(), ack.begin(), ack.end());
    EXPECT_EQ(feed(noisy), KERMIT_STATUS_CONTINUE);
    EXPECT_EQ(io_.sent.back()[3], 'F');
    ASSERT_EQ(feed(reply(1, 'Y')), KERMIT_STATUS_CONTINUE); // Z (empty file)
    ASSERT_EQ(feed(reply(2, 'Y')), KERMIT_STATUS_CONTINUE); // B
    Bytes last = reply(3, 'Y');
    const Bytes text = bytes("\r\nUpgradation Successful");
    last.insert(last.end(), text.begin(), text.end());
    size_t consumed = 0;
    EXPECT_EQ(feed(last, &consumed), KERMIT_STATUS_DONE);
    // The text behind the final packet must remain unconsumed, because the flasher's
    // on_wait_install searches it for the verdict.
    EXPECT_EQ(consumed, last.size() - text.size());
}

TEST_F(KermitTest, APacketThatDoesNotGoOutWholeIsAnError) {
    // Send-Init is 19 bytes long, so a line that takes 10 cuts it short. The start fails, and even
    // a good reply afterwards is refused.
    io_.send_limit = 10;
    EXPECT_EQ(kermit_start(kermit_), KERMIT_STATUS_ERROR);
    EXPECT_EQ(feed(init_reply()), KERMIT_STATUS_ERROR);
}

} // namespace
