/*
 * Plays a USB Power Delivery source wired to the firmware's port, as a device on the board model.
 * Envelopes from the firmware arrive in on_envelope, which passes messages on to be acknowledged
 * and answered, follows which CC line the sink listens on, and notes hard resets. Capabilities go
 * out when the sink starts listening on the live line, when the list of objects is replaced, or
 * when the pause after the source's own hard reset is over. The answers share one message id
 * counter and one status record, without locking, so calls belong on the board's loop thread.
 * Deadlines are kept by next_timeout_ms and on_poll together.
 */
#include "pd_source.h"

#include "pd_source_private.h"

#include "board_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Message types of the protocol (control messages have no objects).
constexpr uint8_t kGoodCrc = 1;
constexpr uint8_t kAccept = 3;
constexpr uint8_t kReject = 4;
constexpr uint8_t kPsRdy = 6;
constexpr uint8_t kNotSupported = 16;
// These are types of messages that carry objects, numbered separately from the control messages: 1
// is also GoodCRC and 4 is also Reject. The object count in the header has to be checked along
// with the type.
constexpr uint8_t kSourceCapabilities = 1;
constexpr uint8_t kRequest = 2;
constexpr uint8_t kSinkCapabilities = 4;
constexpr uint8_t kRevision30 = 2;
constexpr uint8_t kSop = 0;

// The fields of a message header, unpacked. from_source and dfp describe the sender's power and
// data roles.
struct Header {
    uint8_t type;
    uint8_t id;
    uint8_t objects;
    bool from_source;
    bool dfp;
    bool extended;
};

Header decode_header(const uint8_t* bytes) {
    // The header is 16 bits, low byte first: type in bits 0 to 4, data role in 5, power role in 8,
    // id in 9 to 11, object count in 12 to 14, extended in 15. Bytes 42 10 make 0x1042, which is
    // type 2 with id 0 and one object: a Request from a sink.
    const uint16_t word = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return {static_cast<uint8_t>(word & 0x1F), static_cast<uint8_t>(word >> 9 & 7), static_cast<uint8_t>(word >> 12 & 7),
        (word >> 8 & 1) != 0, (word >> 5 & 1) != 0, (word >> 15 & 1) != 0};
}

uint8_t level_of(uint32_t current) {
    // Currents are in mA, and whatever lies below 1500 counts as the default level.
    return current >= 3000 ? BOARD_WIRE_PD_CC_3A0 : current >= 1500 ? BOARD_WIRE_PD_CC_1A5 : BOARD_WIRE_PD_CC_DEFAULT;
}

constexpr auto kHardResetLogPeriod = std::chrono::milliseconds(BOARD_PD_SOURCE_HARD_RESET_LOG_MS);

} // namespace

struct BoardPdSource {
    BoardModel* model = nullptr;
    std::vector<BoardPdSourceObject> objects;
    // How the next requests are answered. With accept false even a valid request is rejected; with
    // ps_rdy false an accepted one gets Accept but no PS_RDY, and the contract in the status is
    // not updated.
    bool accept = true;
    bool ps_rdy = true;
    // Id of the source's next own message, 0 to 7. GoodCRC replies do not use it; they carry the
    // id of the message they acknowledge.
    uint8_t tx_id = 0;
    bool recovering = false;
    // Has a meaning only while recovering is true.
    Clock::time_point recover_at{};
    BoardPdSourceStatus status{};
    // A firmware that hard-resets in a loop gets one line per quiet period, with a count.
    Clock::time_point hard_reset_logged{};
    // A count above zero also means that a summary line is owed, which gives next_timeout_ms a
    // deadline.
    uint32_t hard_resets_unlogged = 0;
};

namespace {

void send_envelope(BoardPdSource* source, const uint8_t* bytes, size_t size) {
    // An encoder result of zero bytes is dropped, and so is everything before the source has a
    // model, so the other functions can be called on a source that is on no board.
    if (size != 0 && source->model != nullptr) {
        board_model_send(source->model, bytes, size);
    }
}

void send_cc(BoardPdSource* source) {
    uint8_t bytes[16];
    const uint8_t level = source->status.attached ? level_of(source->status.typec_current) : BOARD_WIRE_PD_CC_NONE;
    const uint8_t cc1 = source->status.line == 1 ? level : 0;
    const uint8_t cc2 = source->status.line == 2 ? level : 0;
    send_envelope(source, bytes, board_wire_encode_pd_cc(bytes, sizeof bytes, cc1, cc2));
}

void send_message(BoardPdSource* source, uint8_t type, uint8_t id, const std::vector<uint32_t>& objects) {
    // The constant bits mark the sender as DFP, revision 3.0 and source. Accept with id 1 gives
    // 0x03 + 0x20 + 0x80 + 0x100 + 0x200 = 0x3A3, sent as A3 03. The object count has three bits,
    // so seven objects, 30 bytes with the header, are the most it can express.
    const uint16_t header = static_cast<uint16_t>(type | 1u << 5 | kRevision30 << 6 | 1u << 8 | (id & 7u) << 9 |
                                                  (objects.size() & 7u) << 12);
    uint8_t data[BOARD_WIRE_PD_MESSAGE_MAX];
    data[0] = static_cast<uint8_t>(header);
    data[1] = static_cast<uint8_t>(header >> 8);
    size_t size = 2;
    for (uint32_t object : objects) {
        for (int b = 0; b < 4; b++) {
            data[size++] = static_cast<uint8_t>(object >> (8 * b));
        }
    }
    const BoardWirePdMessage message = {kSop, 0, data, size};
    uint8_t bytes[64];
    send_envelope(source, bytes, board_wire_encode_pd_message(bytes, sizeof bytes, &message));
}

// A message of the source's own: it takes the next id once the sink acknowledges it. The model
// does not retry; a message the sink missed stays missed, as a scenario may want.
void send_own(BoardPdSource* source, uint8_t type, const std::vector<uint32_t>& objects = {}) {
    send_message(source, type, source->tx_id, objects);
}

uint32_t encode_object(const BoardPdSourceObject& object) {
    if (object.programmable) {
        // Voltages are in steps of 100 mV and the current in steps of 50 mA; the top bits 11 mark
        // a programmable supply. 3300 to 11000 mV at 3000 mA becomes 110 << 17, 33 << 8 and 60.
        return 3u << 30 | (object.voltage_max / 100) << 17 | (object.voltage_min / 100) << 8 | (object.current_max / 50);
    }
    // Fixed supply; the first one also says the source is USB communications capable.
    return (object.voltage_min / 50) << 10 | (object.current_max / 10);
}

// The source's line is 1 or 2, so a sink_line of 0, as set on a firmware start, never matches.
bool sink_listens(const BoardPdSource* source) {
    return source->status.attached && source->status.sink_line == source->status.line;
}

// Callers need not check whether anyone listens: without a listening sink or without objects this
// does nothing. The order of the list matters, because a request names its object by position.
void offer(BoardPdSource* source) {
    if (!sink_listens(source) || source->objects.empty()) {
        return;
    }
    std::vector<uint32_t> words;
    for (const BoardPdSourceObject& object : source->objects) {
        words.push_back(encode_object(object));
    }
    send_own(source, kSourceCapabilities, words);
    source->status.capabilities_sent++;
}

void on_request(BoardPdSource* source, uint32_t rdo) {
    BoardPdSourceStatus& status = source->status;
    status.requests++;
    // Positions count from 1, so 0 is invalid and position 1 is objects[0].
    const uint8_t position = static_cast<uint8_t>(rdo >> 28 & 0x7);
    status.last_position = position;
    bool valid = position >= 1 && position <= source->objects.size();
    if (valid) {
        const BoardPdSourceObject& object = source->objects[position - 1];
        if (object.programmable) {
            // The sink picks the voltage in 20 mV steps and the current in 50 mA steps: fields of
            // 450 and 40 ask for 9000 mV and 2000 mA. Both must lie within the offered object.
            status.last_voltage = (rdo >> 9 & 0xFFF) * 20;
            status.last_current = (rdo & 0x7F) * 50;
            valid = status.last_voltage >= object.voltage_min && status.last_voltage <= object.voltage_max;
        } else {
            // A fixed request names no voltage, so it comes from the object. It holds two currents
            // in 10 mA steps, and both are checked: against an offer of 3000 mA, 300 in the low
            // ten bits passes and 310 does not.
            status.last_voltage = object.voltage_min;
            status.last_current = (rdo >> 10 & 0x3FF) * 10;
            valid = (rdo & 0x3FF) * 10 <= object.current_max;
        }
        valid = valid && status.last_current <= object.current_max;
    }
    status.last_accepted = valid && source->accept;
    board_log("pd source: request object %u for %u mV %u mA: %s", position, status.last_voltage, status.last_current,
        status.last_accepted ? "accepted" : "rejected");
    if (!status.last_accepted) {
        send_own(source, kReject);
        return;
    }
    send_own(source, kAccept);
    if (source->ps_rdy) {
        // The sink acknowledges Accept before PS_RDY arrives; ids advance with its GoodCRCs.
        source->tx_id = static_cast<uint8_t>((source->tx_id + 1) & 7);
        send_own(source, kPsRdy);
        status.contract_voltage = status.last_voltage;
        status.contract_current = status.last_current;
    }
}

void on_message(BoardPdSource* source, const BoardWirePdMessage& message) {
    // Damaged messages and other ordered sets are dropped without a GoodCRC, so to the sender they
    // look unheard.
    if (message.ordered_set != kSop || (message.flags & BOARD_WIRE_PD_FLAG_DAMAGED) != 0) {
        return;
    }
    const Header header = decode_header(message.data);
    if (header.from_source || header.dfp) {
        return; // not from a sink acting as UFP
    }
    // Handled before the acknowledgement below, since a GoodCRC must not itself be answered with
    // one. An id other than the current one leaves the counter alone; after 7 it returns to 0.
    if (header.objects == 0 && header.type == kGoodCrc) {
        if (header.id == source->tx_id) {
            source->tx_id = static_cast<uint8_t>((source->tx_id + 1) & 7);
        }
        return;
    }
    // The acknowledgement is queued ahead of any answer, so the sink sees its GoodCRC before
    // Accept or Reject.
    send_message(source, kGoodCrc, header.id, {});
    // Counted from the bytes received, not from the header, so that the four bytes read for a
    // request are really there.
    const size_t objects = (message.size - 2) / 4;
    if (header.objects > 0 && header.type == kRequest && objects >= 1) {
        const uint8_t* p = message.data + 2;
        // The top byte is widened to unsigned before the shift; as an int it could be shifted into
        // the sign bit.
        on_request(source, static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24);
    } else if (header.objects > 0 && header.type == kSinkCapabilities) {
        source->status.sink_capabilities++;
    } else if (header.objects == 0 && (header.type == kReject || header.type == kNotSupported)) {
        source->status.refusals++;
    }
}

void on_envelope(void* context, BoardModel*, const BoardWireEnvelope* envelope) {
    auto* source = static_cast<BoardPdSource*>(context);
    BoardWirePdMessage message{};
    uint8_t line = 0;
    if (board_wire_decode_pd_message(envelope, &message)) {
        on_message(source, message);
    } else if (board_wire_decode_pd_receiver(envelope, &line)) {
        // The state before and after is compared, so the offer follows the moment the sink starts
        // to listen. Repeating the same line does not send it again.
        const bool was_listening = sink_listens(source);
        source->status.sink_line = line;
        if (!was_listening && sink_listens(source)) {
            offer(source);
        }
    } else if (envelope->kind == BoardWireKindPdHardReset) {
        const auto now = Clock::now();
        // The first reset after a quiet period is logged at once and later ones are counted. Three
        // resets in quick succession give this line, then "2 more" from on_poll.
        if (source->hard_resets_unlogged == 0 && now - source->hard_reset_logged >= kHardResetLogPeriod) {
            board_log("pd source: hard reset from the firmware");
            source->hard_reset_logged = now;
        } else {
            ++source->hard_resets_unlogged;
        }
        source->status.contract_voltage = 0;
        source->status.contract_current = 0;
        source->tx_id = 0;
    }
}

void on_hello(void* context, BoardModel*) {
    auto* source = static_cast<BoardPdSource*>(context);
    // A new firmware knows nothing of the port: it sees the lines afresh and listens nowhere.
    source->status.sink_line = 0;
    source->tx_id = 0;
    source->recovering = false;
    // The plug stays in across a firmware start, so the new image has to be told the line levels
    // again. Its first receiver envelope for the live line then brings the offer.
    send_cc(source);
}

int until(Clock::time_point when) {
    // Rounded up, so that poll does not wake just before the deadline and spin on zero timeouts:
    // 0.4 ms left gives 1. A deadline already passed gives 0, because a negative value would mean
    // no deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

int next_timeout_ms(void* context) {
    auto* source = static_cast<BoardPdSource*>(context);
    int timeout = source->recovering ? until(source->recover_at) : -1;
    if (source->hard_resets_unlogged != 0) {
        const int log = until(source->hard_reset_logged + kHardResetLogPeriod);
        // The -1 for no deadline is handled apart, since std::min would pick it over a real one.
        timeout = timeout < 0 ? log : std::min(timeout, log);
    }
    return timeout;
}

void on_poll(void* context, BoardModel*) {
    auto* source = static_cast<BoardPdSource*>(context);
    // Runs on every turn of the loop, whatever woke it, so both jobs test their own deadline. The
    // quiet period restarts with the summary, which keeps an endless reset loop to one line per
    // period.
    if (source->hard_resets_unlogged != 0 && Clock::now() >= source->hard_reset_logged + kHardResetLogPeriod) {
        board_log("pd source: %u more hard resets from the firmware", source->hard_resets_unlogged);
        source->hard_resets_unlogged = 0;
        source->hard_reset_logged = Clock::now();
    }
    if (source->recovering && Clock::now() >= source->recover_at) {
        // Cleared first, so one hard reset leads to one offer. If the sink is not listening yet,
        // nothing is sent now and the offer follows its receiver envelope.
        source->recovering = false;
        offer(source);
    }
}

} // namespace

extern "C" {

BoardPdSource* board_pd_source_alloc(void) {
    auto* source = new BoardPdSource();
    // The source starts unplugged with no objects, but with a valid line and current, so send_cc
    // works before the first attach.
    source->status.typec_current = 500;
    source->status.line = 1;
    return source;
}

void board_pd_source_free(BoardPdSource* source) {
    delete source;
}

BoardPdSource* board_pd_source_add_to_board(BoardModel* model, BoardControl* control, const char* board_dir) {
    (void)board_dir;
    BoardPdSource* source = board_pd_source_alloc();
    source->model = model;
    // The source lives as long as the board, which never takes its devices off again.
    [[maybe_unused]] static BoardPdSource* volatile held;
    // The static keeps the source reachable even if the caller drops the returned pointer;
    // volatile keeps the store from being dropped.
    held = source;
    const BoardModelDevice device = {"pd_source", source, on_envelope, on_hello, nullptr, nullptr, next_timeout_ms, on_poll};
    // The kinds are single bytes, so sizeof below is also their count.
    const uint8_t kinds[] = {BoardWireKindPdMessage, BoardWireKindPdHardReset, BoardWireKindPdReceiver};
    if (!board_model_add_device(model, &device, kinds, sizeof kinds)) {
        board_log("pd source: envelope kinds already taken");
    }
    if (control != nullptr) {
        board_pd_source_add_commands(source, control);
    }
    return source;
}

bool board_pd_source_attach(BoardPdSource* source, uint8_t line, uint32_t typec_current) {
    // These three currents are the ones that level_of maps to distinct CC levels; other values are
    // refused before any state changes.
    if ((line != 1 && line != 2) || (typec_current != 500 && typec_current != 1500 && typec_current != 3000)) {
        return false;
    }
    source->status.attached = true;
    source->status.line = line;
    source->status.typec_current = typec_current;
    source->status.contract_voltage = 0;
    source->status.contract_current = 0;
    source->tx_id = 0;
    source->recovering = false;
    send_cc(source);
    return true;
}

void board_pd_source_detach(BoardPdSource* source) {
    source->status.attached = false;
    source->status.contract_voltage = 0;
    source->status.contract_current = 0;
    // Drops an offer still waiting after a hard reset. The objects stay, ready for the next
    // attach.
    source->recovering = false;
    send_cc(source);
}

bool board_pd_source_set_objects(BoardPdSource* source, const BoardPdSourceObject* objects, size_t count) {
    if (count > BOARD_PD_SOURCE_MAX_OBJECTS || (count > 0 && objects == nullptr)) {
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        const BoardPdSourceObject& o = objects[i];
        // Each value must fit its field in encode_object, or it would spill into the neighbouring
        // one. Programmable supplies reach 25599 mV and 6399 mA, fixed ones 51199 mV and 10239 mA.
        // A fixed object needs equal voltages, since voltage_min alone is encoded.
        const bool fits = o.programmable
                              ? o.voltage_min <= o.voltage_max && o.voltage_max / 100 <= 0xFF && o.current_max / 50 <= 0x7F
                              : o.voltage_min == o.voltage_max && o.voltage_min / 50 <= 0x3FF && o.current_max / 10 <= 0x3FF;
        if (!fits || o.voltage_min == 0) {
            return false;
        }
    }
    // Reached after the whole list has passed, so a refused list leaves the old one in force. An
    // empty list clears the objects, and offer then sends nothing.
    source->objects.assign(objects, objects + count);
    offer(source);
    return true;
}

// Reads a list such as "fixed:5000:3000,pps:3300:11000:3000", in mV and mA. Empty text is a valid
// list of none, and a comma at the end is accepted. The array must hold
// BOARD_PD_SOURCE_MAX_OBJECTS entries; after a failure it may contain the entries before the bad
// one. Ranges are left to board_pd_source_set_objects.
bool board_pd_source_parse_objects(const char* text, BoardPdSourceObject* objects, size_t* count) {
    *count = 0;
    const char* p = text;
    while (*p != '\0') {
        if (*count == BOARD_PD_SOURCE_MAX_OBJECTS) {
            return false;
        }
        BoardPdSourceObject object{};
        unsigned a = 0;
        unsigned b = 0;
        unsigned c = 0;
        int used = 0;
        // The %n stores how far the match got and is not counted in the result, hence 2 for two
        // numbers. For "fixed:5000:3000" used becomes 15, which leads to the comma or the end.
        if (sscanf(p, "fixed:%u:%u%n", &a, &b, &used) == 2) {
            object = {false, a, a, b};
        } else if (sscanf(p, "pps:%u:%u:%u%n", &a, &b, &c, &used) == 3) {
            object = {true, a, b, c};
        } else {
            return false;
        }
        p += used;
        if (*p == ',') {
            p++;
        } else if (*p != '\0') {
            return false;
        }
        objects[(*count)++] = object;
    }
    return true;
}

void board_pd_source_set_reply(BoardPdSource* source, bool accept, bool ps_rdy) {
    source->accept = accept;
    source->ps_rdy = ps_rdy;
}

// A reset started by the source. It ends the contract and restarts the ids at once, then on_poll
// makes a new offer after the pause. Attaching, detaching or a firmware start in the meantime
// cancels that offer.
void board_pd_source_hard_reset(BoardPdSource* source) {
    uint8_t bytes[8];
    send_envelope(source, bytes, board_wire_encode_pd_hard_reset(bytes, sizeof bytes));
    source->status.hard_resets++;
    source->status.contract_voltage = 0;
    source->status.contract_current = 0;
    source->tx_id = 0;
    source->recovering = true;
    source->recover_at = Clock::now() + std::chrono::milliseconds(BOARD_PD_SOURCE_RECOVER_MS);
}

void board_pd_source_get_status(const BoardPdSource* source, BoardPdSourceStatus* status) {
    *status = source->status;
}

} // extern "C"
