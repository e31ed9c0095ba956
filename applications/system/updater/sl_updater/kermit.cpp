/*
 * Runs one file transfer in lock step: kermit_start sends the parameters, and the replies fed to
 * kermit_receive then drive it forward. receive_byte assembles a reply one byte at a time,
 * on_packet judges it, and on_ack uses file_transfer_state to choose what goes out next. Outgoing
 * data is read, quoted and framed in the buffers inside kermit_t, then handed to the caller's send
 * function. seq_counter links the two directions, since a reply must carry the number of the
 * packet just sent. Failures found on the way go through fail(), so a new transfer has to begin
 * with kermit_reset.
 */
#include "kermit.h"

#include <core/check.h>
#include <core/log.h>

#include <cstring>

namespace {

constexpr const char* kTag = "Kermit";
constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEol = 0x0D;
constexpr uint8_t kQuote = '#';
constexpr uint32_t kSeqModulo = 64;
// LEN counts SEQ, TYPE and CHECK along with the data, hence 94 - 3 = 91. The extended length
// counts only the data and its CHECK, hence 9024 - 1 = 9023.
constexpr size_t kNormalDataMax = KERMIT_MAX_PACKET_LENGTH - 3;
constexpr size_t kExtendedDataMax = KERMIT_MAX_EXT_PACKET_LENGTH - 1;

// Meant for values up to 94, which becomes 126, the last printable character.
constexpr uint8_t tochar(uint32_t value) {
    return static_cast<uint8_t>(value + 32);
}

// The cast wraps bytes below 32 round to large values: a stray 0x0D gives 237, which the length
// checks then refuse as too long.
constexpr uint32_t unchar(uint8_t value) {
    return static_cast<uint8_t>(value - 32);
}

// Folds the top two bits of the sum into the low six. For a sum of 200 the top bits are 3, 203 &
// 63 is 11, and the check is character 43, '+'.
uint8_t check_of_sum(uint8_t sum) {
    return tochar((sum + ((sum >> 6) & 3)) & 0x3F);
}

// Puts the receiver into the state that makes kermit_receive return an error at once, without
// taking a byte.
kermit_status_t fail(kermit_t* kermit) {
    kermit->rx.state = KERMIT_RX_STATE_ERROR;
    return KERMIT_STATUS_ERROR;
}

kermit_status_t send_packet(kermit_t* kermit, uint8_t type, const uint8_t* data, size_t length, bool extended) {
    const size_t size = kermit_build_packet(kermit->seq_counter, type, data, length, extended, kermit->tx_buffer);
    // A size of 0 would mean the caller passed too much data. The limits checked in
    // take_parameters and the block size in send_data keep that from happening, so it counts as a
    // programming error and not as a failed transfer.
    vexo_check(size > 0);
    if (kermit->io.comms_send(kermit->io_context, kermit->tx_buffer, size) != size) {
        VEXO_LOG_E(kTag, "Failed to send packet '%c' of %u bytes", type, static_cast<unsigned>(size));
        return fail(kermit);
    }
    return KERMIT_STATUS_CONTINUE;
}

kermit_status_t send_next(kermit_t* kermit, uint8_t type, const uint8_t* data, size_t length, bool extended) {
    // Advanced before sending, so that seq_counter names the packet now awaiting its reply; 63 is
    // followed by 0.
    kermit->seq_counter = static_cast<uint8_t>((kermit->seq_counter + 1) % kSeqModulo);
    return send_packet(kermit, type, data, length, extended);
}

// The peer's Send-Init reply names the largest packets it takes. Lengths outside what this
// sender's buffers hold (or too small to carry anything) end the transfer instead of being
// trusted.
kermit_status_t take_parameters(kermit_t* kermit) {
    const kermit_rx_t& rx = kermit->rx;
    if (rx.len != KERMIT_SEND_INIT_SIZE) {
        VEXO_LOG_E(kTag, "Invalid ACK packet size: %ld", static_cast<long>(rx.len));
        return fail(kermit);
    }
    // Both lengths come from fixed places in the 13 data bytes, which is why any other size was
    // refused first. The extended one is two base-95 digits: '~' and '~' give 94 * 95 + 94 = 9024,
    // the largest value that passes.
    const uint32_t maxl = unchar(rx.contents[0]);
    const uint32_t maxlx = unchar(rx.contents[11]) * 95 + unchar(rx.contents[12]);
    if (maxl < KERMIT_MIN_PACKET_LENGTH || maxl > KERMIT_MAX_PACKET_LENGTH || maxlx < KERMIT_MIN_PACKET_LENGTH
        || maxlx > KERMIT_MAX_EXT_PACKET_LENGTH) {
        VEXO_LOG_E(kTag, "Invalid max len: %ld, max ext len: %ld", static_cast<long>(maxl), static_cast<long>(maxlx));
        return fail(kermit);
    }
    // From here on this also limits the replies: receive_byte refuses a LEN above it.
    kermit->max_packet_length = maxl;
    kermit->max_ext_packet_length = maxlx;
    VEXO_LOG_I(kTag, "Established max len: %ld, max ext len: %ld", static_cast<long>(maxl), static_cast<long>(maxlx));
    const char* name = KERMIT_FILE_NAME;
    // The state names what the next acknowledgement sets off, not what is being sent now: the one
    // for the file name starts the data.
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
    return send_next(kermit, KERMIT_PACKET_TYPE_FILE, reinterpret_cast<const uint8_t*>(name), std::strlen(name), false);
}

// Called once for each acknowledged packet while data remains. An empty file goes straight from
// its name to the end-of-file packet.
kermit_status_t send_data(kermit_t* kermit) {
    // A fully quoted block doubles, and the check comes on top: (MAXLX - 1) / 2 bytes always fit.
    const size_t want = (kermit->max_ext_packet_length - 1) / 2;
    const size_t got = kermit->io.src_file_read(kermit->io_context, kermit->read_buffer, want);
    if (got == 0) {
        VEXO_LOG_D(kTag, "EOF packet");
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
        return send_next(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0, false);
    }
    // Both sides come to 9032 bytes with the present sizes. The largest block, 4511 bytes, can
    // double to 9022; with 7 bytes of header, the check and the end of line that is 9031.
    static_assert(sizeof(kermit_t::tx_buffer) >= 2 * sizeof(kermit_t::read_buffer) + 8);
    // Quoted into the end of the transmit buffer, then built in place at its front: the packet's
    // header is 7 bytes, the quoted data never moves backwards over unread bytes.
    uint8_t* quoted = kermit->tx_buffer + 7;
    // The length after quoting lies between got and twice got, so data packets vary in size even
    // when the blocks read do not.
    const size_t length = kermit_encode(kermit->read_buffer, got, quoted);
    kermit->seq_counter = static_cast<uint8_t>((kermit->seq_counter + 1) % kSeqModulo);
    return send_packet(kermit, KERMIT_PACKET_TYPE_DATA, quoted, length, true);
}

// One step per acknowledgement: parameters, file name, data until the file runs out, end of file,
// Break. The new state is set before the packet goes out, and an acknowledgement in any other
// state is an error.
kermit_status_t on_ack(kermit_t* kermit) {
    switch (kermit->file_transfer_state) {
    case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS:
        return take_parameters(kermit);
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
        return send_data(kermit);
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
        return send_next(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr, 0, false);
    case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
        VEXO_LOG_I(kTag, "File transfer done");
        return KERMIT_STATUS_DONE;
    default:
        VEXO_LOG_E(kTag, "Invalid state for ACK packet: %d", kermit->file_transfer_state);
        return fail(kermit);
    }
}

kermit_status_t on_packet(kermit_t* kermit) {
    const kermit_rx_t& rx = kermit->rx;
    // Checked before the type, so a late or repeated reply to an earlier packet fails here and
    // cannot push the transfer a step ahead.
    if (rx.seq != kermit->seq_counter) {
        VEXO_LOG_E(kTag, "Broken sequencing: got %u, expected %u", rx.seq, kermit->seq_counter);
        return fail(kermit);
    }
    if (rx.type == KERMIT_PACKET_TYPE_NAK) {
        VEXO_LOG_E(kTag, "NAK received");
        return fail(kermit);
    }
    if (rx.type != KERMIT_PACKET_TYPE_ACK) {
        VEXO_LOG_E(kTag, "Unsupported packet type: '%c' (%02xh)", rx.type, rx.type);
        return fail(kermit);
    }
    return on_ack(kermit);
}

// The checksum covers LEN to the last data byte, without the mark. A bare acknowledgement of
// packet 0 is 0x01, '#', ' ', 'Y', '>', 0x0D: 35 + 32 + 89 = 156, which folds to 30 and gives '>'.
kermit_status_t receive_byte(kermit_t* kermit, uint8_t byte) {
    kermit_rx_t& rx = kermit->rx;
    switch (rx.state) {
    case KERMIT_RX_STATE_WAIT_MARK:
        // Anything ahead of the mark is skipped, so text from the bootloader before a reply does
        // no harm.
        if (byte == kMark) {
            rx.state = KERMIT_RX_STATE_LEN;
        }
        return KERMIT_STATUS_CONTINUE;
    case KERMIT_RX_STATE_LEN: {
        const uint32_t len = unchar(byte);
        // The three are SEQ, TYPE and CHECK. This also refuses a LEN of 0, the mark of an extended
        // packet, so replies must have the normal form.
        if (len < 3) {
            VEXO_LOG_E(kTag, "Invalid packet length: %u < 3", static_cast<unsigned>(len));
            return fail(kermit);
        }
        if (len > kermit->max_packet_length) {
            VEXO_LOG_E(kTag, "Invalid packet length: %u > %lu", static_cast<unsigned>(len),
                       static_cast<unsigned long>(kermit->max_packet_length));
            return fail(kermit);
        }
        // At most 94 - 3 = 91, which keeps the writes in the DATA state inside the 94 bytes of
        // contents.
        rx.len = static_cast<uint8_t>(len - 3);
        rx.checksum = byte;
        rx.filled = 0;
        rx.state = KERMIT_RX_STATE_SEQ;
        return KERMIT_STATUS_CONTINUE;
    }
    case KERMIT_RX_STATE_SEQ:
        rx.seq = static_cast<uint8_t>(unchar(byte) % kSeqModulo);
        rx.checksum = static_cast<uint8_t>(rx.checksum + byte);
        rx.state = KERMIT_RX_STATE_TYPE;
        return KERMIT_STATUS_CONTINUE;
    case KERMIT_RX_STATE_TYPE:
        rx.type = byte;
        rx.checksum = static_cast<uint8_t>(rx.checksum + byte);
        // A reply without data must skip DATA: that state stores a byte before it compares filled
        // with len.
        rx.state = rx.len > 0 ? KERMIT_RX_STATE_DATA : KERMIT_RX_STATE_CHECK;
        return KERMIT_STATUS_CONTINUE;
    case KERMIT_RX_STATE_DATA:
        rx.contents[rx.filled++] = byte;
        rx.checksum = static_cast<uint8_t>(rx.checksum + byte);
        if (rx.filled == rx.len) {
            rx.state = KERMIT_RX_STATE_CHECK;
        }
        return KERMIT_STATUS_CONTINUE;
    case KERMIT_RX_STATE_CHECK:
        // A line error can turn a refusal into an acknowledgement: a reply whose check does not
        // hold is never taken for one.
        if (byte != check_of_sum(rx.checksum)) {
            VEXO_LOG_E(kTag, "Invalid packet check: %02xh, expected %02xh", byte, check_of_sum(rx.checksum));
            return fail(kermit);
        }
        rx.state = KERMIT_RX_STATE_EOL;
        return KERMIT_STATUS_CONTINUE;
    case KERMIT_RX_STATE_EOL:
        if (byte != kEol) {
            VEXO_LOG_E(kTag, "Invalid end of packet");
            return fail(kermit);
        }
        // Set before on_packet runs, because a refusal in there switches to the error state and
        // that must not be overwritten.
        rx.state = KERMIT_RX_STATE_WAIT_MARK;
        return on_packet(kermit);
    case KERMIT_RX_STATE_ERROR:
        VEXO_LOG_E(kTag, "Error state");
        return KERMIT_STATUS_ERROR;
    default:
        VEXO_LOG_E(kTag, "Invalid state: %d", rx.state);
        return fail(kermit);
    }
}

} // namespace

extern "C" {

void kermit_init(kermit_t* kermit, const kermit_io_t* io, void* io_context) {
    vexo_check(kermit != nullptr && io != nullptr && io->src_file_read != nullptr && io->comms_send != nullptr);
    // Copied, so the caller's structure may be a local one; the context is kept as a pointer and
    // must outlive the transfers.
    kermit->io = *io;
    kermit->io_context = io_context;
    kermit_reset(kermit);
}

// Leaves the io functions and their context in place, so one kermit_init serves many transfers.
void kermit_reset(kermit_t* kermit) {
    vexo_check(kermit != nullptr);
    kermit->max_packet_length = KERMIT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_MAX_EXT_PACKET_LENGTH;
    kermit->seq_counter = 0;
    kermit->rx = {};
    kermit->rx.state = KERMIT_RX_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
}

kermit_status_t kermit_start(kermit_t* kermit) {
    vexo_check(kermit != nullptr);
    const uint8_t init[KERMIT_SEND_INIT_SIZE] = {
        tochar(KERMIT_MAX_PACKET_LENGTH), // MAXL
        tochar(2),                        // TIME
        tochar(0),                        // NPAD
        0x40,                             // PADC
        tochar(kEol),                     // EOL
        kQuote,                           // QCTL
        'N',                              // QBIN
        '1',                              // CHKT
        ' ',                              // REPT
        tochar(2),                        // CAPAS: long packets
        tochar(0),                        // WINDO
        tochar(KERMIT_MAX_EXT_PACKET_LENGTH / 95),
        tochar(KERMIT_MAX_EXT_PACKET_LENGTH % 95),
    };
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    // send_packet and not send_next: the first packet carries the current number, 0 after a reset.
    return send_packet(kermit, KERMIT_PACKET_TYPE_INIT, init, sizeof init, false);
}

kermit_status_t kermit_receive(kermit_t* kermit, const uint8_t* data, size_t length, size_t* consumed) {
    vexo_check(kermit != nullptr && (data != nullptr || length == 0));
    // An earlier error is reported even when no new bytes come in, and then consumed is 0.
    kermit_status_t status = kermit->rx.state == KERMIT_RX_STATE_ERROR ? KERMIT_STATUS_ERROR : KERMIT_STATUS_CONTINUE;
    size_t taken = 0;
    while (status == KERMIT_STATUS_CONTINUE && taken < length) {
        status = receive_byte(kermit, data[taken++]);
    }
    if (consumed != nullptr) {
        *consumed = taken;
    }
    return status;
}

uint8_t kermit_check(const uint8_t* bytes, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return check_of_sum(sum);
}

size_t kermit_encode(const uint8_t* data, size_t length, uint8_t* out) {
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        // Catches 0x00 to 0x1F, 0x80 to 0x9F and 0x7F. A carriage return becomes '#' 'M' and 0x7F
        // becomes '#' '?', so neither the mark nor the end-of-line byte can appear inside quoted
        // data.
        if ((byte & 0x60) == 0 || byte == 0x7F) {
            out[written++] = kQuote;
            out[written++] = static_cast<uint8_t>(byte ^ 0x40);
        } else if (byte == kQuote) {
            out[written++] = kQuote;
            out[written++] = kQuote;
        } else {
            out[written++] = byte;
        }
    }
    return written;
}

size_t kermit_build_packet(uint8_t seq, uint8_t type, const uint8_t* data, size_t length, bool extended, uint8_t* out) {
    // Refused before anything is written to out. The largest extended packet, 7 + 9023 + 2 = 9032
    // bytes, fills KERMIT_TX_BUFFER_SIZE exactly.
    if (length > (extended ? kExtendedDataMax : kNormalDataMax)) {
        return 0;
    }
    size_t header = 4;
    out[0] = kMark;
    out[2] = tochar(seq % kSeqModulo);
    out[3] = type;
    if (extended) {
        // LEN 0 announces the extended form. For 4511 data bytes the length is 4512 = 47 * 95 +
        // 47, sent as 'O' 'O'.
        out[1] = tochar(0);
        out[4] = tochar(static_cast<uint32_t>((length + 1) / 95));
        out[5] = tochar(static_cast<uint32_t>((length + 1) % 95));
        // Covers LEN through LENX2, the five bytes just written, so it must come after them.
        out[6] = kermit_check(out + 1, 5);
        header = 7;
    } else {
        out[1] = tochar(static_cast<uint32_t>(length + 3));
    }
    // memmove: the data may already sit where it is going (quoted in place by the sender).
    if (length > 0) {
        std::memmove(out + header, data, length);
    }
    // Spans everything after the mark, the header check of an extended packet included, and so has
    // to wait until the data is in place.
    out[header + length] = kermit_check(out + 1, header - 1 + length);
    out[header + length + 1] = kEol;
    return header + length + 2;
}

} // extern "C"
