/*
 * Plays the co-processor's Matter side on one link channel, in frames of a single fixed size.
 * Incoming frames are checked for size, then for type, then for whether the stack is running; only
 * an Initialization with an acceptable declaration starts it, and a co-processor reset stops it.
 * Control commands act as the remote controller and go through the same public functions as other
 * callers. Two records are shared by all of this: what is kept in a JSON file across runs, and the
 * live statistics, which repeat some of the kept values and have to be changed along with them.
 */
#include "coprocessor_matter.h"

#include "coprocessor_folder.h"
#include "coprocessor_matter_codes.h"

#include "board_log.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace {

constexpr uint8_t kChannel = 8;
constexpr size_t kFrameSize = 538;
using Frame = std::array<uint8_t, kFrameSize>;

// Frame types and the offsets of their fields.
constexpr uint8_t kInitialization = 0;
constexpr uint8_t kBackendReady = 1;
constexpr uint8_t kSwitchState = 2;
constexpr uint8_t kSwitchStartupMode = 3;
constexpr uint8_t kReset = 4;
constexpr uint8_t kCommission = 5;
constexpr uint8_t kPairingCodes = 6;
constexpr uint8_t kCommissionStatus = 7;
constexpr uint8_t kFabricCountUpdate = 8;
// Byte 0 holds the type and this offset the one-byte value. Byte 1 is not read on receipt and goes
// out as zero.
constexpr size_t kBody = 2;
constexpr size_t kHardwareVersionText = 3;
constexpr size_t kHardwareVersionTextSize = 20;
constexpr size_t kDeclaration = 24;
constexpr size_t kDeclarationMax = 512;
// Two bytes, low byte first, right behind the declaration area: 24 + 512 = 536, and 536 + 2 gives
// the frame size of 538.
constexpr size_t kDeclarationLength = 536;
constexpr size_t kQrCode = 2;
constexpr size_t kQrCodeSize = 256;
constexpr size_t kManualCode = 258;

constexpr uint8_t kStatusStarted = 1;
constexpr uint8_t kStatusComplete = 2;
constexpr uint8_t kStatusFailed = 3;
constexpr uint8_t kModeOff = 0, kModeOn = 1, kModeToggle = 2, kModeLast = 3;
// Indexed by the kMode values, so the order must match them. The names are also what the file
// stores, so renaming one makes existing files unreadable to parse().
constexpr std::array<const char*, 4> kModeNames = {"off", "on", "toggle", "last"};
// Indexed by the commissioning status; 0, the value before any controller has begun, has no
// kStatus constant of its own.
constexpr std::array<const char*, 4> kStatusNames = {"never_started", "started", "complete", "failed"};

// The test vendor and a product of it: what a device under development announces.
constexpr uint16_t kVendorId = 0xFFF1;
constexpr uint16_t kProductId = 0x8001;
constexpr const char* kFile = "matter.json";

// What the chip keeps in flash.
struct Kept {
    uint32_t fabrics = 0;
    uint8_t startup_mode = kModeOff;
    uint8_t last_state = COPROCESSOR_MATTER_OFF;
    uint32_t passcode = 0;
    uint16_t discriminator = 0;
};

// The size of the DER element at the start of `bytes` (tag, definite length, contents), or
// nothing when its header is not DER's.
std::optional<size_t> der_element_size(std::span<const uint8_t> bytes) {
    size_t at = 1;
    if (bytes.empty()) {
        return std::nullopt;
    }
    // Five set low bits mean the tag number continues in further bytes; each of them but the last
    // has bit 7 set.
    if ((bytes[0] & 0x1F) == 0x1F) {
        while (at < bytes.size() && (bytes[at] & 0x80) != 0) {
            ++at;
        }
        ++at;
    }
    // Also catches a tag that runs to the end of the bytes, so the length byte read next is inside
    // the span.
    if (at >= bytes.size()) {
        return std::nullopt;
    }
    const uint8_t first = bytes[at++];
    size_t length = first;
    if (first & 0x80) {
        const size_t count = first & 0x7F;
        // 0x80 (an indefinite length) is BER, not DER; two bytes of length cover 512.
        if (count == 0 || count > 2 || at + count > bytes.size()) {
            return std::nullopt;
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = (length << 8) | bytes[at++];
        }
    }
    // The size includes the header: 30 82 01 F4 gives 4 + 500 = 504. It is not compared with the
    // bytes at hand, so the caller has to do that.
    return at + length;
}

std::string hex(std::span<const uint8_t> bytes) {
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

} // namespace

// `kept` is the image of the file and `stats` the live view. Fabric count, startup mode and switch
// state are in both, so a change must reach both. The two codes are worked out once, at
// allocation, from the kept passcode and discriminator, and must be rebuilt if those ever change.
struct CoprocessorMatter {
    Coprocessor* coprocessor = nullptr;
    std::string path; // empty: in memory only
    Kept kept;
    CoprocessorMatterStats stats{};
    std::string qr_code;
    std::string manual_code;
};

namespace {

// ---- Flash ------------------------------------------------------------------------------------

void store(const CoprocessorMatter* matter) {
    // Without a path the state lives only as long as the object.
    if (matter->path.empty()) {
        return;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "fabrics", matter->kept.fabrics);
    // The mode is used as an index, so it must be 0 to 3. Both parse() and the frame handler check
    // that before it gets into `kept`.
    cJSON_AddStringToObject(root, "startup_mode", kModeNames[matter->kept.startup_mode]);
    cJSON_AddStringToObject(root, "last_state", matter->kept.last_state == COPROCESSOR_MATTER_ON ? "on" : "off");
    cJSON_AddNumberToObject(root, "passcode", matter->kept.passcode);
    cJSON_AddNumberToObject(root, "discriminator", matter->kept.discriminator);
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    const std::string content = std::string(text) + "\n";
    cJSON_free(text);
    // The whole file is written anew at each change. Mode 0600 gives access to its owner only, as
    // it contains the passcode.
    coprocessor::replace_file(matter->path, {reinterpret_cast<const uint8_t*>(content.data()), content.size()}, 0600);
}

std::optional<uint32_t> number_in(const cJSON* root, const char* name, uint32_t max) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, name);
    if (!cJSON_IsNumber(item) || item->valuedouble < 0 || item->valuedouble > max
        || item->valuedouble != static_cast<double>(static_cast<uint32_t>(item->valuedouble))) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(item->valuedouble);
}

// Gives the index of the value in `names`, which for the startup mode is the mode itself. A
// missing key or a value that is not a string gives a null `value` and so nothing.
std::optional<uint8_t> name_in(const cJSON* root, const char* key, std::span<const char* const> names) {
    const char* value = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root, key));
    for (size_t i = 0; value != nullptr && i < names.size(); ++i) {
        if (std::strcmp(value, names[i]) == 0) {
            return static_cast<uint8_t>(i);
        }
    }
    return std::nullopt;
}

// All or nothing: one missing or out-of-range field rejects the whole file. Text that is not JSON
// needs no check of its own, since cJSON lookups on a null root find nothing and every field comes
// back empty.
std::optional<Kept> parse(const std::vector<uint8_t>& bytes) {
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    static constexpr std::array<const char*, 2> kStates = {"off", "on"};
    const auto fabrics = number_in(root, "fabrics", UINT32_MAX);
    const auto mode = name_in(root, "startup_mode", kModeNames);
    const auto last = name_in(root, "last_state", kStates);
    const auto passcode = number_in(root, "passcode", 99999998);
    const auto discriminator = number_in(root, "discriminator", 0xFFF);
    // The tree can go before the checks because the fields were already copied out as numbers and
    // indexes.
    cJSON_Delete(root);
    if (!fabrics || !mode || !last || !passcode || !discriminator || !coprocessor::matter_passcode_valid(*passcode)) {
        return std::nullopt;
    }
    Kept kept;
    kept.fabrics = *fabrics;
    kept.startup_mode = *mode;
    // Index 1 of kStates is "on". It is mapped to the constant here, so the file does not depend
    // on the constants' values.
    kept.last_state = *last == 1 ? COPROCESSOR_MATTER_ON : COPROCESSOR_MATTER_OFF;
    kept.passcode = *passcode;
    kept.discriminator = static_cast<uint16_t>(*discriminator);
    return kept;
}

// Makes the state of a new chip: no fabrics, switch off, startup mode off, and a random identity.
Kept fresh() {
    Kept kept;
    std::array<uint8_t, 6> random{};
    do {
        coprocessor::random_bytes(random);
        // Four random bytes are reduced to at most eight digits: 4294967295 becomes 94967295. The
        // top byte is widened first, because shifting it by 24 as an int could run into the sign
        // bit. Values the validity check refuses are drawn again.
        kept.passcode = (random[0] | random[1] << 8 | random[2] << 16 | uint32_t{random[3]} << 24) % 100000000;
    } while (!coprocessor::matter_passcode_valid(kept.passcode));
    // Twelve bits, 0 to 4095, the same range parse() accepts.
    kept.discriminator = static_cast<uint16_t>((random[4] | random[5] << 8) & 0xFFF);
    return kept;
}

// A file that parses is taken as it is, so the pairing codes stay the same from run to run. A file
// that cannot be read is replaced silently and one that does not parse with a log line; either way
// new codes result and are stored at once.
void load(CoprocessorMatter* matter) {
    if (!matter->path.empty()) {
        if (const auto bytes = coprocessor::read_file(matter->path)) {
            if (const auto kept = parse(*bytes)) {
                matter->kept = *kept;
                return;
            }
            board_log("coprocessor: %s is not what this model keeps; made afresh", matter->path.c_str());
        }
    }
    matter->kept = fresh();
    store(matter);
}

// ---- Frames -----------------------------------------------------------------------------------

void send(CoprocessorMatter* matter, uint8_t type, uint8_t value = 0) {
    // Each message has the full frame size, however little it carries; the rest stays zero.
    Frame frame{};
    frame[0] = type;
    frame[kBody] = value;
    // A frame that could not be sent is counted and not tried again. State changed before the call
    // stays changed.
    if (!coprocessor_send(matter->coprocessor, kChannel, frame.data(), frame.size())) {
        ++matter->stats.unanswered;
    }
}

void send_pairing_codes(CoprocessorMatter* matter) {
    Frame frame{};
    frame[0] = kPairingCodes;
    // Copies at most 255 bytes, so that at least one zero of the cleared frame ends the text. The
    // manual code below is copied whole and therefore has to fit the 280 bytes from offset 258 to
    // the end.
    std::memcpy(frame.data() + kQrCode, matter->qr_code.data(), std::min(matter->qr_code.size(), kQrCodeSize - 1));
    std::memcpy(frame.data() + kManualCode, matter->manual_code.data(), matter->manual_code.size());
    if (!coprocessor_send(matter->coprocessor, kChannel, frame.data(), frame.size())) {
        ++matter->stats.unanswered;
    }
}

void send_fabric_count(CoprocessorMatter* matter) {
    // The frame has one byte for the count. 300 fabrics are reported as 255, where a plain cast
    // would give 44.
    send(matter, kFabricCountUpdate, static_cast<uint8_t>(std::min<uint32_t>(matter->kept.fabrics, 255)));
}

// Sets the live and the kept state together, and writes the file only on a real change. It sends
// nothing: callers that want the firmware told do so themselves, and on_reset() does not.
void set_switch(CoprocessorMatter* matter, uint8_t state) {
    matter->stats.switch_state = state;
    if (matter->kept.last_state != state) {
        matter->kept.last_state = state;
        store(matter);
    }
}

// For frames of the right size whose type or value is not accepted now. Wrong sizes count as
// malformed, and bad declarations as refused.
void ignore(CoprocessorMatter* matter, const char* why, unsigned value) {
    ++matter->stats.ignored;
    board_log("coprocessor: Matter frame ignored: %s %u", why, value);
}

void initialization(CoprocessorMatter* matter, const Frame& frame) {
    CoprocessorMatterStats& stats = matter->stats;
    const size_t length = frame[kDeclarationLength] | frame[kDeclarationLength + 1] << 8;
    // The cut to 512 keeps the span inside the frame whatever the length field says; a length of
    // 60000 is then refused by the next test.
    const auto declaration = std::span(frame).subspan(kDeclaration, std::min(length, kDeclarationMax));
    // The DER element must fill the stated length exactly: a declaration starting 30 82 01 F4
    // needs a length field of 504. An unreadable header gives an empty optional, which never
    // equals a number. A refusal changes nothing but the count, so a stack already running keeps
    // running.
    if (length == 0 || length > kDeclarationMax || der_element_size(declaration) != length) {
        ++stats.refused;
        board_log("coprocessor: Matter Initialization with a declaration of %zu bytes refused", length);
        return;
    }
    stats.hardware_version = frame[kBody];
    const auto* text = reinterpret_cast<const char*>(frame.data() + kHardwareVersionText);
    // The text may fill all 20 bytes without a terminating zero, so the length is bounded here.
    const std::string version(text, strnlen(text, kHardwareVersionTextSize));
    std::snprintf(stats.hardware_version_text, sizeof stats.hardware_version_text, "%s", version.c_str());
    std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(declaration.data(), declaration.size(), digest.data());
    std::snprintf(stats.declaration_sha256, sizeof stats.declaration_sha256, "%s", hex(digest).c_str());
    stats.declaration_size = static_cast<uint16_t>(length);
    // Tested after the version and declaration are recorded but before `ready` is set: the status
    // shows what arrived, yet a stopped stack stays stopped.
    if (stats.fault_no_backend_ready) {
        board_log("coprocessor: Matter Initialization taken, BackendReady held back");
        return;
    }
    stats.ready = true;
    board_log("coprocessor: Matter stack started (hardware version %u \"%s\", declaration of %zu bytes)",
              stats.hardware_version, stats.hardware_version_text, length);
    // BackendReady goes first, ahead of the state that follows from it.
    send(matter, kBackendReady);
    // A firmware that started again learns where things stand.
    send(matter, kSwitchState, stats.switch_state);
    send_fabric_count(matter);
}

void frame_received(CoprocessorMatter* matter, const Frame& frame) {
    CoprocessorMatterStats& stats = matter->stats;
    const uint8_t type = frame[0];
    const uint8_t value = frame[kBody];
    if (type == kInitialization) {
        initialization(matter, frame);
        return;
    }
    // Leaves types 2 to 5 for the switch below. Type 1 and those from 6 up are refused from the
    // firmware; 1, 6, 7 and 8 are sent by this side. The switch state goes both ways.
    if (type > kFabricCountUpdate || type == kBackendReady || type >= kPairingCodes) {
        ignore(matter, "type", type);
        return;
    }
    // Until an Initialization has been accepted, and again after each co-processor reset, all
    // other types are dropped without a reply.
    if (!stats.ready) {
        ignore(matter, "the stack is stopped; type", type);
        return;
    }
    switch (type) {
    case kSwitchState:
        if (value != COPROCESSOR_MATTER_OFF && value != COPROCESSOR_MATTER_ON) {
            ignore(matter, "switch state", value);
            return;
        }
        set_switch(matter, value);
        // The state goes back to the firmware even when it was already set, so each accepted
        // request gets an answer.
        send(matter, kSwitchState, value);
        return;
    case kSwitchStartupMode:
        if (value > kModeLast) {
            ignore(matter, "startup mode", value);
            return;
        }
        // Takes effect at the next co-processor reset; the switch stays as it is now, and nothing
        // is sent back.
        matter->kept.startup_mode = value;
        stats.startup_mode = value;
        store(matter);
        return;
    case kReset:
        // Clears the fabrics and closes the commissioning window. Switch state, startup mode,
        // passcode and discriminator stay, so the pairing codes are the same afterwards.
        matter->kept.fabrics = 0;
        stats.fabrics = 0;
        stats.window_open = false;
        store(matter);
        board_log("coprocessor: Matter factory reset");
        send_fabric_count(matter);
        return;
    case kCommission:
        // Returns before the window is opened, so holding back the codes also leaves a closed
        // window closed and the commission commands fail.
        if (stats.fault_no_pairing_codes) {
            board_log("coprocessor: Matter Commission taken, pairing codes held back");
            return;
        }
        // Started comes only when a controller begins (the control command): a screen that shows
        // the codes moves on at Started, so sent with the codes it would hide them at once.
        stats.window_open = true;
        // Repeating the request sends the same codes again. The window stays open until a result,
        // a factory reset or a co-processor reset closes it.
        send_pairing_codes(matter);
        return;
    default:
        return;
    }
}

void on_frame(void* context, uint8_t, const uint8_t* data, size_t size) {
    auto* matter = static_cast<CoprocessorMatter*>(context);
    // The handlers read fixed offsets up to byte 537 with no size checks of their own, so only
    // frames of exactly this size get through.
    if (size != kFrameSize) {
        ++matter->stats.malformed;
        board_log("coprocessor: Matter frame of %zu bytes ignored", size);
        return;
    }
    // Counts every frame of the right size, including those refused or ignored later.
    ++matter->stats.frames;
    Frame frame{};
    std::copy_n(data, size, frame.begin());
    frame_received(matter, frame);
}

// A start of the co-processor: the stack waits for the firmware, the switch takes its startup
// state.
void on_reset(void* context) {
    auto* matter = static_cast<CoprocessorMatter*>(context);
    CoprocessorMatterStats& stats = matter->stats;
    // Only the run state is cleared. Counters, fault flags and the last commissioning status carry
    // over.
    stats.ready = false;
    stats.window_open = false;
    const uint8_t last = matter->kept.last_state;
    const uint8_t other = last == COPROCESSOR_MATTER_ON ? COPROCESSOR_MATTER_OFF : COPROCESSOR_MATTER_ON;
    switch (matter->kept.startup_mode) {
    case kModeOff:
        set_switch(matter, COPROCESSOR_MATTER_OFF);
        break;
    case kModeOn:
        set_switch(matter, COPROCESSOR_MATTER_ON);
        break;
    case kModeToggle:
        // The result is stored as the new last state, so resets alternate: off, on, off.
        set_switch(matter, other);
        break;
    default:
        // Mode 3, "last". The firmware hears of the state after its next Initialization, as the
        // stack is stopped now.
        set_switch(matter, last);
        break;
    }
}

// ---- Control ----------------------------------------------------------------------------------

void add_state(const CoprocessorMatter* matter, cJSON* reply) {
    // Works from the copy, because the two code strings are filled in there and not in
    // matter->stats.
    const CoprocessorMatterStats stats = coprocessor_matter_get_stats(matter);
    cJSON_AddBoolToObject(reply, "ready", stats.ready);
    cJSON_AddStringToObject(reply, "switch", stats.switch_state == COPROCESSOR_MATTER_ON ? "on" : "off");
    cJSON_AddStringToObject(reply, "startup_mode", kModeNames[stats.startup_mode]);
    cJSON_AddNumberToObject(reply, "fabrics", stats.fabrics);
    cJSON_AddStringToObject(reply, "commissioning", kStatusNames[stats.commissioning]);
    cJSON_AddBoolToObject(reply, "window_open", stats.window_open);
    cJSON_AddNumberToObject(reply, "hardware_version", stats.hardware_version);
    cJSON_AddStringToObject(reply, "hardware_version_text", stats.hardware_version_text);
    cJSON_AddNumberToObject(reply, "declaration_size", stats.declaration_size);
    cJSON_AddStringToObject(reply, "declaration_sha256", stats.declaration_sha256);
    cJSON_AddStringToObject(reply, "qr_code", stats.qr_code);
    cJSON_AddStringToObject(reply, "manual_code", stats.manual_code);
    cJSON_AddNumberToObject(reply, "frames", stats.frames);
    cJSON_AddNumberToObject(reply, "malformed", stats.malformed);
    cJSON_AddNumberToObject(reply, "refused", stats.refused);
    cJSON_AddNumberToObject(reply, "ignored", stats.ignored);
    cJSON_AddNumberToObject(reply, "unanswered", stats.unanswered);
    cJSON* faults = cJSON_AddArrayToObject(reply, "faults");
    if (stats.fault_no_backend_ready) {
        cJSON_AddItemToArray(faults, cJSON_CreateString("no_backend_ready"));
    }
    if (stats.fault_no_pairing_codes) {
        cJSON_AddItemToArray(faults, cJSON_CreateString("no_pairing_codes"));
    }
}

bool command_status(const cJSON*, cJSON* reply, void* context) {
    add_state(static_cast<CoprocessorMatter*>(context), reply);
    return true;
}

bool command_commission(const cJSON* request, cJSON* reply, void* context) {
    auto* matter = static_cast<CoprocessorMatter*>(context);
    const char* result = board_control_get_string(request, "result");
    // "started" is handled apart because it leaves the window open, while the other two results
    // close it.
    if (result != nullptr && std::strcmp(result, "started") == 0) {
        if (!coprocessor_matter_commission_started(matter)) {
            return board_control_fail(reply, "no commissioning is open, or it has started already");
        }
        add_state(matter, reply);
        return true;
    }
    const bool complete = result != nullptr && std::strcmp(result, "complete") == 0;
    // With neither "started" nor "complete", only "failed" is left; any other text or none is an
    // error before anything changes.
    if (result == nullptr || (!complete && std::strcmp(result, "failed") != 0)) {
        return board_control_fail(reply, "result= must be started, complete or failed");
    }
    if (!coprocessor_matter_commission(matter, complete)) {
        return board_control_fail(reply, "no commissioning is open (the firmware opens it)");
    }
    add_state(matter, reply);
    return true;
}

bool command_toggle(const cJSON* request, cJSON* reply, void* context) {
    auto* matter = static_cast<CoprocessorMatter*>(context);
    // 0 stands for "the other way" and is kept when no state is given.
    uint8_t state = 0;
    if (const char* name = board_control_get_string(request, "state"); name != nullptr) {
        if (std::strcmp(name, "on") == 0) {
            state = COPROCESSOR_MATTER_ON;
        } else if (std::strcmp(name, "off") == 0) {
            state = COPROCESSOR_MATTER_OFF;
        } else {
            return board_control_fail(reply, "state= must be on or off");
        }
    } else if (cJSON_GetObjectItemCaseSensitive(request, "state") != nullptr) {
        // A state that is present but yields no string, such as a number, is refused; otherwise it
        // would pass for an absent one and flip the switch.
        return board_control_fail(reply, "state= must be on or off");
    }
    if (!coprocessor_matter_toggle(matter, state)) {
        return board_control_fail(reply, "the Matter stack is not running (the firmware starts it)");
    }
    add_state(matter, reply);
    return true;
}

bool command_fault(const cJSON* request, cJSON* reply, void* context) {
    auto* matter = static_cast<CoprocessorMatter*>(context);
    const char* fault = board_control_get_string(request, "fault");
    const CoprocessorMatterStats& stats = matter->stats;
    if (fault != nullptr && std::strcmp(fault, "no_backend_ready") == 0) {
        // Each fault is set with the other one passed on unchanged, so both can be active
        // together; "clear" drops both.
        coprocessor_matter_set_faults(matter, true, stats.fault_no_pairing_codes);
    } else if (fault != nullptr && std::strcmp(fault, "no_pairing_codes") == 0) {
        coprocessor_matter_set_faults(matter, stats.fault_no_backend_ready, true);
    } else if (fault != nullptr && std::strcmp(fault, "clear") == 0) {
        coprocessor_matter_set_faults(matter, false, false);
    } else {
        return board_control_fail(reply, "fault= must be no_backend_ready, no_pairing_codes or clear");
    }
    add_state(matter, reply);
    return true;
}

} // namespace

extern "C" {

CoprocessorMatter* coprocessor_matter_alloc(Coprocessor* coprocessor, const char* folder) {
    auto* matter = new CoprocessorMatter();
    matter->coprocessor = coprocessor;
    if (folder != nullptr && folder[0] != '\0') {
        matter->path = std::string(folder) + "/" + kFile;
    }
    // Must come first: the statistics and both codes below are derived from what it loads.
    load(matter);
    // The switch starts at its last state; the startup mode is applied only in on_reset().
    matter->stats.switch_state = matter->kept.last_state;
    matter->stats.startup_mode = matter->kept.startup_mode;
    matter->stats.fabrics = matter->kept.fabrics;
    matter->qr_code = coprocessor::matter_qr_payload(kVendorId, kProductId, coprocessor::kMatterDiscoveryBle,
                                                     matter->kept.discriminator, matter->kept.passcode);
    matter->manual_code = coprocessor::matter_manual_code(matter->kept.discriminator, matter->kept.passcode);
    // Registered once the object is filled in, because the callbacks get this pointer and use its
    // state.
    coprocessor_set_receiver(coprocessor, kChannel, on_frame, matter);
    const CoprocessorListener listener{matter, on_reset, nullptr};
    coprocessor_add_listener(coprocessor, &listener);
    return matter;
}

void coprocessor_matter_free(CoprocessorMatter* matter) {
    // Nothing is unregistered here, so neither the co-processor nor the control commands may use
    // the pointer afterwards.
    delete matter;
}

bool coprocessor_matter_add_commands(CoprocessorMatter* matter, BoardControl* control) {
    const BoardControlCommand commands[] = {
        {"matter_status", "", "the co-processor's Matter side: stack, switch, fabrics, pairing codes, counts",
         command_status, matter},
        {"matter_commission", "result=started|complete|failed",
         "a controller begins (started) or ends the open commissioning (complete adds a fabric)", command_commission,
         matter},
        {"matter_toggle", "[state=on|off]", "a controller switches the device (without state=: the other way)",
         command_toggle, matter},
        {"matter_fault", "fault=no_backend_ready|no_pairing_codes|clear",
         "holds back BackendReady or the pairing codes until clear", command_fault, matter},
    };
    bool added = true;
    for (const BoardControlCommand& command : commands) {
        // The call stands left of && so that the remaining commands are still registered after one
        // has failed.
        added = board_control_add_command(control, &command) && added;
    }
    return added;
}

CoprocessorMatterStats coprocessor_matter_get_stats(const CoprocessorMatter* matter) {
    // The caller gets its own copy. The codes are cut to the size of their fields if they are
    // longer.
    CoprocessorMatterStats stats = matter->stats;
    std::snprintf(stats.qr_code, sizeof stats.qr_code, "%s", matter->qr_code.c_str());
    std::snprintf(stats.manual_code, sizeof stats.manual_code, "%s", matter->manual_code.c_str());
    return stats;
}

bool coprocessor_matter_commission_started(CoprocessorMatter* matter) {
    CoprocessorMatterStats& stats = matter->stats;
    // Needs an open window and is refused when repeated. The window stays open so that complete or
    // failed can follow.
    if (!stats.ready || !stats.window_open || stats.commissioning == kStatusStarted) {
        return false;
    }
    stats.commissioning = kStatusStarted;
    send(matter, kCommissionStatus, kStatusStarted);
    return true;
}

bool coprocessor_matter_commission(CoprocessorMatter* matter, bool complete) {
    CoprocessorMatterStats& stats = matter->stats;
    // A result is accepted without a "started" before it, but only once per window, as the window
    // closes here.
    if (!stats.ready || !stats.window_open) {
        return false;
    }
    stats.window_open = false;
    stats.commissioning = complete ? kStatusComplete : kStatusFailed;
    // The status goes out before the new fabric count; a failed commissioning sends the status
    // alone and leaves the count unchanged.
    send(matter, kCommissionStatus, stats.commissioning);
    if (complete) {
        ++matter->kept.fabrics;
        stats.fabrics = matter->kept.fabrics;
        store(matter);
        send_fabric_count(matter);
    }
    return true;
}

bool coprocessor_matter_toggle(CoprocessorMatter* matter, uint8_t state) {
    CoprocessorMatterStats& stats = matter->stats;
    if (!stats.ready || (state != 0 && state != COPROCESSOR_MATTER_OFF && state != COPROCESSOR_MATTER_ON)) {
        return false;
    }
    if (state == 0) {
        state = stats.switch_state == COPROCESSOR_MATTER_ON ? COPROCESSOR_MATTER_OFF : COPROCESSOR_MATTER_ON;
    }
    // Setting the state it already has writes no file but is still reported to the firmware.
    set_switch(matter, state);
    send(matter, kSwitchState, state);
    return true;
}

void coprocessor_matter_set_faults(CoprocessorMatter* matter, bool no_backend_ready, bool no_pairing_codes) {
    // The flags are looked at only when the matching frame arrives. Clearing one sends nothing
    // that was held back: the firmware has to ask again.
    matter->stats.fault_no_backend_ready = no_backend_ready;
    matter->stats.fault_no_pairing_codes = no_pairing_codes;
}

} // extern "C"
