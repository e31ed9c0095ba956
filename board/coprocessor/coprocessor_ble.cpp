/*
 * Simulates a Bluetooth LE radio on the co-processor's Bluetooth LE channel, with control commands
 * acting as the central at the far end. Frames from the firmware enter at on_frame, which splits
 * them into system commands (radio state, name, bonds) and service frames (characteristic values).
 * A characteristic has at most one central write in flight and queues firmware writes until they
 * are read. Faults or a long unread queue hold answers and acknowledgements back until
 * release_held sends them. Name and bonds survive a co-processor reset; status, central, values
 * and held frames do not.
 */
#include "coprocessor_ble.h"

#include "coprocessor_ble_frame.h"
#include "coprocessor_folder.h"

#include "board_log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

using coprocessor::BleFrame;
using coprocessor::BleRecord;
using coprocessor::BleServiceCmd;
using coprocessor::BleSource;
using coprocessor::BleSystemCmd;
using coprocessor::BleType;
using Bytes = std::vector<uint8_t>;

// Joined to the folder given to coprocessor_ble_alloc; holds the name and the bonds.
constexpr const char* kFile = "ble.json";
// Address the central gets when coprocessor_ble_connect is called with NULL.
constexpr const char* kDefaultCentral = "C0:DE:5A:11:00:01";
// Writes waiting unread for the central before the firmware's next write waits for a read.
constexpr size_t kUnreadLimit = 16;

// These numbers go to the firmware, in encoded states and in the answer to Enable, so they cannot
// be renumbered freely. Their order matters too: Init raises the status to Ready with std::max and
// so relies on the later states being larger.
enum Status : uint8_t { Reset = 0, Ready = 2, Advertising = 3, Connectable = 4, Connected = 5 };

struct ServiceShape {
    const char* name;
    std::vector<uint8_t> sizes; // 0: sized by the first value
};

// A service's position here is the service_index in frames, and a position in sizes is the
// characteristic's index, so reordering changes what the firmware addresses. For example, service
// 2, characteristic 2 is the 4-byte one of nordic_uart. The sizes limit the central's writes only;
// what the firmware writes is not checked against them.
const std::array<ServiceShape, 5> kServices = {{
    {"device_info", {0, 0, 0}},
    {"battery", {1, 3}},
    {"nordic_uart", {237, 237, 4}},
    {"hm10_uart", {237, 237}},
    {"device_events", {4}},
}};

// Used both to parse fault= and to list the active faults. Each value is a bit in stats.faults, so
// several faults can be held together.
constexpr std::array<std::pair<const char*, uint32_t>, 4> kFaultNames = {{
    {"hold_acks", CoprocessorBleFaultHoldAcks},
    {"stale_seq", CoprocessorBleFaultStaleSeq},
    {"no_answer", CoprocessorBleFaultNoAnswer},
    {"fail_state", CoprocessorBleFaultFailState},
}};

struct Characteristic {
    Bytes value;
    // Goes up by one for each firmware write and for each acknowledged central write, so both
    // directions share one count. A central write carries the count as it stands when it is sent.
    uint32_t seq = 0;
    std::deque<Bytes> unread;  // the firmware's writes since the central's last read
    std::deque<Bytes> pending; // the central's writes behind the one in flight
    // Set when a central write is sent and cleared by the firmware's Response record or a reset. A
    // disconnect leaves it set, so a write after a reconnect still waits for the older
    // acknowledgement.
    bool in_flight = false;
};

struct Service {
    std::vector<Characteristic> chars;
    // Number of the next frame sent for this service; it starts at 0 again after a reset.
    uint32_t num = 0;
};

std::string hex(const Bytes& bytes) {
    std::string out;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

} // namespace

// State of the radio. The central is non-empty exactly while the status is Connected, so code that
// changes one must change the other. Of the stats, status, bonds and held are filled in only when
// coprocessor_ble_get_stats copies them out, while faults and initialised are live state that the
// code here reads.
struct CoprocessorBle {
    Coprocessor* coprocessor = nullptr;
    std::string path; // empty: in memory only
    std::string name;
    std::vector<std::string> bonds;
    std::string central;
    uint8_t status = Reset;
    std::array<Service, 5> services;
    // Already encoded frames, kept in the order they were made and dropped on a reset.
    std::vector<Bytes> held_system; // answers held by no_answer
    std::vector<Bytes> held_gatt;   // acknowledgements held by hold_acks or an unread queue
    CoprocessorBleStats stats{};
};

namespace {

// Puts back empty values, zero counts and empty queues. The characteristics are sized from
// kServices, which is why an index checked against that table is also valid in chars.
void fresh_services(CoprocessorBle* ble) {
    for (size_t i = 0; i < kServices.size(); ++i) {
        ble->services[i] = Service{};
        ble->services[i].chars.resize(kServices[i].sizes.size());
    }
}

// Writes the name and the complete bond list anew, so it must be called after each change to
// either. Does nothing when the path is empty.
void store(CoprocessorBle* ble) {
    if (ble->path.empty()) {
        return;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "name", ble->name.c_str());
    cJSON* bonds = cJSON_AddArrayToObject(root, "bonds");
    for (const std::string& bond : ble->bonds) {
        cJSON_AddItemToArray(bonds, cJSON_CreateString(bond.c_str()));
    }
    char* text = cJSON_PrintUnformatted(root);
    coprocessor::replace_file(ble->path, {reinterpret_cast<const uint8_t*>(text), std::strlen(text)}, 0600);
    cJSON_free(text);
    cJSON_Delete(root);
}

// A file that cannot be read leaves name and bonds empty without a log line; one that is not JSON
// does the same with one. Entries of bonds that are not strings are skipped.
void load(CoprocessorBle* ble) {
    if (ble->path.empty()) {
        return;
    }
    const auto bytes = coprocessor::read_file(ble->path);
    if (!bytes) {
        return;
    }
    // NULL on a parse error. The cJSON lookups, the loop and cJSON_Delete below accept NULL, so
    // the failure needs no early return and is only logged.
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (const char* name = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root, "name")); name != nullptr) {
        ble->name = name;
    }
    const cJSON* bond = nullptr;
    cJSON_ArrayForEach(bond, cJSON_GetObjectItemCaseSensitive(root, "bonds")) {
        if (const char* text = cJSON_GetStringValue(bond); text != nullptr) {
            ble->bonds.emplace_back(text);
        }
    }
    if (root == nullptr) {
        board_log("coprocessor: %s is not a Bluetooth LE file; bonds and name start empty", ble->path.c_str());
    }
    cJSON_Delete(root);
}

bool send_bytes(CoprocessorBle* ble, const Bytes& bytes) {
    return coprocessor_send(ble->coprocessor, coprocessor::kBleChannel, bytes.data(), bytes.size());
}

// Tells the firmware the status unasked, as a Request from the radio's side. It goes straight to
// send_bytes, so the no_answer fault does not hold it, and it counts as a push only when the link
// took it.
void push_status(CoprocessorBle* ble, bool result) {
    BleFrame frame;
    frame.result = result;
    frame.command = static_cast<uint8_t>(BleSystemCmd::SetStatus);
    frame.source = BleSource::System;
    frame.type = BleType::Request;
    frame.data = coprocessor::encode_ble_state(ble->status, ble->central);
    if (send_bytes(ble, coprocessor::encode_ble_frame(frame))) {
        ++ble->stats.pushes;
    }
}

// Echoes the request's command number so that the firmware can match the answer. The frame is
// encoded before the fault is checked, so a held answer keeps the state of the moment it was made,
// even if the status changes before release_held sends it.
void answer_system(CoprocessorBle* ble, const BleFrame& request, bool result, Bytes data = {}) {
    BleFrame frame;
    frame.result = result;
    frame.command = request.command;
    frame.source = BleSource::System;
    frame.type = BleType::Response;
    frame.data = std::move(data);
    Bytes bytes = coprocessor::encode_ble_frame(frame);
    if (ble->stats.faults & CoprocessorBleFaultNoAnswer) {
        ble->held_system.push_back(std::move(bytes));
        return;
    }
    send_bytes(ble, bytes);
}

// A name's bytes and exactly one NUL, at the end.
bool is_name(const Bytes& data) {
    // The first NUL must also be the last byte: "ab\0" passes, "ab" and "a\0b\0" do not. A lone
    // NUL passes and gives an empty name. The empty check comes first because back() on an empty
    // vector is undefined.
    return !data.empty() && data.back() == 0 && std::find(data.begin(), data.end(), 0) == data.end() - 1;
}

// Clears the address and the writes still queued, but leaves the status to the caller, which must
// move it away from Connected. Values, counts, unread firmware writes and a write already in
// flight stay.
void drop_central(CoprocessorBle* ble) {
    ble->central.clear();
    for (Service& service : ble->services) {
        for (Characteristic& c : service.chars) {
            c.pending.clear();
        }
    }
}

// Handles one system command and answers it exactly once, refusals included. A status push, where
// one is needed, follows the answer.
void serve_system(CoprocessorBle* ble, const BleFrame& request) {
    ++ble->stats.system_commands;
    switch (static_cast<BleSystemCmd>(request.command)) {
    case BleSystemCmd::Init:
        ble->stats.initialised = true;
        // A repeated Init must not lower the status: from Reset (0) it becomes Ready (2), but
        // Connected (5) stays 5 and the central is kept.
        ble->status = std::max<uint8_t>(ble->status, Ready);
        answer_system(ble, request, true);
        return;
    case BleSystemCmd::Enable:
        if (!ble->stats.initialised) {
            answer_system(ble, request, false);
            return;
        }
        // Advertising starts only from Ready. In a later state Enable changes nothing and still
        // succeeds, and the answer's one data byte tells the firmware the actual status.
        if (ble->status == Ready) {
            ble->status = Advertising;
        }
        answer_system(ble, request, true, {ble->status});
        return;
    // The central is dropped without a status push; the firmware learns the outcome from the
    // answer alone. The radio stays initialised, so Enable works again without another Init.
    case BleSystemCmd::Disable:
        drop_central(ble);
        ble->status = ble->stats.initialised ? Ready : Reset;
        answer_system(ble, request, ble->stats.initialised);
        return;
    case BleSystemCmd::GetStatus:
        // Under fail_state only the result flag turns false; the state data is still the real one.
        answer_system(ble, request, !(ble->stats.faults & CoprocessorBleFaultFailState),
                      coprocessor::encode_ble_state(ble->status, ble->central));
        return;
    case BleSystemCmd::ForgetPairing: {
        ble->bonds.clear();
        store(ble);
        // Must be read before drop_central clears the address, since it decides whether the status
        // changes. Without a central the status stays as it was and nothing is pushed.
        const bool had_central = !ble->central.empty();
        drop_central(ble);
        answer_system(ble, request, true);
        if (had_central) {
            ble->status = Connectable;
            push_status(ble, true);
        }
        return;
    }
    case BleSystemCmd::SetDeviceName:
        if (!is_name(request.data)) {
            board_log("coprocessor: Bluetooth LE name of %zu bytes without its one closing NUL refused",
                      request.data.size());
            answer_system(ble, request, false);
            return;
        }
        // The closing NUL is cut off, as std::string keeps its own and the JSON file must not
        // carry a second.
        ble->name.assign(request.data.begin(), request.data.end() - 1);
        store(ble);
        answer_system(ble, request, true);
        return;
    default:
        ++ble->stats.malformed;
        board_log("coprocessor: Bluetooth LE system command %u refused", request.command);
        answer_system(ble, request, false);
        return;
    }
}

// Wraps records in one frame of a service. The service index must already be checked against
// kServices.
void send_gatt(CoprocessorBle* ble, uint16_t service, BleServiceCmd command, BleType type,
               const std::vector<BleRecord>& records, bool hold) {
    BleFrame frame;
    frame.command = static_cast<uint8_t>(command);
    frame.service_index = service;
    // The number is used up even when the frame is held. If an acknowledgement with number 4 is
    // held, a central write sent meanwhile carries 5 and reaches the firmware first.
    frame.num = ble->services[service].num++;
    frame.source = BleSource::Service;
    frame.type = type;
    frame.data = coprocessor::encode_ble_records(records);
    Bytes bytes = coprocessor::encode_ble_frame(frame);
    if (hold) {
        ble->held_gatt.push_back(std::move(bytes));
        return;
    }
    send_bytes(ble, bytes);
}

// Sends the next queued central write of a characteristic when none is in flight.
void send_central_write(CoprocessorBle* ble, uint16_t service, uint16_t index) {
    Characteristic& c = ble->services[service].chars[index];
    if (c.in_flight || c.pending.empty()) {
        return;
    }
    BleRecord record;
    record.index = index;
    record.type = BleType::Request;
    // With stale_seq a characteristic at count 5 sends 105. The stored count is not touched, so
    // writes sent after the fault is cleared carry the right number again.
    record.seq = (ble->stats.faults & CoprocessorBleFaultStaleSeq) ? c.seq + 100 : c.seq;
    record.value = std::move(c.pending.front());
    c.pending.pop_front();
    // The value changes when the write is sent, not when it is queued, so a read shows the write
    // last sent and not those still waiting behind it.
    c.value = record.value;
    c.in_flight = true;
    ++ble->stats.central_writes;
    send_gatt(ble, service, BleServiceCmd::Update, BleType::Request, {record}, false);
}

// Handles a frame of records, which may mix acknowledgements of central writes with new values
// from the firmware. New values are stored at once and acknowledged together in one frame that
// repeats the request's command.
void serve_service(CoprocessorBle* ble, const BleFrame& frame) {
    ++ble->stats.service_frames;
    const auto records = coprocessor::decode_ble_records(frame.data);
    const auto command = static_cast<BleServiceCmd>(frame.command);
    // A bad service, undecodable records or an unknown command refuse the frame as a whole, with
    // no acknowledgement. The index check must precede the access to services below.
    if (frame.service_index >= kServices.size() || !records
        || (command != BleServiceCmd::Init && command != BleServiceCmd::Update)) {
        ++ble->stats.malformed;
        board_log("coprocessor: Bluetooth LE service frame (service %u, command %u, %zu bytes) refused",
                  frame.service_index, frame.command, frame.data.size());
        return;
    }
    Service& service = ble->services[frame.service_index];
    std::vector<BleRecord> acks;
    bool backlog = false;
    for (const BleRecord& record : *records) {
        // Only this record is skipped. The others in the frame are still applied, and the
        // acknowledgement leaves this index out.
        if (record.index >= service.chars.size()) {
            ++ble->stats.malformed;
            board_log("coprocessor: Bluetooth LE record for characteristic %u of service %u refused", record.index,
                      frame.service_index);
            continue;
        }
        Characteristic& c = service.chars[record.index];
        if (record.type == BleType::Response) {
            // The firmware took the central's write.
            c.in_flight = false;
            ++c.seq;
            ++ble->stats.acknowledged;
            send_central_write(ble, frame.service_index, record.index);
            continue;
        }
        c.value = record.value;
        ++ble->stats.device_writes;
        // Init sets a starting value, so it is acknowledged but never shows up among the unread
        // writes; an Update does.
        if (command == BleServiceCmd::Update) {
            c.unread.push_back(record.value);
            // With a limit of 16, the first 16 unread updates are acknowledged at once and the
            // 17th is held. It is stored all the same; holding the acknowledgement is what makes
            // the firmware wait.
            backlog = backlog || c.unread.size() > kUnreadLimit;
        }
        ++c.seq;
        // Repeats the firmware's own sequence number, not the count kept here, and carries no
        // value.
        acks.push_back({record.index, BleType::Response, record.seq, {}});
    }
    if (!acks.empty()) {
        // One full queue holds the acknowledgements of the whole frame, those for other
        // characteristics included, because they share one frame.
        const bool hold = backlog || (ble->stats.faults & CoprocessorBleFaultHoldAcks);
        send_gatt(ble, frame.service_index, command, BleType::Response, acks, hold);
    }
}

// Looks at each characteristic of each service, so held acknowledgements of one wait until the
// others are read down to the limit too.
bool backlogged(const CoprocessorBle* ble) {
    for (const Service& service : ble->services) {
        for (const Characteristic& c : service.chars) {
            if (c.unread.size() > kUnreadLimit) {
                return true;
            }
        }
    }
    return false;
}

// Sends what no longer has a reason to wait, oldest first. The two lists are independent: clearing
// no_answer frees the answers even while a long unread queue still holds acknowledgements. Call it
// after whatever may end a hold, such as a read or a change of faults.
void release_held(CoprocessorBle* ble) {
    if (!(ble->stats.faults & CoprocessorBleFaultNoAnswer)) {
        for (const Bytes& bytes : ble->held_system) {
            send_bytes(ble, bytes);
        }
        ble->held_system.clear();
    }
    if (!(ble->stats.faults & CoprocessorBleFaultHoldAcks) && !backlogged(ble)) {
        for (const Bytes& bytes : ble->held_gatt) {
            send_bytes(ble, bytes);
        }
        ble->held_gatt.clear();
    }
}

// Receiver for the Bluetooth LE channel. A frame that cannot be decoded, or has an unexpected type
// or source, is counted and logged but gets no answer.
void on_frame(void* context, uint8_t, const uint8_t* data, size_t size) {
    auto* ble = static_cast<CoprocessorBle*>(context);
    const auto frame = coprocessor::decode_ble_frame({data, size});
    // System commands come as requests; service frames also as responses (acknowledgements).
    const bool known_type = frame && (frame->type == BleType::Request
                                      || (frame->type == BleType::Response && frame->source == BleSource::Service));
    if (!known_type) {
        ++ble->stats.malformed;
        board_log("coprocessor: Bluetooth LE frame of %zu bytes refused", size);
        return;
    }
    if (frame->source == BleSource::System) {
        serve_system(ble, *frame);
    } else if (frame->source == BleSource::Service) {
        serve_service(ble, *frame);
    } else {
        ++ble->stats.malformed;
        board_log("coprocessor: Bluetooth LE frame from source %u refused", static_cast<unsigned>(frame->source));
    }
}

// Puts the radio back to its state before Init. Name, bonds, faults and the counters stay, and
// nothing is pushed, since the link is down during a reset.
void on_reset(void* context) {
    auto* ble = static_cast<CoprocessorBle*>(context);
    ble->status = Reset;
    ble->central.clear();
    ble->held_system.clear();
    ble->held_gatt.clear();
    ble->stats.initialised = false;
    fresh_services(ble);
}

bool is_address(const char* text) {
    if (std::strlen(text) != 17) {
        return false;
    }
    for (size_t i = 0; i < 17; ++i) {
        // Each group of three characters is two hex digits and a colon, so the colons sit at 2, 5,
        // 8, 11 and 14. The digits may be upper or lower case.
        const bool ok = i % 3 == 2 ? text[i] == ':' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Turns "0aff" into the bytes 0a and ff. An odd length or a non-hex character gives nullopt, while
// an empty string gives an empty, valid value.
std::optional<Bytes> parse_hex(const char* text) {
    const size_t length = std::strlen(text);
    if (length % 2 != 0) {
        return std::nullopt;
    }
    Bytes out;
    for (size_t i = 0; i < length; i += 2) {
        unsigned value = 0;
        // Both digits are checked first because sscanf alone would accept a sign or leading space,
        // reading "+1" as 1.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            || std::sscanf(text + i, "%2x", &value) != 1) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

// service= and characteristic= of a request; false (the reply failed) when either is wrong.
bool get_characteristic(const cJSON* request, cJSON* reply, uint8_t* service, uint16_t* index) {
    const char* name = board_control_get_string(request, "service");
    long long n = -1;
    const auto found = name == nullptr ? kServices.end()
                                       : std::find_if(kServices.begin(), kServices.end(),
                                                      [&](const ServiceShape& s) { return std::strcmp(s.name, name) == 0; });
    if (found == kServices.end()) {
        return board_control_fail(reply, "service= must be device_info, battery, nordic_uart, hm10_uart or device_events");
    }
    // The valid range comes from the table, so battery with its two sizes takes 0 and 1. The sign
    // is tested before the cast to size_t, which would turn a negative number into a huge one.
    if (!board_control_get_int(request, "characteristic", &n) || n < 0
        || static_cast<size_t>(n) >= found->sizes.size()) {
        return board_control_fail(reply, "characteristic= must be 0 to %zu for %s", found->sizes.size() - 1, found->name);
    }
    *service = static_cast<uint8_t>(found - kServices.begin());
    *index = static_cast<uint16_t>(n);
    return true;
}

// The address is checked before the action, so a malformed one fails a disconnect as well. The
// reply gives the central afterwards: the default address when none was given, or an empty string
// after a disconnect.
bool command_central(const cJSON* request, cJSON* reply, void* context) {
    auto* ble = static_cast<CoprocessorBle*>(context);
    const char* action = board_control_get_string(request, "action");
    const char* address = board_control_get_string(request, "address");
    if (address != nullptr && !is_address(address)) {
        return board_control_fail(reply, "address= must be AA:BB:CC:DD:EE:FF");
    }
    if (action != nullptr && std::strcmp(action, "connect") == 0) {
        if (!coprocessor_ble_connect(ble, address)) {
            return board_control_fail(reply, "the radio is not advertising");
        }
    } else if (action != nullptr && std::strcmp(action, "disconnect") == 0) {
        if (!coprocessor_ble_disconnect(ble)) {
            return board_control_fail(reply, "no central is connected");
        }
    } else {
        return board_control_fail(reply, "action= must be connect or disconnect");
    }
    cJSON_AddStringToObject(reply, "central", ble->central.c_str());
    return true;
}

bool command_write(const cJSON* request, cJSON* reply, void* context) {
    auto* ble = static_cast<CoprocessorBle*>(context);
    uint8_t service = 0;
    uint16_t index = 0;
    if (!get_characteristic(request, reply, &service, &index)) {
        return false;
    }
    const char* text = board_control_get_string(request, "data");
    const auto data = text != nullptr ? parse_hex(text) : std::nullopt;
    if (!data) {
        return board_control_fail(reply, "data= must be hexadecimal bytes");
    }
    // Checked here although coprocessor_ble_write checks it too, because that returns a bare
    // false. With the central and both indices known to be good, a false below can only mean the
    // size.
    if (ble->central.empty()) {
        return board_control_fail(reply, "no central is connected");
    }
    if (!coprocessor_ble_write(ble, service, index, data->data(), data->size())) {
        return board_control_fail(reply, "%zu bytes do not fit the characteristic", data->size());
    }
    return true;
}

// Reads as the central would, but needs none to be connected.
bool command_read(const cJSON* request, cJSON* reply, void* context) {
    auto* ble = static_cast<CoprocessorBle*>(context);
    uint8_t service = 0;
    uint16_t index = 0;
    if (!get_characteristic(request, reply, &service, &index)) {
        return false;
    }
    Characteristic& c = ble->services[service].chars[index];
    cJSON* writes = cJSON_AddArrayToObject(reply, "writes");
    for (const Bytes& write : c.unread) {
        cJSON_AddItemToArray(writes, cJSON_CreateString(hex(write).c_str()));
    }
    // The queue must be emptied before release_held, which counts unread writes. After 17 of them
    // this read brings the queue to 0, and the held acknowledgements go out unless another queue
    // or hold_acks still blocks them.
    c.unread.clear();
    cJSON_AddStringToObject(reply, "value", hex(c.value).c_str());
    release_held(ble);
    return true;
}

bool command_status(const cJSON*, cJSON* reply, void* context) {
    auto* ble = static_cast<CoprocessorBle*>(context);
    const CoprocessorBleStats stats = coprocessor_ble_get_stats(ble);
    cJSON_AddNumberToObject(reply, "status", stats.status);
    cJSON_AddBoolToObject(reply, "initialised", stats.initialised);
    cJSON_AddStringToObject(reply, "central", ble->central.c_str());
    cJSON_AddStringToObject(reply, "name", ble->name.c_str());
    cJSON* bonds = cJSON_AddArrayToObject(reply, "bonds");
    for (const std::string& bond : ble->bonds) {
        cJSON_AddItemToArray(bonds, cJSON_CreateString(bond.c_str()));
    }
    cJSON_AddNumberToObject(reply, "system_commands", stats.system_commands);
    cJSON_AddNumberToObject(reply, "service_frames", stats.service_frames);
    cJSON_AddNumberToObject(reply, "pushes", stats.pushes);
    cJSON_AddNumberToObject(reply, "central_writes", stats.central_writes);
    cJSON_AddNumberToObject(reply, "acknowledged", stats.acknowledged);
    cJSON_AddNumberToObject(reply, "device_writes", stats.device_writes);
    cJSON_AddNumberToObject(reply, "malformed", stats.malformed);
    cJSON_AddNumberToObject(reply, "held", stats.held);
    return true;
}

// Adds the named fault to those already active, or clears them together. Without fault= nothing
// changes and the reply just lists the active ones.
bool command_fault(const cJSON* request, cJSON* reply, void* context) {
    auto* ble = static_cast<CoprocessorBle*>(context);
    const char* fault = board_control_get_string(request, "fault");
    if (fault != nullptr && std::strcmp(fault, "clear") == 0) {
        coprocessor_ble_set_faults(ble, 0);
    } else if (fault != nullptr) {
        const auto* found = std::find_if(kFaultNames.begin(), kFaultNames.end(),
                                         [&](const auto& known) { return std::strcmp(known.first, fault) == 0; });
        if (found == kFaultNames.end()) {
            return board_control_fail(reply, "fault= must be hold_acks, stale_seq, no_answer, fail_state or clear");
        }
        coprocessor_ble_set_faults(ble, ble->stats.faults | found->second);
    }
    cJSON* faults = cJSON_AddArrayToObject(reply, "faults");
    for (const auto& [name, bit] : kFaultNames) {
        if (ble->stats.faults & bit) {
            cJSON_AddItemToArray(faults, cJSON_CreateString(name));
        }
    }
    return true;
}

} // namespace

extern "C" {

// Loads the stored name and bonds, then registers for frames and resets. Both registrations carry
// this object as their context, so it must stay alive while the co-processor can still deliver to
// it. A NULL or empty folder keeps the state in memory.
CoprocessorBle* coprocessor_ble_alloc(Coprocessor* coprocessor, const char* folder) {
    auto* ble = new CoprocessorBle();
    ble->coprocessor = coprocessor;
    if (folder != nullptr && folder[0] != '\0') {
        ble->path = std::string(folder) + "/" + kFile;
    }
    load(ble);
    fresh_services(ble);
    coprocessor_set_receiver(coprocessor, coprocessor::kBleChannel, on_frame, ble);
    // The callback for announced channels is NULL, and so is on_bootloader, which the short
    // initialiser leaves zeroed.
    const CoprocessorListener listener{ble, on_reset, nullptr};
    coprocessor_add_listener(coprocessor, &listener);
    return ble;
}

void coprocessor_ble_free(CoprocessorBle* ble) {
    delete ble;
}

bool coprocessor_ble_add_commands(CoprocessorBle* ble, BoardControl* control) {
    const BoardControlCommand commands[] = {
        {"ble_central", "action=connect|disconnect [address=AA:BB:CC:DD:EE:FF]",
         "a Bluetooth LE central connects to the advertising radio, or disconnects", command_central, ble},
        {"ble_write", "service=device_info|battery|nordic_uart|hm10_uart|device_events characteristic=N data=HEX",
         "the connected central writes a characteristic", command_write, ble},
        {"ble_read", "service=... characteristic=N",
         "what the firmware wrote to a characteristic since the last read, and its value", command_read, ble},
        {"ble_status", "", "the radio's status, central, name, bonds and counts", command_status, ble},
        {"ble_fault", "[fault=hold_acks|stale_seq|no_answer|fail_state|clear]",
         "hold acknowledgements or answers, stale sequence numbers, a failing state read; clear sends what was held",
         command_fault, ble},
    };
    bool added = true;
    for (const BoardControlCommand& command : commands) {
        // The call stands before && so that the remaining commands are still added after one
        // fails.
        added = board_control_add_command(control, &command) && added;
    }
    return added;
}

// Returns a copy with the status, bond count and held count worked out now, so these three must be
// read from here and not from the stored stats.
CoprocessorBleStats coprocessor_ble_get_stats(const CoprocessorBle* ble) {
    CoprocessorBleStats stats = ble->stats;
    stats.status = ble->status;
    stats.bonds = static_cast<uint32_t>(ble->bonds.size());
    stats.held = static_cast<uint32_t>(ble->held_system.size() + ble->held_gatt.size());
    return stats;
}

const char* coprocessor_ble_get_name(const CoprocessorBle* ble) {
    return ble->name.c_str();
}

// Works only while a central can connect, that is from Advertising or Connectable; a second
// central is refused while one is connected.
bool coprocessor_ble_connect(CoprocessorBle* ble, const char* address) {
    if (ble->status != Advertising && ble->status != Connectable) {
        return false;
    }
    ble->central = address != nullptr ? address : kDefaultCentral;
    // An address is bonded once, but the comparison is by exact text, so the same address in
    // another letter case makes a second bond.
    if (std::find(ble->bonds.begin(), ble->bonds.end(), ble->central) == ble->bonds.end()) {
        ble->bonds.push_back(ble->central);
        store(ble);
    }
    ble->status = Connected;
    push_status(ble, true);
    return true;
}

bool coprocessor_ble_disconnect(CoprocessorBle* ble) {
    if (ble->status != Connected) {
        return false;
    }
    drop_central(ble);
    // The radio becomes Connectable, from which a new central can connect without another Enable.
    ble->status = Connectable;
    push_status(ble, true);
    return true;
}

// True means accepted, not delivered: behind a write in flight it waits in pending, and a
// disconnect discards it there.
bool coprocessor_ble_write(CoprocessorBle* ble, uint8_t service, uint16_t index, const uint8_t* data, size_t size) {
    if (ble->central.empty() || service >= kServices.size() || index >= kServices[service].sizes.size()) {
        return false;
    }
    Characteristic& c = ble->services[service].chars[index];
    // A table size of 0 means the limit is the length of the current value. A device_info
    // characteristic that still has no value therefore takes only an empty write, while battery's
    // second takes up to 3 bytes whatever it holds.
    const size_t limit = kServices[service].sizes[index] != 0 ? kServices[service].sizes[index] : c.value.size();
    if (size > limit) {
        return false;
    }
    c.pending.emplace_back(data, data + size);
    send_central_write(ble, service, index);
    return true;
}

// Replaces the complete set of faults, so a caller that wants to add one must pass the old bits
// along.
void coprocessor_ble_set_faults(CoprocessorBle* ble, uint32_t faults) {
    // Compared with the old faults before they are overwritten, so the failed status is pushed
    // once when fail_state turns on and not again while it stays set.
    const bool fail_state = (faults & CoprocessorBleFaultFailState) && !(ble->stats.faults & CoprocessorBleFaultFailState);
    ble->stats.faults = faults;
    if (fail_state) {
        push_status(ble, false);
    }
    // Runs after the new faults are stored, since it reads them to decide what may go out.
    release_held(ble);
}

} // extern "C"
