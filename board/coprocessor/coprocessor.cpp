/*
 * Plays the co-processor at the far end of the board's serial link, as a state machine driven by
 * callbacks from the board model and the serial port. The reset line and the power rail move it
 * into and out of reset, a poll finishes booting, and the firmware must then send the commit text
 * character by character before frames flow. From there incoming bytes are gathered into
 * fixed-size frames, which go to the meta handler or to their channel's receiver, and
 * coprocessor_send carries data the other way. Injected faults disturb single steps of this path.
 */
#include "coprocessor.h"

#include "coprocessor_ble.h"
#include "coprocessor_bootloader.h"
#include "coprocessor_crypto_backup.h"
#include "coprocessor_folder.h"
#include "coprocessor_frame.h"
#include "coprocessor_info.h"
#include "coprocessor_input.h"
#include "coprocessor_matter.h"
#include "coprocessor_send_command.h"
#include "coprocessor_shell.h"
#include "coprocessor_status_lights.h"
#include "coprocessor_tls_crypto.h"
#include "coprocessor_wifi.h"

#include "board_log.h"

#include <array>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kLink = BoardWireSerialUsart1;
constexpr uint8_t kPortA = 0, kPortB = 1, kPortC = 2;
constexpr uint8_t kResetPin = 4; // PA4
constexpr uint8_t kStrapPin = 7; // PC7
constexpr uint8_t kRtsPin = 4;   // PB4, the firmware's CTS
// The receive buffer the co-processor grants the firmware: a few frames.
constexpr uint32_t kWindow = 4096;
// The channels the co-processor's firmware serves (Debug, 10, is reserved).
constexpr uint16_t kOfferedChannels = 0x03FF;

// Indexed by CoprocessorFault, so the order must follow that enum. A new fault needs its name here
// as well: a missing one would leave a null entry, from which command_fault would build a
// std::string.
constexpr std::array<const char*, CoprocessorFaultCount> kFaultNames = {
    "bad_check", "oversize", "drop_byte", "extra_byte", "unknown_meta", "bad_channel",
    "withhold_credit", "no_presence", "wrong_echo",
};

// With a null callback, frames on the channel are counted as received and otherwise ignored.
struct Receiver {
    CoprocessorReceiver callback = nullptr;
    void* context = nullptr;
};

} // namespace

// Its address is registered as the callback context with the model and the serial port, so it must
// stay where it was allocated. It borrows both of them and owns the services.
struct Coprocessor {
    BoardModel* model = nullptr;
    BoardSerial* serial = nullptr;
    std::string commit;
    // Zeroed at the start, which makes the link state the one command_state prints as "reset".
    CoprocessorStats stats{};
    // How many characters of the commit text have been matched; the link is up once this equals
    // its length.
    size_t echoed = 0;
    coprocessor::Frame rx{};
    // Bytes of the current frame held in rx. Frames carry no start marker that is searched for, so
    // this count alone says where the next one begins.
    size_t rx_filled = 0;
    uint32_t consumed = 0; // bytes taken since the last grant
    // While set, grant hands out nothing and consumed keeps adding up until
    // coprocessor_clear_faults pays it back.
    bool withhold = false;
    bool no_presence = false;
    bool wrong_echo = false;
    // Followed at all times but acted on only at the release from reset, so a later change waits
    // for the next release.
    bool strap_low = false;
    bool unpowered = false; // the board's system rail is off: held in reset whatever the line says
    std::array<Receiver, coprocessor::kChannelCount> receivers{};
    std::vector<CoprocessorListener> listeners;
    CoprocessorServices services{};
};

namespace {

// Low on the firmware's CTS means present and ready to receive; absent means the line is let go,
// not driven high.
void show_presence(Coprocessor* cp, bool present) {
    board_model_set_pin(cp->model, kPortB, kRtsPin, present ? BoardWireDriveLow : BoardWireDriveRelease);
}

void grant(Coprocessor* cp, uint32_t bytes) {
    if (!cp->withhold && bytes > 0) {
        board_serial_grant(cp->serial, kLink, bytes);
    }
}

// Forgets what belongs to the current session: handshake progress, a half-filled frame, announced
// channels and bytes still waiting to be sent. The counters and the injected fault flags survive.
void enter_reset(Coprocessor* cp) {
    cp->stats.link = CoprocessorLinkReset;
    cp->stats.announced = 0;
    cp->echoed = 0;
    cp->rx_filled = 0;
    cp->consumed = 0;
    board_serial_drop_pending(cp->serial, kLink);
    show_presence(cp, false);
    // Told last, when the link already reads as reset, so a coprocessor_send from on_reset returns
    // false. A callback must not add a listener, as that could reallocate the vector being walked.
    for (const CoprocessorListener& listener : cp->listeners) {
        if (listener.on_reset != nullptr) {
            listener.on_reset(listener.context);
        }
    }
}

// The strap picks the path: low goes to the bootloader and tells the listeners, high only marks
// the link as booting, and the next on_poll completes that boot.
void release_from_reset(Coprocessor* cp) {
    ++cp->stats.resets;
    cp->stats.link = cp->strap_low ? CoprocessorLinkBootloader : CoprocessorLinkBooting;
    for (size_t i = 0; cp->strap_low && i < cp->listeners.size(); ++i) {
        if (cp->listeners[i].on_bootloader != nullptr) {
            cp->listeners[i].on_bootloader(cp->listeners[i].context);
        }
    }
}

// Booted: presence on the flow-control line and room for the handshake.
void booted(Coprocessor* cp) {
    cp->stats.link = CoprocessorLinkHandshake;
    // The state still moves to handshake, but CTS stays released and no credit is granted here, so
    // the firmware sees no sign of a co-processor.
    if (cp->no_presence) {
        return;
    }
    show_presence(cp, !cp->withhold);
    grant(cp, kWindow);
}

// Does not count towards frames_sent, which suits handshake echoes and deliberately incomplete
// frames.
void send_raw(Coprocessor* cp, const uint8_t* bytes, size_t size) {
    board_serial_send(cp->serial, kLink, bytes, size);
}

void send_frame(Coprocessor* cp, const coprocessor::Frame& frame) {
    send_raw(cp, frame.data(), frame.size());
    ++cp->stats.frames_sent;
}

void send_meta(Coprocessor* cp, uint8_t type, uint8_t channel) {
    const uint8_t payload[] = {type, channel};
    send_frame(cp, coprocessor::encode(coprocessor::kMetaChannel, payload));
}

void link_up(Coprocessor* cp) {
    cp->stats.link = CoprocessorLinkUp;
    board_log("coprocessor: link up");
    for (uint8_t channel = 0; channel < coprocessor::kChannelCount; ++channel) {
        // 0x03FF has bits 0 to 9 set, so channel 9 (0x0200) is announced and channel 10 (0x0400)
        // is not.
        if (kOfferedChannels & (1u << channel)) {
            send_meta(cp, coprocessor::kMetaChannelReady, channel);
        }
    }
}

// Matches the commit text in order. A mismatch keeps the position: with the text "ab12", the bytes
// x, a, a, b are answered by a and b only, and 1 is expected next.
void handshake_byte(Coprocessor* cp, uint8_t byte) {
    // Only the character it expects next is answered; anything else gets no echo.
    if (cp->echoed >= cp->commit.size() || byte != static_cast<uint8_t>(cp->commit[cp->echoed])) {
        return;
    }
    // Flipping bit 0x20 turns 'a' (0x61) into 'A' (0x41). Progress counts all the same, so this
    // side still reaches link up after wrong echoes.
    const uint8_t echo = cp->wrong_echo ? static_cast<uint8_t>(byte ^ 0x20) : byte;
    send_raw(cp, &echo, 1);
    if (++cp->echoed == cp->commit.size()) {
        link_up(cp);
    }
}

void meta_frame(Coprocessor* cp, const coprocessor::Decoded& frame) {
    // Checked before the payload is read below, which takes bytes 0 and 1.
    if (frame.size != 2) {
        ++cp->stats.dropped;
        board_log("coprocessor: meta frame of %u bytes dropped", frame.size);
        return;
    }
    const uint8_t type = frame.payload[0];
    const uint8_t channel = frame.payload[1];
    if (type == coprocessor::kMetaHeartbeat) {
        ++cp->stats.heartbeats;
    } else if (type == coprocessor::kMetaChannelReady && channel < coprocessor::kChannelCount) {
        // A repeated announcement leaves the mask as it is and does not call the listeners again;
        // only enter_reset clears the mask. Channel 3, for example, is bit 0x0008.
        const bool first = (cp->stats.announced & (1u << channel)) == 0;
        cp->stats.announced |= static_cast<uint16_t>(1u << channel);
        for (size_t i = 0; first && i < cp->listeners.size(); ++i) {
            if (cp->listeners[i].on_channel_announced != nullptr) {
                cp->listeners[i].on_channel_announced(cp->listeners[i].context, channel);
            }
        }
    } else {
        ++cp->stats.dropped;
        board_log("coprocessor: meta frame of type %u for channel %u dropped", type, channel);
    }
}

// Handles the full frame in rx. A corrupt one stops the link for good: no attempt is made to find
// the next frame boundary, and only a reset leads out of the failed state.
void frame_received(Coprocessor* cp) {
    const coprocessor::Decoded frame = coprocessor::decode(cp->rx);
    if (!frame.valid) {
        cp->stats.link = CoprocessorLinkFailed;
        board_log("coprocessor: corrupt frame from the firmware (channel %u, size %u, check 0x%04X); link stopped",
                  frame.channel, frame.size, frame.check);
        return;
    }
    ++cp->stats.frames_received;
    // Tested ahead of the range check, so the meta channel's number need not lie below
    // kChannelCount.
    if (frame.channel == coprocessor::kMetaChannel) {
        meta_frame(cp, frame);
    } else if (frame.channel >= coprocessor::kChannelCount) {
        ++cp->stats.dropped;
        board_log("coprocessor: frame on unknown channel %u dropped", frame.channel);
    } else if (const Receiver& receiver = cp->receivers[frame.channel]; receiver.callback != nullptr) {
        receiver.callback(receiver.context, frame.channel, frame.payload.data(), frame.payload.size());
    }
}

// The state is looked up again for each byte, because one chunk can span a change: with an
// 8-character commit text, a chunk of 10 bytes finishes the handshake with the first 8 and starts
// a frame with the last 2.
void on_data(void* context, const uint8_t* data, size_t size) {
    auto* cp = static_cast<Coprocessor*>(context);
    cp->consumed += static_cast<uint32_t>(size);
    for (size_t i = 0; i < size; ++i) {
        switch (cp->stats.link) {
        case CoprocessorLinkHandshake:
            handshake_byte(cp, data[i]);
            break;
        case CoprocessorLinkUp:
            cp->rx[cp->rx_filled++] = data[i];
            if (cp->rx_filled == cp->rx.size()) {
                cp->rx_filled = 0;
                frame_received(cp);
            }
            break;
        default:
            // In reset, in the bootloader or after a failure nothing listens.
            break;
        }
    }
    // Returns as much credit as was taken, so 300 bytes in give 300 back and the firmware's window
    // stays the same size. Bytes that nothing listened to count as well; otherwise the window
    // would shrink with each of them.
    if (!cp->withhold) {
        grant(cp, cp->consumed);
        cp->consumed = 0;
    }
}

void on_serial_hello(void* context) {
    auto* cp = static_cast<Coprocessor*>(context);
    // A new firmware image starts with no credit; a running co-processor grants again.
    if (cp->stats.link == CoprocessorLinkHandshake || cp->stats.link == CoprocessorLinkUp) {
        // The fresh window replaces the old account; bytes counted earlier would otherwise be
        // granted on top of it.
        cp->consumed = 0;
        grant(cp, kWindow);
    }
}

void on_pin(void* context, BoardModel*, uint8_t port, uint8_t pin, bool level) {
    auto* cp = static_cast<Coprocessor*>(context);
    if (port == kPortC && pin == kStrapPin) {
        cp->strap_low = !level;
    } else if (port == kPortA && pin == kResetPin && !cp->unpowered) {
        // While unpowered, the reset line is ignored here; coprocessor_set_powered reads its level
        // when power returns. A high level acts only if the link is in reset, so a repeated high
        // does not restart a running co-processor.
        if (!level) {
            enter_reset(cp);
        } else if (cp->stats.link == CoprocessorLinkReset) {
            release_from_reset(cp);
        }
    }
}

// Asks for a poll within 1 ms while booting, since no pin or serial event would otherwise finish
// the boot; -1 sets no deadline.
int next_timeout_ms(void* context) {
    return static_cast<Coprocessor*>(context)->stats.link == CoprocessorLinkBooting ? 1 : -1;
}

void on_poll(void* context, BoardModel*) {
    auto* cp = static_cast<Coprocessor*>(context);
    if (cp->stats.link == CoprocessorLinkBooting) {
        booted(cp);
    }
}

// Has nothing to do: pin changes arrive through on_pin and serial data through on_data.
void on_envelope(void*, BoardModel*, const BoardWireEnvelope*) {
}

// Starts from a valid announcement of channel 0 and spoils one aspect of it per fault, so the
// firmware's reaction can be tied to that aspect.
void send_fault_frame(Coprocessor* cp, CoprocessorFault fault) {
    const uint8_t ready_input[] = {coprocessor::kMetaChannelReady, 0};
    coprocessor::Frame frame = coprocessor::encode(coprocessor::kMetaChannel, ready_input);
    switch (fault) {
    case CoprocessorFaultBadCheck:
        // The check fills the last two bytes, low byte first; flipping one bit of the high byte is
        // enough to make it disagree.
        frame[coprocessor::kFrameSize - 1] ^= 0x01;
        send_frame(cp, frame);
        break;
    case CoprocessorFaultOversize: {
        // 1020 is 0x03FC, stored as 0xFC then 0x03. The check is computed again over the header
        // and the whole payload area, so the size is what is wrong and not the check.
        frame[1] = static_cast<uint8_t>(1020);
        frame[2] = static_cast<uint8_t>(1020 >> 8);
        const uint16_t check = coprocessor::crc16(std::span(frame).first(3 + coprocessor::kPayloadMax));
        frame[coprocessor::kFrameSize - 2] = static_cast<uint8_t>(check);
        frame[coprocessor::kFrameSize - 1] = static_cast<uint8_t>(check >> 8);
        send_frame(cp, frame);
        break;
    }
    case CoprocessorFaultDropByte:
        // The first copy is one byte short, so a receiver that counts bytes completes it with the
        // first byte of the second copy and is out of step from then on.
        send_raw(cp, frame.data(), frame.size() - 1);
        send_frame(cp, frame);
        break;
    case CoprocessorFaultExtraByte: {
        // The stray byte shifts what follows by one: a receiver that counts bytes takes it as the
        // start of a frame and finds the real frame's last byte left over.
        const uint8_t extra = 0;
        send_raw(cp, &extra, 1);
        send_frame(cp, frame);
        send_frame(cp, frame);
        break;
    }
    case CoprocessorFaultUnknownMeta:
        send_meta(cp, 7, 0);
        break;
    case CoprocessorFaultBadChannel: {
        // Uses the bad channel twice, once in an announcement and once as the channel of a data
        // frame, as the two are handled differently.
        send_meta(cp, coprocessor::kMetaChannelReady, 12);
        const uint8_t payload[] = {1};
        send_frame(cp, coprocessor::encode(12, payload));
        break;
    }
    default:
        break;
    }
}

bool command_state(const cJSON*, cJSON* reply, void* context) {
    const CoprocessorStats stats = coprocessor_get_stats(static_cast<Coprocessor*>(context));
    // Indexed by the link state, so the order must match the CoprocessorLink values.
    static const char* const kLinks[] = {"reset", "booting", "handshake", "up", "failed", "bootloader"};
    cJSON_AddStringToObject(reply, "link", kLinks[stats.link]);
    cJSON_AddNumberToObject(reply, "resets", stats.resets);
    cJSON_AddNumberToObject(reply, "frames_received", stats.frames_received);
    cJSON_AddNumberToObject(reply, "frames_sent", stats.frames_sent);
    cJSON_AddNumberToObject(reply, "heartbeats", stats.heartbeats);
    cJSON_AddNumberToObject(reply, "dropped", stats.dropped);
    cJSON_AddNumberToObject(reply, "announced", stats.announced);
    return true;
}

bool command_fault(const cJSON* request, cJSON* reply, void* context) {
    auto* cp = static_cast<Coprocessor*>(context);
    const char* name = board_control_get_string(request, "fault");
    if (name == nullptr) {
        return board_control_fail(reply, "fault= is missing");
    }
    // Not an entry of kFaultNames, so it is handled before the search.
    if (std::string(name) == "clear") {
        coprocessor_clear_faults(cp);
        return true;
    }
    for (size_t i = 0; i < kFaultNames.size(); ++i) {
        if (name == std::string(kFaultNames[i])) {
            coprocessor_inject(cp, static_cast<CoprocessorFault>(i));
            return true;
        }
    }
    return board_control_fail(reply, "unknown fault \"%s\"", name);
}

} // namespace

extern "C" {

Coprocessor* coprocessor_alloc(BoardModel* model, BoardSerial* serial, const char* commit_text) {
    auto* cp = new Coprocessor();
    cp->model = model;
    cp->serial = serial;
    cp->commit = commit_text;
    // The callbacks are registered before the reset line is driven high below, so that the level
    // change finds them in place.
    const BoardSerialPort port{cp, on_data, nullptr, on_serial_hello};
    board_serial_attach(serial, kLink, &port);
    const BoardModelDevice device{"coprocessor", cp, on_envelope, nullptr, on_pin, nullptr, next_timeout_ms, on_poll};
    board_model_add_device(model, &device, nullptr, 0);
    // The reset line's pull-up on the board: the co-processor runs unless the firmware holds it.
    board_model_set_pin(model, kPortA, kResetPin, BoardWireDriveHigh);
    return cp;
}

void coprocessor_free(Coprocessor* coprocessor) {
    // The handles are copied out because the struct is deleted first; the free functions below
    // must therefore not use the co-processor. After coprocessor_alloc alone the handles are null,
    // so they must accept null as well.
    const CoprocessorServices services = coprocessor->services;
    delete coprocessor;
    coprocessor_input_free(services.input);
    coprocessor_status_lights_free(services.status_lights);
    coprocessor_info_free(services.info);
    coprocessor_shell_free(services.shell);
    coprocessor_crypto_backup_free(services.crypto_backup);
    coprocessor_tls_crypto_free(services.tls_crypto);
    coprocessor_ble_free(services.ble);
    coprocessor_bootloader_free(services.bootloader);
    coprocessor_wifi_free(services.wifi);
    coprocessor_matter_free(services.matter);
}

bool coprocessor_add_commands(Coprocessor* coprocessor, BoardControl* control) {
    const BoardControlCommand state{"coprocessor", "", "the co-processor's link: state, frames, heartbeats",
                                    command_state, coprocessor};
    const BoardControlCommand fault{
        "coprocessor_fault",
        "fault=bad_check|oversize|drop_byte|extra_byte|unknown_meta|bad_channel|withhold_credit|no_presence|wrong_echo|clear",
        "injects a fault on the co-processor's link", command_fault, coprocessor};
    // If the first command is refused, the second is not tried.
    return board_control_add_command(control, &state) && board_control_add_command(control, &fault);
}

// Builds the co-processor with its full set of services and their commands. Only the first line of
// the commit file counts; if it is absent or empty, nothing is created and the result is null.
Coprocessor* coprocessor_add_to_board(
    BoardModel* model, BoardControl* control, BoardSerial* serial, const char* commit_file, const char* board_dir) {
    std::ifstream file(commit_file);
    std::string commit;
    if (!std::getline(file, commit) || commit.empty()) {
        board_log("coprocessor: no commit text in %s; no co-processor on this board", commit_file);
        return nullptr;
    }
    Coprocessor* cp = coprocessor_alloc(model, serial, commit.c_str());
    coprocessor_add_commands(cp, control);
    cp->services.input = coprocessor_input_alloc(model, cp);
    coprocessor_input_add_commands(cp->services.input, control);
    cp->services.status_lights = coprocessor_status_lights_alloc(cp);
    coprocessor_status_lights_add_commands(cp->services.status_lights, control);
    // Without a board folder the services are given an empty string, not null.
    const std::string folder = board_dir != nullptr ? coprocessor::open_folder(board_dir) : std::string();
    CoprocessorServices& services = cp->services;
    services.info = coprocessor_info_alloc(cp, folder.c_str());
    coprocessor_info_add_commands(services.info, control);
    services.shell = coprocessor_shell_alloc(cp);
    coprocessor_shell_add_commands(services.shell, control);
    coprocessor_shell_add_timer(services.shell, model);
    services.crypto_backup = coprocessor_crypto_backup_alloc(cp, folder.c_str());
    coprocessor_crypto_backup_add_commands(services.crypto_backup, control);
    services.tls_crypto = coprocessor_tls_crypto_alloc(model, cp, folder.c_str());
    coprocessor_tls_crypto_add_commands(services.tls_crypto, control);
    services.ble = coprocessor_ble_alloc(cp, folder.c_str());
    coprocessor_ble_add_commands(services.ble, control);
    services.bootloader = coprocessor_bootloader_alloc(model, serial, cp, folder.c_str());
    // The lambda captures nothing, so it can serve as a plain callback; the info service reaches
    // it as the context argument. That service must therefore exist before the bootloader is set
    // up.
    coprocessor_bootloader_set_nwp_installed(services.bootloader, [](void* info, const char* version) {
        coprocessor_info_set(static_cast<CoprocessorInfo*>(info), "sl_nwp_firmware", version);
    }, services.info);
    coprocessor_bootloader_add_commands(services.bootloader, control);
    // Takes its MAC address from the info service, another reason for that one to be created
    // earlier.
    services.wifi = coprocessor_wifi_alloc(cp, model, serial, coprocessor_info_get(services.info, "sl_wifi_mac"));
    coprocessor_wifi_add_commands(services.wifi, control);
    services.matter = coprocessor_matter_alloc(cp, folder.c_str());
    coprocessor_matter_add_commands(services.matter, control);
    coprocessor_send_add_command(cp, control);
    return cp;
}

// A channel has one receiver: a later call replaces it, a null callback removes it, and a channel
// out of range is ignored.
void coprocessor_set_receiver(Coprocessor* coprocessor, uint8_t channel, CoprocessorReceiver receiver, void* context) {
    if (channel < coprocessor::kChannelCount) {
        coprocessor->receivers[channel] = {receiver, context};
    }
}

void coprocessor_add_listener(Coprocessor* coprocessor, const CoprocessorListener* listener) {
    // The struct itself is copied, so the caller's may go away, but its context must outlive the
    // co-processor's use of it.
    coprocessor->listeners.push_back(*listener);
}

CoprocessorServices coprocessor_get_services(const Coprocessor* coprocessor) {
    return coprocessor->services;
}

bool coprocessor_is_powered(const Coprocessor* coprocessor) {
    return !coprocessor->unpowered;
}

void coprocessor_set_powered(Coprocessor* coprocessor, bool powered) {
    if (powered == !coprocessor->unpowered) {
        return;
    }
    // Set before enter_reset, so a listener that asks coprocessor_is_powered already sees the new
    // state.
    coprocessor->unpowered = !powered;
    if (!powered) {
        enter_reset(coprocessor);
        return;
    }
    // The line may have changed while the rail was off, so its present level decides: high starts
    // the co-processor now, low leaves it in reset until on_pin sees it rise.
    BoardModelPin reset{};
    if (board_model_get_pin(coprocessor->model, kPortA, kResetPin, &reset) && reset.level) {
        release_from_reset(coprocessor);
    }
}

// Refuses, without sending anything, unless the link is up, the firmware has announced the channel
// since the last reset, and the data fits in one frame. Longer data has to be split by the caller.
bool coprocessor_send(Coprocessor* coprocessor, uint8_t channel, const uint8_t* data, size_t size) {
    if (coprocessor->stats.link != CoprocessorLinkUp || channel >= coprocessor::kChannelCount
        || (coprocessor->stats.announced & (1u << channel)) == 0 || size > coprocessor::kPayloadMax) {
        return false;
    }
    send_frame(coprocessor, coprocessor::encode(channel, std::span(data, size)));
    return true;
}

CoprocessorStats coprocessor_get_stats(const Coprocessor* coprocessor) {
    return coprocessor->stats;
}

// Three faults set flags that last, even across resets, until coprocessor_clear_faults: withheld
// credit acts at once, missing presence at the next boot, a wrong echo during a handshake. The
// others send bad frames once.
void coprocessor_inject(Coprocessor* coprocessor, CoprocessorFault fault) {
    switch (fault) {
    case CoprocessorFaultWithholdCredit:
        coprocessor->withhold = true;
        // RTS high as well: the credit already granted must not carry the next frame out.
        board_model_set_pin(coprocessor->model, kPortB, kRtsPin, BoardWireDriveHigh);
        break;
    case CoprocessorFaultNoPresence:
        coprocessor->no_presence = true;
        break;
    case CoprocessorFaultWrongEcho:
        coprocessor->wrong_echo = true;
        break;
    default:
        // Outside a running link the firmware is not reading frames, so nothing is sent.
        if (coprocessor->stats.link == CoprocessorLinkUp) {
            send_fault_frame(coprocessor, fault);
        }
        break;
    }
}

void coprocessor_clear_faults(Coprocessor* coprocessor) {
    const bool was_withholding = coprocessor->withhold;
    // Must be cleared before the grant below, which hands out nothing while it is set.
    coprocessor->withhold = false;
    coprocessor->no_presence = false;
    coprocessor->wrong_echo = false;
    if (was_withholding && coprocessor->stats.link >= CoprocessorLinkHandshake) {
        show_presence(coprocessor, true);
        // Pays back what was taken in the meantime: 300 bytes received while withholding become
        // one grant of 300.
        grant(coprocessor, coprocessor->consumed);
        coprocessor->consumed = 0;
    }
}

const char* coprocessor_fault_name(CoprocessorFault fault) {
    // The cast turns a negative value into a large one, so a single comparison rejects both ends
    // of the range.
    return static_cast<unsigned>(fault) < kFaultNames.size() ? kFaultNames[fault] : nullptr;
}

} // extern "C"
