/*
 * Answers USB control requests and turns bus changes into owner events, working only on the State
 * passed in and the owner's callbacks. A setup packet is split by request type: standard requests
 * are decided here, vendor requests go to the owner, and the rest stall. Replies with data pass
 * through one helper that cuts them to the length the host asked for. The configuration number in
 * State decides whether the device counts as mounted, so Mounted and Unmounted are sent only when
 * it changes between 0 and 1. State has no lock, so calls on the same State must not overlap.
 */
#include "usb_device_requests.h"

#include <algorithm>
#include <cstring>

namespace usb_device {
namespace {

constexpr size_t kStringCharsMax = 32;

enum : uint8_t {
    kGetStatus = 0,
    kClearFeature = 1,
    kSetFeature = 3,
    kSetAddress = 5,
    kGetDescriptor = 6,
    kGetConfiguration = 8,
    kSetConfiguration = 9,
    kGetInterface = 10,
    kSetInterface = 11,
};

enum : uint8_t {
    kDescriptorDevice = 1,
    kDescriptorConfiguration = 2,
    kDescriptorString = 3,
    kDescriptorBos = 15,
};

// USB fields are little-endian: bytes 0x12, 0x01 give 0x0112.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A host may ask for less than there is: an 18-byte descriptor asked for with length 8 yields its
// first 8 bytes, and one asked for with 255 yields all 18.
Reply data(const uint8_t* bytes, size_t size, uint16_t asked) {
    Reply reply;
    reply.data.assign(bytes, bytes + std::min<size_t>(size, asked));
    return reply;
}

Reply stall() {
    return Reply{true, {}};
}

void tell(const UsbDeviceCallbacks& callbacks, void* context, UsbDeviceEvent event) {
    if(callbacks.event != nullptr) {
        callbacks.event(event, context);
    }
}

// Back to the default state: a mounted device is unmounted first.
void unconfigure(State& state, const UsbDeviceCallbacks& callbacks, void* context) {
    // Remembered before the fields are cleared, so the owner is told after the state is already
    // back to default, and only if there was a configuration to lose. A pending suspend is cleared
    // without a Resumed event.
    const bool was_mounted = state.configuration != 0;
    state.configuration = 0;
    state.address = 0;
    state.suspended = false;
    state.alternate.fill(0);
    if(was_mounted) {
        tell(callbacks, context, UsbDeviceEventUnmounted);
    }
}

// How many interfaces configuration 1 has (byte 4 of its descriptor).
size_t interface_count(const UsbDeviceCallbacks& callbacks, void* context) {
    const uint8_t* configuration = callbacks.configuration != nullptr ? callbacks.configuration(0, false, context) : nullptr;
    return configuration != nullptr ? std::min<size_t>(configuration[4], kInterfacesMax) : 0;
}

Reply get_descriptor(const State& state, const UsbDeviceCallbacks& callbacks, void* context, const uint8_t* setup,
                     uint16_t asked) {
    // wValue carries the type in its high byte and the index in its low byte: 0x0302 asks for
    // string 2.
    const uint8_t type = setup[3];
    const uint8_t index = setup[2];
    switch(type) {
    case kDescriptorDevice: {
        const uint8_t* d = callbacks.device(context);
        return data(d, d[0], asked);
    }
    case kDescriptorConfiguration: {
        const uint8_t* c = callbacks.configuration != nullptr ? callbacks.configuration(index, state.high_speed, context) : nullptr;
        // Bytes 2-3 hold the total length, so the interface and endpoint descriptors that follow
        // go out with the configuration. Byte 0 would cover only its own header.
        return c != nullptr ? data(c, get16(c + 2), asked) : stall();
    }
    case kDescriptorString: {
        const uint16_t* s = callbacks.string != nullptr ? callbacks.string(index, get16(setup + 4), context) : nullptr;
        if(s == nullptr) {
            return stall();
        }
        std::vector<uint8_t> bytes;
        // The low byte of the first unit is the length in bytes, header included. Units are split
        // low byte first whatever the processor's order: 0x0304, 0x0041 (the string "A") becomes
        // 04 03 41 00.
        const size_t length = s[0] & 0xff;
        for(size_t i = 0; i < length / 2; ++i) {
            bytes.push_back(static_cast<uint8_t>(s[i]));
            bytes.push_back(static_cast<uint8_t>(s[i] >> 8));
        }
        return data(bytes.data(), bytes.size(), asked);
    }
    case kDescriptorBos: {
        const uint8_t* b = callbacks.bos != nullptr ? callbacks.bos(context) : nullptr;
        return b != nullptr ? data(b, get16(b + 2), asked) : stall();
    }
    default:
        // No other speed to describe (device qualifier, other-speed configuration): a stall, as
        // a full-speed-only device gives.
        return stall();
    }
}

Reply standard(State& state, const UsbDeviceCallbacks& callbacks, void* context, const uint8_t* setup) {
    const uint8_t recipient = setup[0] & 0x1f;
    const uint8_t request = setup[1];
    const uint16_t value = get16(setup + 2);
    const uint16_t index = get16(setup + 4);
    const uint16_t asked = get16(setup + 6);
    static const uint8_t kZeroes[2] = {0, 0};
    // Comes before the recipient is looked at, so device, interface and endpoint get the same two
    // zero bytes, configured or not.
    if(request == kGetStatus) {
        return data(kZeroes, 2, asked);
    }
    if(recipient == 0) {
        switch(request) {
        case kGetDescriptor:
            return get_descriptor(state, callbacks, context, setup, asked);
        case kSetAddress:
            // USB addresses have 7 bits. The address is only recorded here; no controller call is
            // made.
            state.address = static_cast<uint8_t>(value & 0x7f);
            return Reply{};
        case kGetConfiguration:
            return data(&state.configuration, 1, asked);
        case kSetConfiguration:
            // Configuration 1 is the only one that can be selected; 0 means deselect.
            if(value > 1) {
                return stall();
            }
            if(value == 0) {
                // Deselecting a configuration leaves the device addressed, but unconfigure clears
                // the address as a bus reset must, so it is saved and put back.
                const uint8_t address = state.address;
                unconfigure(state, callbacks, context);
                state.address = address;
            } else if(state.configuration == 0) {
                state.configuration = 1;
                state.alternate.fill(0);
                // Reached only from configuration 0, so a host that sets configuration 1 twice
                // causes one Mounted event.
                tell(callbacks, context, UsbDeviceEventMounted);
            }
            return Reply{};
        case kSetFeature:
        case kClearFeature:
            return Reply{}; // remote wake-up: nothing to keep
        default:
            return stall();
        }
    }
    if(recipient == 1) {
        // interface_count is capped at kInterfacesMax, so this test also keeps index inside the
        // alternate array below. Without a configuration descriptor the count is 0 and every index
        // stalls.
        if(state.configuration == 0 || index >= interface_count(callbacks, context)) {
            return stall();
        }
        if(request == kGetInterface) {
            return data(&state.alternate[index], 1, asked);
        }
        if(request == kSetInterface) {
            // Interface 1 (the data interface) has an alternate 1 with its endpoints.
            if(value > (index == 1 ? 1 : 0)) {
                return stall();
            }
            state.alternate[index] = static_cast<uint8_t>(value);
            return Reply{};
        }
        return stall();
    }
    if(recipient == 2 && (request == kClearFeature || request == kSetFeature)) {
        return Reply{};
    }
    return stall();
}

} // namespace

Reply handle_setup(State& state, const UsbDeviceCallbacks& callbacks, void* context, const uint8_t setup[8],
                   std::span<const uint8_t>) {
    // Bits 5-6 of the first byte: 0 is standard, 1 class, 2 vendor. For example 0xC0 gives 2.
    // Class requests fall through to the stall at the end.
    const uint8_t type = (setup[0] >> 5) & 0x3;
    if(type == 0) {
        return standard(state, callbacks, context, setup);
    }
    if(type == 2 && callbacks.vendor != nullptr) {
        const uint8_t* bytes = nullptr;
        uint16_t size = 0;
        if(!callbacks.vendor(setup, &bytes, &size, context)) {
            return stall();
        }
        // The owner may report more than was asked; the copy is cut to wLength. The bytes are
        // copied before returning, so the owner's buffer need not last until the reply is sent.
        return data(bytes, size, get16(setup + 6));
    }
    return stall();
}

// Attach and reset take the new speed and drop any configuration. Suspend and resume act only on a
// change of the flag, so repeats are silent, and the owner hears of them only while mounted.
void handle_bus(State& state, const UsbDeviceCallbacks& callbacks, void* context, Bus event, bool high_speed) {
    switch(event) {
    case Bus::Attach:
    case Bus::Reset:
        state.attached = true;
        state.high_speed = high_speed;
        unconfigure(state, callbacks, context);
        break;
    case Bus::Detach:
        state.attached = false;
        unconfigure(state, callbacks, context);
        break;
    case Bus::Suspend:
        if(!state.suspended) {
            state.suspended = true;
            if(state.configuration != 0) {
                tell(callbacks, context, UsbDeviceEventSuspended);
            }
        }
        break;
    case Bus::Resume:
        if(state.suspended) {
            state.suspended = false;
            if(state.configuration != 0) {
                tell(callbacks, context, UsbDeviceEventResumed);
            }
        }
        break;
    }
}

std::vector<uint16_t> string_descriptor(const char* text) {
    std::vector<uint16_t> out(1, 0);
    const auto* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    // The header unit is already in out, so up to 32 characters can be added, 33 units in all.
    while(*p != 0 && out.size() <= kStringCharsMax) {
        uint32_t code = *p++;
        int follow = code >= 0xf0 ? 3 : code >= 0xe0 ? 2 : code >= 0xc0 ? 1 : 0;
        if(code >= 0x80 && code < 0xc0) {
            code = 0xfffd; // a stray continuation byte
        } else if(follow > 0) {
            // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 following
            // bytes. For C3 A9, 0xC3 leaves 3, and (3 << 6) | 0x29 is 0xE9.
            code &= 0x3fu >> follow;
            // Stops at the first byte that is not a continuation. The terminating zero is one such
            // byte, so a sequence cut off by the end of the text never reads past it.
            for(; follow > 0 && (*p & 0xc0) == 0x80; --follow) {
                code = (code << 6) | (*p++ & 0x3fu);
            }
            if(follow > 0 || code > 0xffff) {
                code = 0xfffd; // cut short, or beyond what one UTF-16 unit holds
            }
        }
        out.push_back(static_cast<uint16_t>(code));
    }
    // The length counts bytes with the header: "Hi" makes 3 units, so the first is 0x0306.
    out[0] = static_cast<uint16_t>((kDescriptorString << 8) | (2 * out.size()));
    return out;
}

} // namespace usb_device
