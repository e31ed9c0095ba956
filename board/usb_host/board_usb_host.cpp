// The host: attach, enumerate, suspend, resume and detach, as a computer's USB stack does.

#include "board_usb_host.h"

#include "board_usb_host_decode.h"

#include "board_log.h"
#include "board_wire.h"

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. run() passes it on so that the child inherits the
// board's environment.
extern char** environ;

namespace {

using board_usb_host::Bytes;

// Any address from 1 to 127 would do for a bus with one device; 0 is the address a device answers
// to before SET_ADDRESS.
constexpr uint8_t kAddress = 1;

// Charger means that VBUS is there but the data switch is off. Failed outlives the firmware's
// disconnect, so that the command can still report it, and ends with a new enumeration, the loss
// of VBUS, data=off or a new hello.
enum class State { Detached, Charger, Enumerating, Configured, Suspended, Failed };

const char* state_name(State state) {
    switch(state) {
    case State::Detached: return "detached";
    case State::Charger: return "charger";
    case State::Enumerating: return "enumerating";
    case State::Configured: return "configured";
    case State::Suspended: return "suspended";
    case State::Failed: return "failed";
    }
    return "?";
}

// One control transfer of the queue. `what` is not owned and must outlive the transfer, which the
// string literals passed to add() do; it names the step in error texts. `done` gets the reply's
// data and usually queues the steps that depend on it.
struct Transfer {
    const char* what;
    std::array<uint8_t, 8> setup;
    std::function<void(const Bytes&)> done;
};

// Builds the SETUP packet of a standard GET_DESCRIPTOR, whose 16-bit fields are little-endian. For
// example, type 3, index 2, length 255 and language 0x0409 give 80 06 02 03 09 04 FF 00.
std::array<uint8_t, 8> get_descriptor(uint8_t type, uint8_t index, uint16_t length, uint16_t language = 0) {
    return {0x80, 6, index, type, static_cast<uint8_t>(language), static_cast<uint8_t>(language >> 8),
            static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
}

// The steady clock keeps a change of the wall clock from expiring a transfer or stretching its
// deadline.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct BoardUsbHost {
    BoardModel* model = nullptr;
    bool (*vbus)(void*) = nullptr;
    void* vbus_context = nullptr;
    std::string lab;
    bool connected = false; // the firmware's pull-up
    // The data switch, set by data=on|off. When it is off, evaluate() keeps the port powered but
    // treats it as a charger.
    bool data = true;
    // Set once per attachment and kept after a failure, which stops evaluate() from enumerating a
    // failed device again on each poll.
    bool attached = false;  // the bus is up towards the device
    State state = State::Detached;
    // Transfers in the order they go out. The front one stays here while its reply is awaited.
    std::deque<Transfer> pending;
    // True while the front of `pending` has been sent and not answered, so it implies that
    // `pending` is not empty. Whatever clears the queue must clear this too.
    bool waiting = false;
    // Number of the last setup sent. A reply with another tag belongs to a transfer the host has
    // dropped.
    uint16_t tag = 0;
    int64_t deadline = 0;
    board_usb_host::Read read;
    // Why the last enumeration failed. It stays for the command's reply until the next enumerate()
    // clears it.
    std::string error;
};

namespace {

void send_bus(BoardUsbHost& h, uint8_t event) {
    uint8_t bytes[16];
    const size_t size = board_wire_encode_usb_bus(bytes, sizeof bytes, event, BoardWireUsbFullSpeed);
    board_model_send(h.model, bytes, size);
}

// Ends the enumeration but leaves `attached` set, so nothing is retried until the device, VBUS or
// the data switch has gone away and come back. With the queue cleared, a reply still under way is
// ignored.
void fail(BoardUsbHost& h, const std::string& why) {
    h.error = why;
    h.state = State::Failed;
    h.pending.clear();
    h.waiting = false;
    board_log("usb host: enumeration failed: %s", why.c_str());
}

// Sends the front transfer unless one is already out, so the device sees one control transfer at a
// time. It does not pop it: on_envelope() does that when the reply comes, and evaluate() needs its
// name for a timeout.
void send_next(BoardUsbHost& h) {
    if(h.waiting || h.pending.empty()) {
        return;
    }
    const Transfer& next = h.pending.front();
    BoardWireUsbSetup setup{};
    setup.tag = ++h.tag;
    std::copy(next.setup.begin(), next.setup.end(), setup.setup);
    uint8_t bytes[64];
    const size_t size = board_wire_encode_usb_setup(bytes, sizeof bytes, &setup);
    h.waiting = true;
    h.deadline = now_ms() + BOARD_USB_HOST_TRANSFER_MS;
    board_model_send(h.model, bytes, size);
}

// Runs a program to its end; false when it could not run or failed.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for(const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // There is no shell in between, so the arguments need no quoting. The `p` variant looks the
    // program up in PATH.
    if(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    // This blocks the calling thread until the child ends, so only short programs belong here.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// As a host's NCM driver: the host's interface takes the MAC the device names.
void configure_host_interface(BoardUsbHost& h) {
    const uint8_t index = board_usb_host::mac_string_index(h.read.configuration);
    const auto found = h.read.strings.find(index);
    // Outside lab mode there is no interface to set. Index 0 means that the device names no MAC,
    // and read_strings() never stores that key, so the lookup misses. A MAC string is exactly 12
    // hex digits without separators.
    if(h.lab.empty() || found == h.read.strings.end() || found->second.size() != 12) {
        return;
    }
    std::string mac;
    for(size_t i = 0; i < 12; i += 2) {
        // Puts a colon before each pair but the first: "02AABBCCDDEE" becomes "02:AA:BB:CC:DD:EE".
        mac += (i ? ":" : "") + found->second.substr(i, 2);
    }
    const std::string ns = h.lab + "-usb";
    // The link goes down first because a Linux network driver may refuse a new address while it is
    // up. The first command that fails skips the rest.
    if(!run({"ip", "-n", ns, "link", "set", "dev", "usb0", "down"})
       || !run({"ip", "-n", ns, "link", "set", "dev", "usb0", "address", mac})
       || !run({"ip", "-n", ns, "link", "set", "dev", "usb0", "up"})) {
        board_log("usb host: usb0 in %s not set to %s", ns.c_str(), mac.c_str());
    }
}

void add(BoardUsbHost& h, const char* what, std::array<uint8_t, 8> setup, std::function<void(const Bytes&)> done) {
    h.pending.push_back({what, setup, std::move(done)});
}

// Must be queued last, since Configured tells the command that all descriptors are read.
// SET_INTERFACE is added only once SET_CONFIGURATION has been answered. Its bytes select alternate
// setting 1 of interface 1, the setting in which an NCM data interface has its endpoints.
void finish(BoardUsbHost& h) {
    add(h, "SET_CONFIGURATION", {0x00, 9, 1, 0, 0, 0, 0, 0}, [&h](const Bytes&) {
        add(h, "SET_INTERFACE", {0x01, 11, 1, 0, 1, 0, 0, 0}, [&h](const Bytes&) {
            h.state = State::Configured;
            board_log("usb host: device configured");
            configure_host_interface(h);
        });
    });
}

void read_bos_and_vendor(BoardUsbHost& h) {
    // The 5-byte header is read first for its total length at bytes 2 and 3, low byte first: 39 00
    // means 57 bytes. The second request then asks for exactly that many.
    add(h, "BOS", get_descriptor(15, 0, 5), [&h](const Bytes& head) {
        const uint16_t total = head.size() >= 4 ? static_cast<uint16_t>(head[2] | (head[3] << 8)) : 0;
        add(h, "BOS", get_descriptor(15, 0, total), [&h](const Bytes& bos) {
            h.read.bos = bos;
            const auto codes = board_usb_host::vendor_codes(bos);
            // A code of 0 means that the BOS did not name this capability, so its request is left
            // out. These vendor requests go into the queue ahead of finish(), which puts them
            // before SET_CONFIGURATION.
            if(codes.webusb != 0) {
                add(h, "WebUSB URL", {0xc0, codes.webusb, codes.landing_page, 0, 2, 0, 255, 0},
                    [&h](const Bytes& url) { h.read.url = url; });
            }
            if(codes.ms_os != 0) {
                add(h, "Microsoft OS 2.0 set",
                    {0xc0, codes.ms_os, 0, 0, 7, 0, static_cast<uint8_t>(codes.ms_os_length),
                     static_cast<uint8_t>(codes.ms_os_length >> 8)},
                    [&h](const Bytes& set) { h.read.ms_os = set; });
            }
            finish(h);
        });
    });
}

void read_strings(BoardUsbHost& h) {
    add(h, "languages", get_descriptor(3, 0, 255), [&h](const Bytes& languages) {
        // Bytes 2 and 3 hold the first language the device offers. Without one the host asks for
        // 0x0409, US English.
        const uint16_t language = languages.size() >= 4 ? static_cast<uint16_t>(languages[2] | (languages[3] << 8)) : 0x0409;
        // Bytes 14 to 16 of the device descriptor are the indexes of the manufacturer, product and
        // serial number strings. enumerate() has checked that there are 18 bytes.
        std::vector<uint8_t> indexes = {h.read.device[14], h.read.device[15], h.read.device[16]};
        const Bytes& c = h.read.configuration;
        // Steps from descriptor to descriptor by the length in each first byte. A length below 2
        // ends the walk, as a 0 would otherwise repeat it forever. Type 4 is an interface, with
        // its string index at byte 8.
        for(size_t at = 0; at + 9 <= c.size() && c[at] >= 2; at += c[at]) {
            if(c[at + 1] == 4) {
                indexes.push_back(c[at + 8]);
            }
        }
        indexes.push_back(board_usb_host::mac_string_index(c));
        for(uint8_t index : indexes) {
            if(index != 0 && h.read.strings.count(index) == 0) {
                // The empty entry marks the index as queued, so a string that several descriptors
                // share is read once. The reply overwrites it.
                h.read.strings[index] = "";
                add(h, "string", get_descriptor(3, index, 255, language),
                    [&h, index](const Bytes& s) { h.read.strings[index] = board_usb_host::string_text(s); });
            }
        }
        // Runs while the strings are only queued, not read; the queue's order still puts them
        // before the BOS.
        read_bos_and_vendor(h);
    });
}

// Starts the chain of reads: device, configuration, strings, BOS, vendor requests, then finish().
// Each callback queues what its reply makes possible. The callbacks hold a reference to the host,
// which is never freed.
void enumerate(BoardUsbHost& h) {
    // Old strings must go, because read_strings() skips any index that is already in the map.
    h.read = {};
    h.error.clear();
    h.state = State::Enumerating;
    // The first 8 bytes reach as far as the size of endpoint 0's packets. The host ignores them
    // here, then resets the bus and gives the device its address before it reads the whole
    // descriptor.
    add(h, "device (8)", get_descriptor(1, 0, 8), [&h](const Bytes&) {
        send_bus(h, BoardWireUsbReset);
        add(h, "SET_ADDRESS", {0x00, 5, kAddress, 0, 0, 0, 0, 0}, [](const Bytes&) {});
        add(h, "device", get_descriptor(1, 0, 18), [&h](const Bytes& device) {
            if(device.size() != 18) {
                return fail(h, "device descriptor of " + std::to_string(device.size()) + " bytes");
            }
            h.read.device = device;
            add(h, "configuration (9)", get_descriptor(2, 0, 9), [&h](const Bytes& head) {
                const uint16_t total = head.size() >= 4 ? static_cast<uint16_t>(head[2] | (head[3] << 8)) : 0;
                add(h, "configuration", get_descriptor(2, 0, total), [&h](const Bytes& c) {
                    h.read.configuration = c;
                    read_strings(h);
                });
            });
        });
    });
}

// For a detach from the host's side, when VBUS or the data lines go. The device is told only if it
// had been attached; the caller sets the new state.
void detach(BoardUsbHost& h) {
    if(h.attached) {
        send_bus(h, BoardWireUsbDetach);
        board_log("usb host: detached");
    }
    h.attached = false;
    h.pending.clear();
    h.waiting = false;
}

// Brings the host in line with VBUS, the data switch and the firmware's pull-up, checked in that
// order, then times out or sends a transfer. It can be called at any time: when nothing has
// changed it does nothing.
void evaluate(BoardUsbHost& h) {
    const bool vbus = h.vbus != nullptr && h.vbus(h.vbus_context);
    if(!vbus) {
        detach(h);
        h.state = State::Detached;
        return;
    }
    if(!h.data) {
        detach(h);
        h.state = State::Charger;
        return;
    }
    if(!h.connected) {
        // Here the device itself let go of the bus, so no detach event is sent to it.
        h.attached = false;
        h.pending.clear();
        h.waiting = false;
        if(h.state != State::Failed) {
            h.state = State::Detached;
        }
        return;
    }
    if(!h.attached) {
        h.attached = true;
        send_bus(h, BoardWireUsbAttach);
        board_log("usb host: attached; enumerating");
        enumerate(h);
    }
    if(h.waiting && now_ms() > h.deadline) {
        fail(h, std::string("no reply to ") + h.pending.front().what);
    }
    send_next(h);
}

void on_envelope(void* context, BoardModel*, const BoardWireEnvelope* envelope) {
    auto& h = *static_cast<BoardUsbHost*>(context);
    bool connected = false;
    BoardWireUsbReply reply{};
    if(board_wire_decode_usb_connect(envelope, &connected)) {
        h.connected = connected;
    } else if(board_wire_decode_usb_reply(envelope, &reply)) {
        if(!h.waiting || reply.tag != h.tag || h.pending.empty()) {
            return; // late: the host gave up on it
        }
        // The transfer leaves the queue before its callback runs, because the callback may append
        // to the queue or, through fail(), clear it.
        Transfer transfer = std::move(h.pending.front());
        h.pending.pop_front();
        h.waiting = false;
        if(reply.stall) {
            return fail(h, std::string("stall at ") + transfer.what);
        }
        transfer.done(Bytes(reply.data, reply.data + reply.size));
    }
    // Sends the next transfer at once, including those the callback has just queued.
    evaluate(h);
}

void on_hello(void* context, BoardModel*) {
    // A new image starts soft-disconnected: for the host the device has gone.
    auto& h = *static_cast<BoardUsbHost*>(context);
    h.connected = false;
    h.attached = false;
    h.pending.clear();
    h.waiting = false;
    h.state = State::Detached;
}

int next_timeout_ms(void* context) {
    auto& h = *static_cast<BoardUsbHost*>(context);
    // Whatever else the host follows (bus power, the data switch, the device's connection) changes
    // on a command or an envelope, and the board polls every device after each of those: only a
    // reply's deadline needs a timer, and an idle bus costs the board no wake-ups.
    if(h.waiting) {
        // evaluate() gives up only when the clock is past the deadline, so the extra millisecond
        // keeps the poll from waking just too early. Right after a send this gives about 2001 ms.
        return static_cast<int>(std::max<int64_t>(0, h.deadline - now_ms() + 1));
    }
    return -1;
}

void on_poll(void* context, BoardModel*) {
    evaluate(*static_cast<BoardUsbHost*>(context));
}

bool command(const cJSON* request, cJSON* reply, void* context) {
    auto& h = *static_cast<BoardUsbHost*>(context);
    const char* action = board_control_get_string(request, "action");
    const char* data = board_control_get_string(request, "data");
    if(cJSON_HasObjectItem(request, "action") && (action == nullptr || (std::string(action) != "suspend" && std::string(action) != "resume"))) {
        return board_control_fail(reply, "\"action\" must be \"suspend\" or \"resume\"");
    }
    if(cJSON_HasObjectItem(request, "data") && (data == nullptr || (std::string(data) != "on" && std::string(data) != "off"))) {
        return board_control_fail(reply, "\"data\" must be \"on\" or \"off\"");
    }
    // The data switch is applied before the action, so the action is judged by the new state. With
    // data=off and action=suspend together the port becomes a charger and the suspend is then
    // refused, but the switch stays off.
    if(data != nullptr) {
        h.data = std::string(data) == "on";
        evaluate(h);
    }
    if(action != nullptr) {
        const bool suspend = std::string(action) == "suspend";
        // Only a configured device can be suspended and only a suspended one resumed; a repeated
        // suspend is refused with the current state.
        if(h.state != (suspend ? State::Configured : State::Suspended)) {
            return board_control_fail(reply, "the device is %s", state_name(h.state));
        }
        send_bus(h, suspend ? BoardWireUsbSuspend : BoardWireUsbResume);
        h.state = suspend ? State::Suspended : State::Configured;
    }
    cJSON_AddStringToObject(reply, "state", state_name(h.state));
    cJSON_AddBoolToObject(reply, "vbus", h.vbus != nullptr && h.vbus(h.vbus_context));
    cJSON_AddBoolToObject(reply, "connected", h.connected);
    if(!h.error.empty()) {
        cJSON_AddStringToObject(reply, "error", h.error.c_str());
    }
    // Works in any state: during an enumeration the reply holds what has been read so far.
    board_usb_host::describe(h.read, reply);
    return true;
}

} // namespace

extern "C" BoardUsbHost* board_usb_host_add_to_board(BoardModel* model, BoardControl* control, bool (*vbus)(void*),
                                                     void* vbus_context, const char* lab_prefix) {
    auto* h = new BoardUsbHost();
    // The host lives as long as the board, which never takes its devices off again.
    [[maybe_unused]] static BoardUsbHost* volatile held;
    held = h;
    h->model = model;
    h->vbus = vbus;
    h->vbus_context = vbus_context;
    h->lab = lab_prefix != nullptr ? lab_prefix : "";
    const BoardModelDevice device = {"usb_host", h, on_envelope, on_hello, nullptr, nullptr, next_timeout_ms, on_poll};
    const uint8_t kinds[] = {BoardWireKindUsbConnect, BoardWireKindUsbReply};
    // The size in bytes serves as the number of kinds because each is a uint8_t.
    if(!board_model_add_device(model, &device, kinds, sizeof kinds)) {
        board_log("usb host: envelope kinds already taken");
    }
    if(control != nullptr) {
        const BoardControlCommand row = {"usb_host", "[action=suspend|resume] [data=on|off]",
                                         "the USB host: its state and the device's descriptors; suspends, resumes, or plays a charger (data=off)",
                                         command, h};
        board_control_add_command(control, &row);
    }
    return h;
}
