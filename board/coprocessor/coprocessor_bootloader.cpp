/*
 * Plays a ROM bootloader on a serial port: a text menu, a change of baud rate and a Kermit upload
 * that puts an image into a slot. The co-processor's bootloader event starts it and a reset turns
 * it off. Bytes from the firmware are queued in on_data with the time the line needs to carry
 * them; on_poll hands the due ones to the state machine in on_byte, finishes a due install and
 * sends queued answers at the line's pace. Both directions compare the bootloader's rate with the
 * firmware's, so a wrong rate loses bytes as on a real line. Installed images stay in memory and,
 * when a folder is given, in files.
 */
#include "coprocessor_bootloader.h"

#include "coprocessor_folder.h"
#include "coprocessor_kermit.h"
#include "coprocessor_payloads.h"

#include "board_log.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kPort = BoardWireSerialUsart2;
// What the bootloader's receiver takes ahead of the line: a buffer the size of a few lines of
// text. Credit beyond it comes back as the line carries the bytes.
constexpr uint32_t kWindow = 512;
// The difference two rates may have, in hundredths of the receiver's rate.
constexpr uint32_t kToleranceHundredths = 2;
constexpr size_t kChattySize = 2048;
constexpr size_t kSlotCount = 16;
// The version words: {build, security, minor, major} at 12, {patch, customer, rom, chip} at 44.
constexpr size_t kVersionOffset = 12;
constexpr size_t kExtVersionOffset = 44;
// An image shorter than 48 bytes (44 + 4) has no version, and finish_install refuses it.
constexpr size_t kVersionEnd = kExtVersionOffset + 4;

// A name's position is its fault's value; command_bootloader relies on this in both directions, so
// the order must follow the enumeration.
constexpr std::array<const char*, CoprocessorBootloaderFaultCount> kFaultNames = {
    "none", "silent", "nak_data", "drop_ack", "bad_check", "install_fail", "slow_install", "chatty",
};
constexpr std::array<const char*, CoprocessorBootloaderStateCount> kStateNames = {
    "off", "wait_sync", "banner", "menu", "rates", "rate_sync", "slot", "transfer", "installing",
};
// Menu digit to rate.
constexpr std::array<uint32_t, 6> kRates = {9600, 38400, 230400, 460800, 921600, 115200};

constexpr const char* kBanner = "\r\n\r\nROM bootloader\r\nEnter 'U' to continue\r\n";
constexpr const char* kMenu =
    "\r\nBootLoader Version 1.0.0\r\n"
    "1 Load Default Wireless Firmware\r\n"
    "A Load Wireless Firmware (Image No : 0-f)\r\n"
    "B Burn Wireless Firmware (Image No : 0-f)\r\n"
    "4 Burn M4 Image (Image No : 1-f)\r\n"
    "b Change UART Baud Rate\r\n"
    "Enter Next Command\r\n";
constexpr const char* kRateList = "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";
constexpr const char* kRateUpdated = "\r\nBaud Rate was updated successfully!\r\nEnter Next Command\r\n";
constexpr const char* kAskNwpSlot = "\r\nEnter Wireless Image No(0-f)\r\n";
constexpr const char* kAskM4Slot = "\r\nEnter M4 Image No(1-f)\r\n";
constexpr const char* kSendNwp = "\r\nSend NWP firmware(*.rps) ";
constexpr const char* kSendM4 = "\r\nSend MCU firmware(*.rps) ";
constexpr const char* kInstalled = "\r\nUpgradation Successful\r\nEnter Next Command\r\n";
constexpr const char* kRefused = "\r\nUpgradation Failed\r\nEnter Next Command\r\n";

// Bytes that reached the bootloader's receiver: taken once the line has carried them.
struct Arrival {
    // When the last of `bytes` has been carried; the whole batch is taken at that moment.
    Clock::time_point done;
    Bytes bytes;
    // The firmware's rate when it sent the bytes, kept here because it may change its port before
    // they are taken.
    uint32_t sender_rate;
};

// Progress of one upload. It starts afresh when a slot is chosen, when an 'S' packet numbered 0
// arrives, after an install and at a reset.
struct Transfer {
    uint8_t expected_seq = 0;
    bool file_open = false;
    bool file_done = false;
    bool too_big = false;
    uint32_t data_packets = 0;
    uint32_t broken = 0;
    Bytes image;
};

// A byte takes ten bits on the line: start, eight data, stop. At 115200 baud that is 86805 ns. The
// lower bound of 1 avoids a division by zero.
Clock::duration byte_time(uint32_t rate) {
    return std::chrono::nanoseconds(10'000'000'000LL / std::max<uint32_t>(rate, 1));
}

// Used for both storing and loading, so the two agree on the name. The slot is written in decimal:
// slot 10 of the radio stack is "nwp_image_10.rps".
std::string image_file(CoprocessorImageType type, uint8_t slot) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_image_%u.rps", type == CoprocessorImageNwp ? "nwp" : "m4", slot);
    return name;
}

std::optional<coprocessor::NwpVersion> image_version(const Bytes& image) {
    if (image.size() < kVersionEnd) {
        return std::nullopt;
    }
    const uint8_t* word = image.data() + kVersionOffset;
    const uint8_t* ext = image.data() + kExtVersionOffset;
    coprocessor::NwpVersion version{};
    version.build = word[0];
    version.security = word[1];
    version.minor = word[2];
    version.major = word[3];
    version.patch = ext[0];
    version.customer_id = ext[1];
    version.rom_id = ext[2];
    version.chip_id = ext[3];
    return version;
}

std::string sha256_text(const Bytes& bytes) {
    std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    std::string text;
    for (const uint8_t byte : digest) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    return text;
}

int hex_digit(uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    return -1;
}

} // namespace

struct CoprocessorBootloader {
    BoardModel* model = nullptr;
    BoardSerial* serial = nullptr;
    std::string folder;
    CoprocessorBootloaderStats stats{};
    BoardWireSerialConfig config{};
    CoprocessorBootloaderNwpInstalled nwp_installed = nullptr;
    void* nwp_installed_context = nullptr;

    std::deque<Arrival> arriving;
    // When the line from the firmware will have carried everything queued so far; the next batch
    // starts no earlier.
    Clock::time_point rx_free{};
    uint32_t credit_out = 0; // credit the firmware holds
    std::deque<uint8_t> outgoing;
    // Up to when the line to the firmware has been used; the next outgoing byte starts here.
    Clock::time_point tx_free{};

    int rate_syncs = 0;
    coprocessor::KermitReceiver kermit;
    Transfer transfer;
    // Set only while an install runs: the time at which it ends.
    std::optional<Clock::time_point> install_at;
    std::map<std::pair<CoprocessorImageType, uint8_t>, Bytes> images;
};

namespace {

bool running(const CoprocessorBootloader* b) {
    return b->stats.state != CoprocessorBootloaderOff;
}

// True when the rates differ by at most 2 percent of the receiver's: at 115200 the sender may be
// off by 2304 baud. A rate of 0 stands for a closed port and matches nothing. The 64-bit products
// keep high rates from overflowing.
bool rates_match(uint32_t sender, uint32_t receiver) {
    if (sender == 0 || receiver == 0) {
        return false;
    }
    const uint64_t difference = sender > receiver ? sender - receiver : receiver - sender;
    return difference * 100 <= uint64_t{receiver} * kToleranceHundredths;
}

uint32_t firmware_rate(const CoprocessorBootloader* b) {
    return b->config.enabled ? b->config.baud_rate : 0;
}

// Credit is given only through here, so that `credit_out` stays in step with what the serial side
// was told.
void grant(CoprocessorBootloader* b, uint32_t bytes) {
    if (bytes > 0) {
        board_serial_grant(b->serial, kPort, bytes);
        b->credit_out += bytes;
    }
}

void say(CoprocessorBootloader* b, const uint8_t* bytes, size_t size) {
    if (b->stats.fault == CoprocessorBootloaderFaultSilent || size == 0) {
        return;
    }
    // After a pause `tx_free` lies in the past. Without moving it up, send_due would count the
    // idle time as line time and send the answer in one burst. While bytes are still queued it
    // must stay, or their pace would be lost.
    if (b->outgoing.empty()) {
        b->tx_free = std::max(b->tx_free, Clock::now());
    }
    b->outgoing.insert(b->outgoing.end(), bytes, bytes + size);
}

void say(CoprocessorBootloader* b, const char* text) {
    say(b, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void say(CoprocessorBootloader* b, const Bytes& bytes) {
    say(b, bytes.data(), bytes.size());
}

void say_chatter(CoprocessorBootloader* b) {
    std::string text;
    for (unsigned line = 0; text.size() < kChattySize; ++line) {
        char row[64];
        std::snprintf(row, sizeof row, "[boot] trace %04u: clocks, flash and efuse checked\r\n", line);
        text += row;
    }
    text.resize(kChattySize);
    say(b, text.c_str());
}

// Replaces what the slot held. The file is what load_images finds at the next start; without a
// folder the image lives only in memory.
void store_image(CoprocessorBootloader* b, CoprocessorImageType type, uint8_t slot, const Bytes& image) {
    b->images[{type, slot}] = image;
    if (!b->folder.empty()) {
        coprocessor::replace_file(b->folder + "/" + image_file(type, slot), image, 0600);
    }
}

void load_images(CoprocessorBootloader* b) {
    if (b->folder.empty()) {
        return;
    }
    for (const CoprocessorImageType type : {CoprocessorImageNwp, CoprocessorImageM4}) {
        for (uint8_t slot = 0; slot < kSlotCount; ++slot) {
            if (auto bytes = coprocessor::read_file(b->folder + "/" + image_file(type, slot))) {
                b->images[{type, slot}] = std::move(*bytes);
            }
        }
    }
}

// ---- Kermit ------------------------------------------------------------------------------------

void reply(CoprocessorBootloader* b, uint8_t seq, uint8_t type, const Bytes& data = {}) {
    // NAKs are counted even when the silent fault then swallows the answer.
    if (type == 'N') {
        ++b->stats.naks;
    }
    say(b, coprocessor::kermit_packet(seq, type, data));
}

// Only sets the deadline; on_poll calls finish_install once it has passed. Until then on_byte
// ignores what arrives, because the installing state has no case of its own.
void start_install(CoprocessorBootloader* b) {
    const bool slow = b->stats.fault == CoprocessorBootloaderFaultSlowInstall;
    b->stats.state = CoprocessorBootloaderInstalling;
    b->install_at = Clock::now()
                    + std::chrono::milliseconds(slow ? COPROCESSOR_BOOTLOADER_SLOW_INSTALL_MS
                                                     : COPROCESSOR_BOOTLOADER_INSTALL_MS);
}

// Ends in the menu whether or not the image is accepted. Acceptance needs a file that was opened
// and closed, a size within the limit, enough bytes for a version, and no install_fail fault at
// this moment. A refusal leaves the slot's earlier image untouched.
void finish_install(CoprocessorBootloader* b) {
    b->install_at.reset();
    b->stats.state = CoprocessorBootloaderMenu;
    Transfer& t = b->transfer;
    const std::optional<coprocessor::NwpVersion> version = image_version(t.image);
    const bool ok = t.file_done && !t.too_big && version.has_value()
                    && b->stats.fault != CoprocessorBootloaderFaultInstallFail;
    if (!ok) {
        ++b->stats.refused;
        board_log("coprocessor: bootloader refused an image of %zu bytes%s", t.image.size(),
                  t.too_big ? " (too large)" : "");
        say(b, kRefused);
        t = {};
        return;
    }
    ++b->stats.installs;
    store_image(b, b->stats.image_type, b->stats.slot, t.image);
    const std::string text = coprocessor::format_nwp_version(*version);
    board_log("coprocessor: bootloader installed %s image %s (%zu bytes) into slot %u",
              b->stats.image_type == CoprocessorImageNwp ? "a radio-stack" : "an application", text.c_str(),
              t.image.size(), b->stats.slot);
    // Only a radio-stack image is reported. The text is a local string, so the callback must copy
    // it if it needs it later.
    if (b->stats.image_type == CoprocessorImageNwp && b->nwp_installed != nullptr) {
        b->nwp_installed(b->nwp_installed_context, text.c_str());
    }
    say(b, kInstalled);
    t = {};
}

// Keeps what fits and remembers that something did not. With room for 10 bytes, a packet of 80
// adds 10 and sets `too_big`; the upload still runs on with normal acknowledgements, and
// finish_install refuses it at the end.
void append_data(CoprocessorBootloader* b, const Bytes& data) {
    Transfer& t = b->transfer;
    const size_t room = COPROCESSOR_BOOTLOADER_IMAGE_MAX - std::min<size_t>(t.image.size(), COPROCESSOR_BOOTLOADER_IMAGE_MAX);
    t.too_big = t.too_big || data.size() > room;
    t.image.insert(t.image.end(), data.begin(), data.begin() + static_cast<long>(std::min(room, data.size())));
}

// The first data packet of a transfer is where the faults strike: false when it must not be
// acknowledged normally (the fault answered it).
bool faulted_data(CoprocessorBootloader* b, uint8_t seq) {
    // on_packet has already counted this packet, so 1 means the first. A faulted packet is neither
    // stored nor does it advance the expected number, so the sender's repeat is counted as 2,
    // passes here and is stored once.
    if (b->transfer.data_packets != 1) {
        return false;
    }
    switch (b->stats.fault) {
    case CoprocessorBootloaderFaultNakData:
        reply(b, seq, 'N');
        return true;
    case CoprocessorBootloaderFaultDropAck:
        return true;
    case CoprocessorBootloaderFaultBadCheck: {
        Bytes ack = coprocessor::kermit_packet(seq, 'Y', {});
        // Raises the six-bit check value by one, modulo 64 (63 becomes 0), so the acknowledgement
        // is well formed but its check is wrong.
        ack[ack.size() - 2] = coprocessor::kermit_tochar((coprocessor::kermit_unchar(ack[ack.size() - 2]) + 1) & 0x3F);
        say(b, ack);
        return true;
    }
    default:
        return false;
    }
}

// Takes one intact packet. Packets must come in sequence, and only one that is accepted advances
// the expected number; a refused one leaves it, so the sender can repeat.
void on_packet(CoprocessorBootloader* b, const coprocessor::KermitPacket& packet) {
    Transfer& t = b->transfer;
    // Tested before the sequence number, so a sender can start over at any point of an upload
    // without choosing the slot again.
    if (packet.type == 'S' && packet.seq == 0) {
        t = {};
    } else if (packet.seq != t.expected_seq) {
        board_log("coprocessor: bootloader got packet %u, expected %u", packet.seq, t.expected_seq);
        // The NAK names the packet that is wanted, not the one that came. If packet 5 is repeated
        // because its acknowledgement was lost, the answer is a NAK for 6, which in Kermit also
        // tells the sender that 5 arrived.
        reply(b, t.expected_seq, 'N');
        return;
    }
    Bytes ack_data;
    switch (packet.type) {
    case 'S':
        // The acknowledgement of 'S' carries the receiver's own parameters; the other
        // acknowledgements are empty.
        ack_data = coprocessor::kermit_init_reply_data();
        break;
    case 'F':
        t.file_open = true;
        t.file_done = false;
        t.image.clear();
        break;
    case 'D': {
        const auto data = coprocessor::kermit_decode(packet.data);
        // Data counts only between 'F' and 'Z' and only when it decodes. The NAK comes before the
        // counters, so a bad packet does not use up the first-packet fault.
        if (!t.file_open || t.file_done || !data) {
            reply(b, packet.seq, 'N');
            return;
        }
        ++t.data_packets;
        ++b->stats.data_packets;
        if (faulted_data(b, packet.seq)) {
            ++b->stats.packets;
            return;
        }
        append_data(b, *data);
        break;
    }
    case 'Z':
        // An end of file without a file stays "not done", which makes the install fail later.
        t.file_done = t.file_open;
        break;
    case 'B':
        // The end of the session leaves early because no further packet is expected; it therefore
        // counts and acknowledges itself here.
        ++b->stats.packets;
        reply(b, packet.seq, 'Y');
        start_install(b);
        return;
    default:
        reply(b, packet.seq, 'N');
        return;
    }
    ++b->stats.packets;
    // Sequence numbers have six bits, so 63 is followed by 0.
    t.expected_seq = static_cast<uint8_t>((packet.seq + 1) & 0x3F);
    reply(b, packet.seq, 'Y', ack_data);
}

// ---- The menu ----------------------------------------------------------------------------------

void on_byte(CoprocessorBootloader* b, uint8_t byte) {
    // One step of the menu. A byte that has no meaning in the current state is ignored, with no
    // answer, except where a slot is asked for. Bytes at a wrong rate never get here; receive_due
    // drops them.
    CoprocessorBootloaderStats& s = b->stats;
    switch (s.state) {
    case CoprocessorBootloaderWaitSync:
        if (byte == 0x00) {
            s.state = CoprocessorBootloaderBanner;
            say(b, kBanner);
        }
        break;
    case CoprocessorBootloaderBanner:
        if (byte == 'U') {
            s.state = CoprocessorBootloaderMenu;
            say(b, kMenu);
        }
        break;
    case CoprocessorBootloaderMenu:
        if (byte == 'b') {
            s.state = CoprocessorBootloaderRates;
            say(b, kRateList);
        } else if (byte == 'B' || byte == '4') {
            s.state = CoprocessorBootloaderSlot;
            s.image_type = byte == 'B' ? CoprocessorImageNwp : CoprocessorImageM4;
            say(b, byte == 'B' ? kAskNwpSlot : kAskM4Slot);
        }
        break;
    case CoprocessorBootloaderRates:
        // The digit is the index into the rate table: '2' gives 230400. The new rate holds at once
        // for both directions, so the firmware has to switch its port before it sends the next
        // 'U'.
        if (byte >= '0' && byte < '0' + kRates.size()) {
            s.rate = kRates[byte - '0'];
            s.state = CoprocessorBootloaderRateSync;
            b->rate_syncs = 0;
            board_log("coprocessor: bootloader now at %u baud", s.rate);
        }
        break;
    case CoprocessorBootloaderRateSync:
        if (byte == 'U') {
            // The chatter goes out ahead of the first echo and has no capital U in it, so a
            // firmware that waits for the echo must read past 2048 other bytes.
            if (b->rate_syncs == 0 && s.fault == CoprocessorBootloaderFaultChatty) {
                say_chatter(b);
            }
            say(b, "U");
            // Two echoed 'U's prove the new rate; the second returns to the menu.
            if (++b->rate_syncs == 2) {
                s.state = CoprocessorBootloaderMenu;
                say(b, kRateUpdated);
            }
        }
        break;
    case CoprocessorBootloaderSlot: {
        const int slot = hex_digit(byte);
        const int first = s.image_type == CoprocessorImageNwp ? 0 : 1;
        // One test covers both refusals: a byte that is no hex digit gives -1, and '0' is below
        // the first application slot, 1. The question is then asked again. 'c' chooses slot 12.
        if (slot < first) {
            say(b, s.image_type == CoprocessorImageNwp ? kAskNwpSlot : kAskM4Slot);
            break;
        }
        s.slot = static_cast<uint8_t>(slot);
        s.state = CoprocessorBootloaderTransfer;
        // Clears half a packet or part of an image left from an earlier upload before the first
        // new byte comes.
        b->kermit.reset();
        b->transfer = {};
        say(b, s.image_type == CoprocessorImageNwp ? kSendNwp : kSendM4);
        break;
    }
    case CoprocessorBootloaderTransfer:
        // Most bytes yield nothing; a result comes when a packet is complete or found broken. A
        // broken one is answered with a NAK for the packet still expected, since its own number
        // cannot be relied on.
        if (auto result = b->kermit.feed(byte)) {
            if (result->packet) {
                on_packet(b, *result->packet);
            } else {
                // Noise can make many in a row: the first few tell what happened.
                if (++b->transfer.broken <= 3) {
                    board_log("coprocessor: bootloader refused a broken packet (fault %d)",
                              static_cast<int>(result->fault));
                }
                reply(b, b->transfer.expected_seq, 'N');
            }
        }
        break;
    default:
        break;
    }
}

// ---- The line ----------------------------------------------------------------------------------

void receive_due(CoprocessorBootloader* b, Clock::time_point now) {
    // Batches are queued in order of their end times, so the loop can stop at the first one not
    // yet due.
    while (running(b) && !b->arriving.empty() && b->arriving.front().done <= now) {
        const Arrival arrival = std::move(b->arriving.front());
        b->arriving.pop_front();
        if (rates_match(arrival.sender_rate, b->stats.rate)) {
            b->stats.received += arrival.bytes.size();
            for (const uint8_t byte : arrival.bytes) {
                on_byte(b, byte);
            }
        } else {
            b->stats.dropped += arrival.bytes.size();
        }
        // Dropped bytes give their credit back too. Otherwise a firmware at the wrong rate would
        // use up its window and could not send again after correcting the rate.
        grant(b, static_cast<uint32_t>(arrival.bytes.size()));
    }
}

void send_due(CoprocessorBootloader* b, Clock::time_point now) {
    if (b->outgoing.empty() || now < b->tx_free) {
        return;
    }
    const Clock::duration per_byte = byte_time(b->stats.rate);
    // Whole bytes that fit into the time since `tx_free`: after 1 ms at 115200 baud that is 11.
    const size_t due = static_cast<size_t>((now - b->tx_free) / per_byte);
    const size_t count = std::min(due, b->outgoing.size());
    if (count == 0) {
        return;
    }
    const Bytes bytes(b->outgoing.begin(), b->outgoing.begin() + static_cast<long>(count));
    b->outgoing.erase(b->outgoing.begin(), b->outgoing.begin() + static_cast<long>(count));
    // Advances by the bytes sent, not to `now`, so the left-over part of a byte time counts
    // towards the next poll.
    b->tx_free += per_byte * static_cast<long>(count);
    if (rates_match(b->stats.rate, firmware_rate(b))) {
        board_serial_send(b->serial, kPort, bytes.data(), bytes.size());
        b->stats.sent += count;
    } else {
        // At the wrong rate the bytes are used up all the same, and the firmware sees a single
        // framing error for the whole batch.
        board_serial_error(b->serial, kPort, BoardWireSerialErrorFrame);
        b->stats.garbled += count;
    }
}

void on_data(void* context, const uint8_t* data, size_t size) {
    auto* b = static_cast<CoprocessorBootloader*>(context);
    // Sent bytes use up credit even when the bootloader is off; the bound keeps the count from
    // wrapping below 0.
    b->credit_out -= std::min<uint32_t>(b->credit_out, static_cast<uint32_t>(size));
    if (!running(b)) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // The batch starts after the ones before it, or now if the line is idle. 100 bytes at 115200
    // baud are due about 8.7 ms later.
    b->rx_free = std::max(b->rx_free, now) + byte_time(b->stats.rate) * static_cast<long>(size);
    b->arriving.push_back({b->rx_free, Bytes(data, data + size), firmware_rate(b)});
}

void on_config(void* context, const BoardWireSerialConfig* config) {
    auto* b = static_cast<CoprocessorBootloader*>(context);
    b->config = *config;
    b->stats.firmware_rate = firmware_rate(b);
}

// Fills the firmware's credit up to the window, and only while the bootloader runs: with 200 bytes
// outstanding it grants 312.
void top_up_credit(CoprocessorBootloader* b) {
    if (running(b) && b->credit_out < kWindow) {
        grant(b, kWindow - b->credit_out);
    }
}

// The serial side starts anew, so earlier credit counts as gone and the port as closed until
// on_config reports it again.
void on_serial_hello(void* context) {
    auto* b = static_cast<CoprocessorBootloader*>(context);
    b->credit_out = 0;
    b->config = {};
    b->stats.firmware_rate = 0;
    top_up_credit(b);
}

// Ends whatever was going on. Images are stored only in finish_install, so an interrupted upload
// or install changes no slot. The fault, the counters and the firmware's port settings survive.
// Credit for the batches thrown away is not returned here; the next start tops it up.
void on_reset(void* context) {
    auto* b = static_cast<CoprocessorBootloader*>(context);
    if (!running(b)) {
        return;
    }
    const CoprocessorBootloaderState state = b->stats.state;
    // An upload counts as aborted only once its file was opened.
    if (state == CoprocessorBootloaderInstalling
        || (state == CoprocessorBootloaderTransfer && b->transfer.file_open)) {
        ++b->stats.aborted;
        board_log("coprocessor: bootloader reset during %s; slot %u keeps its image",
                  state == CoprocessorBootloaderInstalling ? "an install" : "a transfer", b->stats.slot);
    }
    b->stats.state = CoprocessorBootloaderOff;
    b->arriving.clear();
    b->outgoing.clear();
    b->install_at.reset();
    b->transfer = {};
    b->kermit.reset();
    board_serial_drop_pending(b->serial, kPort);
}

void on_bootloader(void* context) {
    auto* b = static_cast<CoprocessorBootloader*>(context);
    // The state must be set before top_up_credit, which grants nothing while the bootloader is
    // off.
    b->stats.state = CoprocessorBootloaderWaitSync;
    b->stats.rate = COPROCESSOR_BOOTLOADER_RATE;
    ++b->stats.entries;
    b->rx_free = b->tx_free = Clock::now();
    top_up_credit(b);
}

// The time until the earliest thing on_poll has to do, or -1 when nothing is pending.
int next_timeout_ms(void* context) {
    auto* b = static_cast<CoprocessorBootloader*>(context);
    std::optional<Clock::time_point> next;
    const auto consider = [&](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
    if (!b->arriving.empty()) {
        consider(b->arriving.front().done);
    }
    if (!b->outgoing.empty()) {
        consider(b->tx_free + byte_time(b->stats.rate));
    }
    if (b->install_at) {
        consider(*b->install_at);
    }
    if (!next) {
        return -1;
    }
    // Rounded up, so that the poll does not come just before the deadline and find nothing to do:
    // 0.3 ms becomes 1. Deadlines over a second away are reached in several waits.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 1000));
}

// One clock reading serves all three steps. An answer to a byte received in this pass starts at
// the present moment at the earliest, so if nothing else was queued it goes out at a later poll.
void on_poll(void* context, BoardModel*) {
    auto* b = static_cast<CoprocessorBootloader*>(context);
    const Clock::time_point now = Clock::now();
    receive_due(b, now);
    if (b->install_at && *b->install_at <= now) {
        finish_install(b);
    }
    send_due(b, now);
}

void on_envelope(void*, BoardModel*, const BoardWireEnvelope*) {
}

bool command_bootloader(const cJSON* request, cJSON* reply, void* context) {
    auto* b = static_cast<CoprocessorBootloader*>(context);
    if (const char* fault = board_control_get_string(request, "fault"); fault != nullptr) {
        // "clear" is another word for "none". An unknown name fails before the fault is changed,
        // and without `fault=` the command only reports.
        const std::string name = std::strcmp(fault, "clear") == 0 ? "none" : fault;
        const auto* found = std::find(kFaultNames.begin(), kFaultNames.end(), name);
        if (found == kFaultNames.end()) {
            return board_control_fail(
                reply, "fault= must be silent, nak_data, drop_ack, bad_check, install_fail, slow_install, chatty or clear");
        }
        coprocessor_bootloader_set_fault(b, static_cast<CoprocessorBootloaderFault>(found - kFaultNames.begin()));
    }
    const CoprocessorBootloaderStats& s = b->stats;
    cJSON_AddStringToObject(reply, "state", kStateNames[s.state]);
    cJSON_AddStringToObject(reply, "fault", kFaultNames[s.fault]);
    cJSON_AddNumberToObject(reply, "rate", s.rate);
    cJSON_AddNumberToObject(reply, "firmware_rate", s.firmware_rate);
    cJSON_AddStringToObject(reply, "image_type", s.image_type == CoprocessorImageNwp ? "nwp" : "m4");
    cJSON_AddNumberToObject(reply, "slot", s.slot);
    const std::pair<const char*, double> counts[] = {
        {"entries", s.entries},   {"received", static_cast<double>(s.received)},
        {"dropped", static_cast<double>(s.dropped)},  {"sent", static_cast<double>(s.sent)},
        {"garbled", static_cast<double>(s.garbled)},  {"packets", s.packets},
        {"data_packets", s.data_packets}, {"naks", s.naks}, {"installs", s.installs},
        {"refused", s.refused}, {"aborted", s.aborted},
    };
    for (const auto& [name, value] : counts) {
        cJSON_AddNumberToObject(reply, name, value);
    }
    cJSON* images = cJSON_AddArrayToObject(reply, "images");
    for (const auto& [key, bytes] : b->images) {
        cJSON* image = cJSON_CreateObject();
        cJSON_AddStringToObject(image, "type", key.first == CoprocessorImageNwp ? "nwp" : "m4");
        cJSON_AddNumberToObject(image, "slot", key.second);
        cJSON_AddNumberToObject(image, "size", static_cast<double>(bytes.size()));
        // Installed images have a version, but a file loaded from the folder may be too short for
        // one; it is then listed with an empty text.
        const auto version = image_version(bytes);
        cJSON_AddStringToObject(image, "version", version ? coprocessor::format_nwp_version(*version).c_str() : "");
        cJSON_AddStringToObject(image, "sha256", sha256_text(bytes).c_str());
        cJSON_AddItemToArray(images, image);
    }
    return true;
}

} // namespace

extern "C" {

// The images are loaded before the callbacks are registered. Each registration holds the bare
// pointer, so the object must live as long as the serial port, the co-processor or the model may
// call it.
CoprocessorBootloader* coprocessor_bootloader_alloc(
    BoardModel* model, BoardSerial* serial, Coprocessor* coprocessor, const char* folder) {
    auto* b = new CoprocessorBootloader();
    b->model = model;
    b->serial = serial;
    b->stats.rate = COPROCESSOR_BOOTLOADER_RATE;
    if (folder != nullptr && folder[0] != '\0') {
        b->folder = folder;
    }
    load_images(b);
    const BoardSerialPort port{b, on_data, on_config, on_serial_hello};
    board_serial_attach(serial, kPort, &port);
    CoprocessorListener listener{};
    listener.context = b;
    listener.on_reset = on_reset;
    listener.on_bootloader = on_bootloader;
    coprocessor_add_listener(coprocessor, &listener);
    const BoardModelDevice device{"coprocessor_bootloader", b, on_envelope, nullptr, nullptr, nullptr,
                                  next_timeout_ms, on_poll};
    board_model_add_device(model, &device, nullptr, 0);
    return b;
}

// Unregisters nothing, so none of the callbacks given out in alloc may run after this.
void coprocessor_bootloader_free(CoprocessorBootloader* bootloader) {
    delete bootloader;
}

// A NULL callback turns the notice off. `context` is handed back as given and must stay valid
// while the callback is set.
void coprocessor_bootloader_set_nwp_installed(
    CoprocessorBootloader* bootloader, CoprocessorBootloaderNwpInstalled callback, void* context) {
    bootloader->nwp_installed = callback;
    bootloader->nwp_installed_context = context;
}

bool coprocessor_bootloader_add_commands(CoprocessorBootloader* bootloader, BoardControl* control) {
    const BoardControlCommand command{
        "coprocessor_bootloader",
        "[fault=silent|nak_data|drop_ack|bad_check|install_fail|slow_install|chatty|clear]",
        "the co-processor's ROM bootloader: state, rates, counts, installed images; fault= held until clear",
        command_bootloader, bootloader};
    return board_control_add_command(control, &command);
}

// A value out of range becomes "none"; the unsigned cast catches negative ones too. Each fault is
// looked up where it acts, so install_fail still works when set during an install, while
// slow_install must be set before it starts.
void coprocessor_bootloader_set_fault(CoprocessorBootloader* bootloader, CoprocessorBootloaderFault fault) {
    bootloader->stats.fault =
        static_cast<unsigned>(fault) < CoprocessorBootloaderFaultCount ? fault : CoprocessorBootloaderFaultNone;
}

CoprocessorBootloaderStats coprocessor_bootloader_get_stats(const CoprocessorBootloader* bootloader) {
    return bootloader->stats;
}

// Returns the full size even when less is copied: an image of 100 bytes with a capacity of 40
// copies 40 and returns 100. A NULL `out` only asks for the size, and an empty slot gives -1.
long coprocessor_bootloader_get_image(
    const CoprocessorBootloader* bootloader, CoprocessorImageType type, uint8_t slot, uint8_t* out, size_t capacity) {
    const auto found = bootloader->images.find({type, slot});
    if (found == bootloader->images.end()) {
        return -1;
    }
    if (out != nullptr) {
        std::copy_n(found->second.begin(), std::min(capacity, found->second.size()), out);
    }
    return static_cast<long>(found->second.size());
}

// NULL for a value outside the table, so the caller must check before printing.
const char* coprocessor_bootloader_fault_name(CoprocessorBootloaderFault fault) {
    return static_cast<unsigned>(fault) < kFaultNames.size() ? kFaultNames[fault] : nullptr;
}

} // extern "C"
