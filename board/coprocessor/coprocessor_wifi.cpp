/*
 * Plays the firmware's radio: it answers fixed-size requests on the control channel from a
 * configurable list of access points and passes Ethernet frames on the data channel. The channel
 * receivers, the reset listener, the poll hooks and the control commands all work on one
 * CoprocessorWifi. While its state is associated or lost, its joined index names an entry of the
 * list. Frames go to a TAP once one is open, otherwise to a small DHCP responder. Commands edit
 * the list, arm faults for later answers and force changes of the association.
 */
#include "coprocessor_wifi.h"

#include "coprocessor_folder.h"
#include "coprocessor_wifi_frames.h"

#include "board_log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using coprocessor_wifi::Mac;

constexpr uint8_t kControlChannel = 1;
constexpr uint8_t kDataChannel = 2;
constexpr uint8_t kLink = BoardWireSerialUsart1;
// One type byte, the ssid field, the passphrase field and one security byte: 1 + 34 + 64 + 1 =
// 100. connect_status derives its offsets from the same sizes.
constexpr size_t kRequestSize = 100;
// Four leading bytes, 28 records of 36 bytes, then a tail that starts with the record count: 4 +
// 28 * 36 = 1012, the offset fill_scan writes to. A change to the record size or number moves that
// offset.
constexpr size_t kResponseSize = 1016;
constexpr size_t kSsidSize = 34;
constexpr size_t kPassphraseSize = 64;
constexpr size_t kScanRecords = 28;
constexpr size_t kScanRecordSize = 36;
// The share of the serial queue one frame is reckoned to take; pending bytes are turned into
// frames with it.
constexpr size_t kFrameWire = 1024;
// Frames the model lets wait for the firmware's credit before it stops reading the access point.
constexpr size_t kHeldFrames = 8;
constexpr size_t kFrameMax = 1019;
constexpr size_t kShortFrame = 10;
// Bounds one turn of read_lan, so that a busy TAP cannot hold the loop thread.
constexpr int kReadsPerTurn = 8;

// The first byte of a message. The first four values also index stats.requests, so on_control must
// refuse a type above Disconnect before it counts. BackendInfo goes out in reports and is refused
// as a request.
enum Request : uint8_t { Init = 0, Scan = 1, Connect = 2, Disconnect = 3, BackendInfo = 4 };
enum Status : uint8_t {
    Ok = 0,
    AlreadyConnected = 3,
    AlreadyDisconnected = 4,
    AccessPointNotFound = 6,
    AuthenticationFailed = 7,
};
// Byte 4 of a report. The numbering differs from CoprocessorWifiState (1 is Back here but Idle
// there), so the two must not be mixed.
enum Report : uint8_t { Abandoned = 0, Back = 1, Lost = 2 };

// The position is the security code held in Network and compared with the request's, so the order
// must stay. The default of 2 in network_from is wpa2 here.
constexpr std::array<const char*, 8> kSecurityNames = {"open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3",
                                                       "wpa3_transition", "unsupported"};
// Indexed by CoprocessorWifiState, so a new state needs a name at its own position.
constexpr std::array<const char*, 4> kStateNames = {"off", "idle", "associated", "lost"};

// One access point as the radio hears it. network_from keeps the ssid to 33 characters, the
// security within kSecurityNames and the rssi at or below 0; the scan records and replies rely on
// those ranges.
struct Network {
    std::string ssid;
    std::string passphrase;
    uint8_t security = 0;
    int32_t rssi = -50; // dBm
    uint16_t channel = 6;
    Mac bssid{};
};

// An empty optional means no fault, which keeps a forced status or count of 0 apart from none at
// all. Each fault is cleared by the answer that uses it.
struct Faults {
    bool no_answer = false;
    std::optional<uint8_t> status;
    std::optional<uint8_t> count;
    bool ssid34 = false;
};

// Reads six hexadecimal numbers. The final %c catches trailing text: "aa:bb:cc:dd:ee:ff" converts
// 6 items, but with a "z" behind it 7, and is refused. A null text or a part above ff gives
// nothing; single digits pass.
std::optional<Mac> parse_mac(const char* text) {
    unsigned parts[6];
    char tail = 0;
    if(text == nullptr
       || std::sscanf(text, "%x:%x:%x:%x:%x:%x%c", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5],
                      &tail) != 6) {
        return std::nullopt;
    }
    Mac mac{};
    for(size_t i = 0; i < 6; ++i) {
        if(parts[i] > 255) {
            return std::nullopt;
        }
        mac[i] = static_cast<uint8_t>(parts[i]);
    }
    return mac;
}

std::string mac_text(const Mac& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

} // namespace

// The state shared by the callbacks and commands. joined is an index because adding a network can
// reallocate the vector, which would leave a pointer dangling. tap is -1 in flat mode; once open,
// the descriptor belongs to this object, while coprocessor and serial are only borrowed.
struct CoprocessorWifi {
    Coprocessor* coprocessor = nullptr;
    BoardSerial* serial = nullptr;
    Mac mac{};
    std::vector<Network> networks;
    std::optional<size_t> joined; // index into networks while associated or lost
    CoprocessorWifiStats stats{};
    Faults faults;
    int tap = -1;
};

namespace {

// --- The control channel -------------------------------------------------------------------------

std::array<uint8_t, kResponseSize> response(uint8_t type, uint8_t status) {
    // Starts all zero, so whatever a handler does not fill, such as unused scan records, goes out
    // as zeros.
    std::array<uint8_t, kResponseSize> bytes{};
    bytes[0] = type;
    bytes[1] = status;
    return bytes;
}

// The common way out for answers and reports. A forced status replaces the handler's and is used
// up here, while a report leaves it waiting for the next answer. The bytes change in place, so the
// caller afterwards sees the status that was sent.
void send_control(CoprocessorWifi* wifi, std::array<uint8_t, kResponseSize>& bytes, bool answer) {
    if(answer && wifi->faults.status) {
        bytes[1] = *wifi->faults.status;
        wifi->faults.status.reset();
    }
    coprocessor_send(wifi->coprocessor, kControlChannel, bytes.data(), bytes.size());
    if(answer) {
        ++wifi->stats.responses;
    } else {
        ++wifi->stats.reports;
    }
}

// A field may be full with no ending zero, so the search for one is bounded by the field's size.
std::string text_field(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
}

// Decides a Connect and sets joined on Ok; the caller moves the state. The order of the checks
// picks the answer: a wrong passphrase for an ssid not in the list gives AccessPointNotFound, not
// AuthenticationFailed.
uint8_t connect_status(CoprocessorWifi* wifi, const uint8_t* request) {
    if(wifi->stats.state == CoprocessorWifiAssociated || wifi->stats.state == CoprocessorWifiLost) {
        return AlreadyConnected;
    }
    // Byte 33 ends the ssid whatever it holds: the radio never reads past its field.
    const std::string ssid = text_field(request + 1, kSsidSize - 1);
    const std::string passphrase = text_field(request + 1 + kSsidSize, kPassphraseSize);
    // Offset 1 + 34 + 64 = 99, the last byte of the request; it is in range because on_control has
    // already required exactly 100 bytes.
    const uint8_t security = request[1 + kSsidSize + kPassphraseSize];
    // The first entry wins when the list holds the same ssid twice.
    const auto found = std::find_if(wifi->networks.begin(), wifi->networks.end(),
                                    [&](const Network& n) { return n.ssid == ssid; });
    if(found == wifi->networks.end()) {
        return AccessPointNotFound;
    }
    const bool open = found->security == 0;
    // A wrong security mode fails even with the right passphrase. For an open network the
    // passphrase is not looked at.
    if(security != found->security || (!open && passphrase != found->passphrase)) {
        return AuthenticationFailed;
    }
    wifi->joined = static_cast<size_t>(found - wifi->networks.begin());
    return Ok;
}

// Writes up to 28 records in list order, then their count. Networks beyond the 28th are left out
// of the scan but can still be joined.
void fill_scan(CoprocessorWifi* wifi, std::array<uint8_t, kResponseSize>& bytes) {
    const size_t n = std::min(wifi->networks.size(), kScanRecords);
    for(size_t i = 0; i < n; ++i) {
        const Network& network = wifi->networks[i];
        // Record 2, for example, starts at 4 + 36 * 2 = 76.
        uint8_t* record = bytes.data() + 4 + kScanRecordSize * i;
        // At most 33 bytes are copied into the zeroed field, so its last byte stays zero and ends
        // the ssid.
        std::memcpy(record, network.ssid.data(), std::min(network.ssid.size(), kSsidSize - 1));
        if(i == 0 && wifi->faults.ssid34) {
            // Overwrites the ending zero too, so a reader that looks for one runs on into the
            // security byte.
            std::memset(record, 'S', kSsidSize);
        }
        record[kSsidSize] = network.security;
        // The sign is dropped to fit one byte: -50 dBm goes out as 50.
        record[kSsidSize + 1] = static_cast<uint8_t>(std::min<int32_t>(-network.rssi, 255));
    }
    wifi->faults.ssid34 = false;
    // A forced count changes this byte alone. With two networks and a forced 40, the answer claims
    // 40 records, of which two are filled and the rest are zeros.
    bytes[1012] = wifi->faults.count.value_or(static_cast<uint8_t>(n));
    wifi->faults.count.reset();
}

void report(CoprocessorWifi* wifi, uint8_t state);

// Takes one request through a fixed order: check, count, unanswered fault, handler, answer, and
// after a successful Connect the report. The report must follow the answer, as it describes the
// association the answer grants.
void on_control(void* context, uint8_t, const uint8_t* data, size_t size) {
    auto* wifi = static_cast<CoprocessorWifi*>(context);
    // The size is tested first, so data[0] is not read from an empty message; the log line below
    // needs its own test for that.
    if(size != kRequestSize || data[0] > Disconnect) {
        ++wifi->stats.malformed;
        board_log("coprocessor: Wi-Fi request of %zu bytes (type %u) ignored", size, size > 0 ? data[0] : 0u);
        return;
    }
    const uint8_t type = data[0];
    ++wifi->stats.requests[type];
    if(wifi->faults.no_answer) {
        // Returning before the switch leaves the state as it was and keeps a forced status or
        // count for a later request.
        wifi->faults.no_answer = false;
        ++wifi->stats.unanswered;
        board_log("coprocessor: Wi-Fi request %u left unanswered (fault)", type);
        return;
    }
    auto bytes = response(type, Ok);
    // A status fault stands for a radio that failed the request: nothing changes here.
    const bool failing = wifi->faults.status.has_value() && *wifi->faults.status != Ok;
    switch(type) {
    case Init:
        // Init is accepted in every state and drops an existing association without a report.
        wifi->stats.state = CoprocessorWifiIdle;
        wifi->joined.reset();
        std::copy(wifi->mac.begin(), wifi->mac.end(), bytes.begin() + 4);
        break;
    case Scan:
        fill_scan(wifi, bytes);
        break;
    case Connect:
        if(!failing) {
            bytes[1] = connect_status(wifi, data);
            if(bytes[1] == Ok) {
                wifi->stats.state = CoprocessorWifiAssociated;
                board_log("coprocessor: Wi-Fi associated with \"%s\"", wifi->networks[*wifi->joined].ssid.c_str());
            }
        }
        break;
    case Disconnect:
        if(wifi->stats.state != CoprocessorWifiAssociated && wifi->stats.state != CoprocessorWifiLost) {
            bytes[1] = AlreadyDisconnected;
        } else if(!failing) {
            wifi->stats.state = CoprocessorWifiIdle;
            wifi->joined.reset();
            board_log("coprocessor: Wi-Fi disassociated");
        }
        break;
    default:
        break;
    }
    send_control(wifi, bytes, true);
    // A radio that has just associated reports the access point it joined; without it the
    // firmware shows no BSSID, channel or signal until the connection is lost once.
    if(type == Connect && !failing && bytes[1] == Ok) {
        report(wifi, Back);
    }
}

// Fills byte 4 with the state, 5 to 10 with the BSSID, 12 to 15 with the rssi and 16 to 17 with
// the channel, both numbers in host byte order. With no network joined, those fields stay zero.
void report(CoprocessorWifi* wifi, uint8_t state) {
    auto bytes = response(BackendInfo, Ok);
    bytes[4] = state;
    const Network* network = wifi->joined ? &wifi->networks[*wifi->joined] : nullptr;
    if(network != nullptr) {
        std::copy(network->bssid.begin(), network->bssid.end(), bytes.begin() + 5);
        std::memcpy(bytes.data() + 12, &network->rssi, 4);
        std::memcpy(bytes.data() + 16, &network->channel, 2);
    }
    send_control(wifi, bytes, false);
}

// --- The data channel ----------------------------------------------------------------------------

void to_firmware(CoprocessorWifi* wifi, const uint8_t* frame, size_t size) {
    // A frame that coprocessor_send refuses is counted and not kept for another try.
    if(coprocessor_send(wifi->coprocessor, kDataChannel, frame, size)) {
        ++wifi->stats.frames_to_firmware;
    } else {
        ++wifi->stats.dropped;
    }
}

void on_data(void* context, uint8_t, const uint8_t* data, size_t size) {
    auto* wifi = static_cast<CoprocessorWifi*>(context);
    ++wifi->stats.frames_from_firmware;
    if(wifi->stats.state != CoprocessorWifiAssociated) {
        ++wifi->stats.dropped;
        return;
    }
    if(wifi->tap >= 0) {
        // A TAP takes one whole frame per write, so a failed or short write counts as a lost
        // frame.
        if(write(wifi->tap, data, size) != static_cast<ssize_t>(size)) {
            ++wifi->stats.dropped;
        }
        return;
    }
    // joined is set whenever the state is associated: connect_status fills it first, and the list
    // cannot be cleared or set anew meanwhile.
    const Network& network = wifi->networks[*wifi->joined];
    if(const auto answer = coprocessor_wifi::answer_dhcp({data, size}, network.bssid)) {
        ++wifi->stats.dhcp_answers;
        to_firmware(wifi, answer->data(), answer->size());
    } else {
        ++wifi->stats.dropped;
    }
}

// One more frame must still leave fewer than kHeldFrames waiting.
bool credit_short(const CoprocessorWifi* wifi) {
    // With 6 frames pending, 6144 + 1024 = 7168 is below 8192 and one more may be read; with 7 the
    // sum reaches 8192 and reading stops.
    return board_serial_pending(wifi->serial, kLink) + kFrameWire >= kHeldFrames * kFrameWire;
}

// Offers the TAP's descriptor only while there is credit. Held frames then wait in the TAP's own
// queue in the kernel, which drops the excess, instead of growing the serial queue.
int lab_fd(void* context) {
    auto* wifi = static_cast<CoprocessorWifi*>(context);
    if(wifi->tap < 0) {
        return -1;
    }
    if(credit_short(wifi)) {
        ++wifi->stats.lan_reads_held;
        return -1;
    }
    return wifi->tap;
}

void read_lan(CoprocessorWifi* wifi) {
    // Larger than kFrameMax on purpose: an over-long frame shows its real size and is dropped,
    // where a 1019-byte buffer would let it through cut short.
    std::array<uint8_t, 2048> frame;
    // Credit is asked for again before every read, because the frame just sent may have used the
    // last of it.
    for(int i = 0; i < kReadsPerTurn && !credit_short(wifi); ++i) {
        const ssize_t got = read(wifi->tap, frame.data(), frame.size());
        // The descriptor is non-blocking, so an empty TAP gives -1 here and ends the turn.
        if(got <= 0) {
            return;
        }
        const auto size = static_cast<size_t>(got);
        // Frames that come without an association are still read and dropped; left in the TAP,
        // they would reach the firmware as stale traffic after the next Connect.
        if(wifi->stats.state != CoprocessorWifiAssociated || size > kFrameMax) {
            ++wifi->stats.dropped;
            continue;
        }
        to_firmware(wifi, frame.data(), size);
    }
}

void on_poll(void* context, BoardModel*) {
    auto* wifi = static_cast<CoprocessorWifi*>(context);
    if(wifi->tap >= 0) {
        read_lan(wifi);
    }
}

// Nothing to do: the firmware's messages arrive through the two channel receivers.
void on_envelope(void*, BoardModel*, const BoardWireEnvelope*) {
}

// The counters and an open TAP outlast the reset as well; only the state, the association and the
// armed faults go.
void on_reset(void* context) {
    auto* wifi = static_cast<CoprocessorWifi*>(context);
    wifi->stats.state = CoprocessorWifiOff;
    wifi->joined.reset();
    wifi->faults = Faults{};
}

// --- Control commands ----------------------------------------------------------------------------

std::optional<Network> network_from(const cJSON* item, std::string* error) {
    // Builds a new entry from defaults, so a field left out of a replacement returns to its
    // default rather than keeping the old value. On a bad value it sets the error text and returns
    // nothing.
    Network network;
    const char* ssid = board_control_get_string(item, "ssid");
    if(ssid == nullptr || ssid[0] == '\0' || std::strlen(ssid) >= kSsidSize) {
        *error = "ssid= must be 1 to 33 characters";
        return std::nullopt;
    }
    network.ssid = ssid;
    if(const char* passphrase = board_control_get_string(item, "passphrase")) {
        if(std::strlen(passphrase) >= kPassphraseSize) {
            *error = "passphrase= must be at most 63 characters";
            return std::nullopt;
        }
        network.passphrase = passphrase;
    }
    if(const char* security = board_control_get_string(item, "security")) {
        const auto found = std::find_if(kSecurityNames.begin(), kSecurityNames.end(),
                                        [&](const char* name) { return std::strcmp(name, security) == 0; });
        if(found == kSecurityNames.end()) {
            *error = "security= must be open, wpa, wpa2, wep, wpa_wpa2_mixed, wpa3, wpa3_transition or unsupported";
            return std::nullopt;
        }
        network.security = static_cast<uint8_t>(found - kSecurityNames.begin());
    } else if(!network.passphrase.empty()) {
        // A passphrase without security= means wpa2; with neither, the network is open.
        network.security = 2;
    }
    long long value = 0;
    if(board_control_get_int(item, "rssi", &value)) {
        // Keeps the magnitude between 0 and 120, so it fits the scan record's byte.
        network.rssi = static_cast<int32_t>(std::clamp(value, -120LL, 0LL));
    }
    if(board_control_get_int(item, "channel", &value)) {
        network.channel = static_cast<uint16_t>(std::clamp(value, 1LL, 196LL));
    }
    if(const char* bssid = board_control_get_string(item, "bssid")) {
        const auto mac = parse_mac(bssid);
        if(!mac) {
            *error = "bssid= must be six hexadecimal pairs joined by colons";
            return std::nullopt;
        }
        network.bssid = *mac;
    } else {
        coprocessor::random_bytes(network.bssid);
        // Clears the multicast bit and sets the locally administered one, so random bytes form a
        // valid station address: 0xA7 becomes 0xA4, then 0xA6.
        network.bssid[0] = static_cast<uint8_t>((network.bssid[0] & 0xFC) | 0x02);
    }
    return network;
}

void add_networks(const CoprocessorWifi* wifi, cJSON* reply) {
    cJSON* list = cJSON_AddArrayToObject(reply, "networks");
    for(const Network& network : wifi->networks) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "ssid", network.ssid.c_str());
        cJSON_AddStringToObject(item, "security", kSecurityNames[network.security]);
        cJSON_AddNumberToObject(item, "rssi", network.rssi);
        cJSON_AddNumberToObject(item, "channel", network.channel);
        cJSON_AddStringToObject(item, "bssid", mac_text(network.bssid).c_str());
        // The list takes ownership of the item, which is then freed with the reply.
        cJSON_AddItemToArray(list, item);
    }
}

// An array sets the whole list, an ssid adds or replaces one entry, and clear empties it, tried in
// that order. With none of them the command just lists the networks.
bool command_networks(const cJSON* request, cJSON* reply, void* context) {
    auto* wifi = static_cast<CoprocessorWifi*>(context);
    const cJSON* many = cJSON_GetObjectItemCaseSensitive(request, "networks");
    std::string error;
    if(cJSON_IsArray(many)) {
        std::vector<Network> networks;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, many) {
            auto network = network_from(item, &error);
            if(!network) {
                // Entries are gathered in a local list, so a bad one leaves the radio's list
                // untouched. The size so far is also the index of the failing entry.
                return board_control_fail(reply, "networks[%zu]: %s", networks.size(), error.c_str());
            }
            networks.push_back(*network);
        }
        // joined would point at another entry, or past the end, if the list were swapped now.
        if(wifi->joined) {
            return board_control_fail(reply, "the radio is associated: disconnect first");
        }
        wifi->networks = std::move(networks);
    } else if(cJSON_GetObjectItemCaseSensitive(request, "ssid") != nullptr) {
        auto network = network_from(request, &error);
        if(!network) {
            return board_control_fail(reply, "%s", error.c_str());
        }
        auto same = std::find_if(wifi->networks.begin(), wifi->networks.end(),
                                 [&](const Network& n) { return n.ssid == network->ssid; });
        // Replacing in place or appending keeps the existing indexes, so this is allowed while
        // associated; later reports then carry the new values.
        if(same != wifi->networks.end()) {
            *same = *network;
        } else {
            wifi->networks.push_back(*network);
        }
    } else if(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(request, "clear"))) {
        if(wifi->joined) {
            return board_control_fail(reply, "the radio is associated: disconnect first");
        }
        wifi->networks.clear();
    }
    add_networks(wifi, reply);
    return true;
}

// Moves the association by hand: lost needs associated, back and abandoned need lost. A known
// event in another state is refused with the current state's name, and nothing is sent.
bool command_event(const cJSON* request, cJSON* reply, void* context) {
    auto* wifi = static_cast<CoprocessorWifi*>(context);
    const char* event = board_control_get_string(request, "event");
    const std::string name = event != nullptr ? event : "";
    CoprocessorWifiState& state = wifi->stats.state;
    if(name == "lost" && state == CoprocessorWifiAssociated) {
        state = CoprocessorWifiLost;
        report(wifi, Lost);
    } else if(name == "back" && state == CoprocessorWifiLost) {
        state = CoprocessorWifiAssociated;
        report(wifi, Back);
    } else if(name == "abandoned" && state == CoprocessorWifiLost) {
        // Sent before joined is cleared, so the report can still name the network that was given
        // up.
        report(wifi, Abandoned);
        state = CoprocessorWifiIdle;
        wifi->joined.reset();
    } else if(name == "lost" || name == "back" || name == "abandoned") {
        return board_control_fail(reply, "%s: the radio is %s", name.c_str(), kStateNames[state]);
    } else {
        return board_control_fail(reply, "event= must be lost, back or abandoned");
    }
    cJSON_AddStringToObject(reply, "state", kStateNames[state]);
    return true;
}

bool command_status(const cJSON*, cJSON* reply, void* context) {
    const auto* wifi = static_cast<CoprocessorWifi*>(context);
    const CoprocessorWifiStats& s = wifi->stats;
    cJSON_AddStringToObject(reply, "state", kStateNames[s.state]);
    cJSON_AddStringToObject(reply, "mac", mac_text(wifi->mac).c_str());
    cJSON_AddStringToObject(reply, "ssid", wifi->joined ? wifi->networks[*wifi->joined].ssid.c_str() : "");
    cJSON_AddStringToObject(reply, "mode", wifi->tap >= 0 ? "lab" : "flat");
    cJSON* requests = cJSON_AddObjectToObject(reply, "requests");
    cJSON_AddNumberToObject(requests, "init", s.requests[Init]);
    cJSON_AddNumberToObject(requests, "scan", s.requests[Scan]);
    cJSON_AddNumberToObject(requests, "connect", s.requests[Connect]);
    cJSON_AddNumberToObject(requests, "disconnect", s.requests[Disconnect]);
    cJSON_AddNumberToObject(reply, "responses", s.responses);
    cJSON_AddNumberToObject(reply, "unanswered", s.unanswered);
    cJSON_AddNumberToObject(reply, "malformed", s.malformed);
    cJSON_AddNumberToObject(reply, "reports", s.reports);
    cJSON_AddNumberToObject(reply, "frames_from_firmware", s.frames_from_firmware);
    cJSON_AddNumberToObject(reply, "frames_to_firmware", s.frames_to_firmware);
    cJSON_AddNumberToObject(reply, "dropped", s.dropped);
    cJSON_AddNumberToObject(reply, "dhcp_answers", s.dhcp_answers);
    cJSON_AddNumberToObject(reply, "lan_reads_held", s.lan_reads_held);
    // Whole frames only: 2500 pending bytes show as 2.
    cJSON_AddNumberToObject(reply, "frames_waiting_credit",
                            static_cast<double>(board_serial_pending(wifi->serial, kLink) / kFrameWire));
    return true;
}

bool command_fault(const cJSON* request, cJSON* reply, void* context) {
    auto* wifi = static_cast<CoprocessorWifi*>(context);
    const char* fault = board_control_get_string(request, "fault");
    const std::string word = fault != nullptr ? fault : "";
    long long value = 0;
    bool any = false;
    // Handled first, so one command can clear the old faults and arm new ones.
    if(word == "clear" || cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(request, "clear"))) {
        wifi->faults = Faults{};
        any = true;
    }
    if(const char* answer = board_control_get_string(request, "answer")) {
        if(std::strcmp(answer, "none") != 0) {
            return board_control_fail(reply, "answer= must be none");
        }
        wifi->faults.no_answer = true;
        any = true;
    }
    if(board_control_get_int(request, "status", &value)) {
        if(value < 0 || value > 255) {
            return board_control_fail(reply, "status= must be 0 to 255");
        }
        wifi->faults.status = static_cast<uint8_t>(value);
        any = true;
    }
    if(board_control_get_int(request, "count", &value)) {
        if(value < 0 || value > 255) {
            return board_control_fail(reply, "count= must be 0 to 255");
        }
        wifi->faults.count = static_cast<uint8_t>(value);
        any = true;
    }
    if(word == "ssid34" || cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(request, "ssid34"))) {
        wifi->faults.ssid34 = true;
        any = true;
    }
    if(const char* frame = board_control_get_string(request, "frame")) {
        if(std::strcmp(frame, "short") != 0) {
            return board_control_fail(reply, "frame= must be short");
        }
        std::array<uint8_t, kShortFrame> bytes{};
        bytes.fill(0xFF);
        // Sent at once rather than armed, and without a look at the association, so it reaches the
        // channel in every state.
        to_firmware(wifi, bytes.data(), bytes.size());
        any = true;
    }
    if(!any) {
        return board_control_fail(reply, "name a fault: answer=none, status=N, count=N, ssid34, frame=short or clear");
    }
    cJSON_AddBoolToObject(reply, "no_answer", wifi->faults.no_answer);
    return true;
}

} // namespace

extern "C" {

// Builds the service in state off and flat mode, then hooks it up. The same pointer is the context
// of both receivers, the listener and the model device, so it must live for as long as they can
// call it.
CoprocessorWifi* coprocessor_wifi_alloc(Coprocessor* coprocessor, BoardModel* model, BoardSerial* serial,
                                        const char* mac) {
    auto* wifi = new CoprocessorWifi();
    wifi->coprocessor = coprocessor;
    wifi->serial = serial;
    if(const auto parsed = parse_mac(mac)) {
        wifi->mac = *parsed;
    } else {
        coprocessor::random_bytes(wifi->mac);
        wifi->mac[0] = static_cast<uint8_t>((wifi->mac[0] & 0xFC) | 0x02);
    }
    coprocessor_set_receiver(coprocessor, kControlChannel, on_control, wifi);
    coprocessor_set_receiver(coprocessor, kDataChannel, on_data, wifi);
    const CoprocessorListener listener{wifi, on_reset, nullptr};
    coprocessor_add_listener(coprocessor, &listener);
    const BoardModelDevice device{"coprocessor_wifi", wifi, on_envelope, nullptr, nullptr, lab_fd, nullptr, on_poll};
    board_model_add_device(model, &device, nullptr, 0);
    return wifi;
}

void coprocessor_wifi_free(CoprocessorWifi* wifi) {
    if(wifi != nullptr && wifi->tap >= 0) {
        close(wifi->tap);
    }
    delete wifi;
}

bool coprocessor_wifi_add_commands(CoprocessorWifi* wifi, BoardControl* control) {
    const BoardControlCommand commands[] = {
        {"wifi_networks",
         "[ssid=S passphrase=P security=open|wpa2|... rssi=DBM channel=N bssid=MAC] [clear=true] (--json: networks=[...])",
         "the access points the radio hears (passphrases are never shown); one is added or replaced, or the list set",
         command_networks, wifi},
        {"wifi_event", "event=lost|back|abandoned", "the radio reports its association lost, back, or given up",
         command_event, wifi},
        {"wifi_status", "", "the radio: state, MAC, requests, answers, frames and drops", command_status, wifi},
        {"wifi_fault", "answer=none | status=N | count=N | fault=ssid34 | frame=short | fault=clear",
         "the next answer missing or with status N, the next scan's count N or a 34-byte ssid; a 10-byte frame now",
         command_fault, wifi},
    };
    bool ok = true;
    for(const BoardControlCommand& command : commands) {
        // The call stands before "&& ok" so that the remaining commands are still added after one
        // fails.
        ok = board_control_add_command(control, &command) && ok;
    }
    return ok;
}

// On success the service switches from flat to lab mode; on failure tap keeps its value and the
// mode does not change.
bool coprocessor_wifi_open_lab(CoprocessorWifi* wifi, const char* prefix) {
    const std::string path = std::string("/var/run/netns/") + prefix + "-lan";
    int tap = -1;
    int error = 0;
    // setns changes the calling thread only: a thread of its own opens the device in the access
    // point's namespace, and the descriptor stays there when it is done.
    std::thread opener([&] {
        const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if(ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
            // errno belongs to the thread and close may change it, so it is copied out first for
            // the caller's log line.
            error = errno;
            if(ns >= 0) {
                close(ns);
            }
            return;
        }
        // The thread stays in the namespace without this descriptor.
        close(ns);
        tap = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "ap0");
        // IFF_NO_PI leaves out the packet information header, so reads and writes carry bare
        // Ethernet frames, as on_data and read_lan expect.
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
        if(tap < 0 || ioctl(tap, TUNSETIFF, &ifr) != 0) {
            error = errno;
            if(tap >= 0) {
                close(tap);
            }
            tap = -1;
        }
    });
    // The thread writes tap and error by reference, so they may be read only after the join.
    opener.join();
    if(tap < 0) {
        board_log("coprocessor: Wi-Fi access point ap0 in %s cannot be opened: %s", path.c_str(), std::strerror(error));
        return false;
    }
    wifi->tap = tap;
    board_log("coprocessor: Wi-Fi access point on ap0 in %s-lan", prefix);
    return true;
}

CoprocessorWifiStats coprocessor_wifi_get_stats(const CoprocessorWifi* wifi) {
    return wifi->stats;
}

} // extern "C"
