// Enumeration as a host drives it, the bus's events, and strings cut to their 32 characters.

#include "usb_device_requests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using usb_device::Bus;

// The expected replies below spell these bytes out in hex, so a change here needs the same change
// there.
const uint8_t kDevice[18] = {18, 1, 0x10, 0x02, 0xef, 2, 1, 64, 0x34, 0x12, 0x78, 0x56, 0x01, 0x01, 1, 2, 3, 1};
// Two interfaces; the rest of a configuration does not matter to the core.
const uint8_t kConfiguration[12] = {9, 2, 12, 0, 2, 1, 0, 0x80, 250, 3, 0xaa, 0xbb};
const uint8_t kBos[7] = {5, 15, 7, 0, 1, 2, 0xcc};

// Stands for the callbacks' context: it collects the events in order and owns the string
// descriptors. The callbacks return pointers into these vectors, so a Host must outlive the
// transfers made with it.
struct Host {
    std::vector<UsbDeviceEvent> events;
    std::vector<uint16_t> product = usb_device::string_descriptor("Product");
    // The first unit holds the length in bytes below and the descriptor type above: 0x0304 is 4
    // bytes of type 3 and goes out as "0403".
    std::vector<uint16_t> language = {0x0304, 0x0409};
};

const UsbDeviceCallbacks kCallbacks = {
    [](void*) { return kDevice; },
    [](uint8_t index, bool, void*) { return index == 0 ? kConfiguration : nullptr; },
    [](uint8_t index, uint16_t, void* c) -> const uint16_t* {
        auto* host = static_cast<Host*>(c);
        // Only strings 0 and 2 exist here; the null for the others is what the "no string 9" step
        // expects to end in a stall.
        return index == 0 ? host->language.data() : index == 2 ? host->product.data() : nullptr;
    },
    [](void*) { return kBos; },
    [](const uint8_t setup[8], const uint8_t** data, uint16_t* size, void*) {
        // Static because the caller reads it through the pointer after the callback has returned.
        // It has 4 bytes while the step asks for 2 and expects "0102", so the cut to the requested
        // length is left to the code under test.
        static const uint8_t kAnswer[] = {1, 2, 3, 4};
        if(setup[1] != 1) {
            return false;
        }
        *data = kAnswer;
        *size = sizeof kAnswer;
        return true;
    },
    [](UsbDeviceEvent event, void* c) { static_cast<Host*>(c)->events.push_back(event); },
};

// "stall", or the reply's bytes in hex.
std::string transfer(usb_device::State& state, Host& host, std::array<uint8_t, 8> setup) {
    const auto reply = usb_device::handle_setup(state, kCallbacks, &host, setup.data(), {});
    // Kept apart from an accepted request without data, which gives an empty string.
    if(reply.stall) {
        return "stall";
    }
    std::string out;
    char hex[4];
    for(uint8_t b : reply.data) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

TEST(UsbDeviceRequests, EnumerationAsAHostDrivesIt) {
    // One state runs through all the steps, so their order is part of the test: the same interface
    // request stalls before configuration 1 is set and succeeds after it.
    usb_device::State state;
    Host host;
    usb_device::handle_bus(state, kCallbacks, &host, Bus::Attach);
    struct Step {
        const char* what;
        std::array<uint8_t, 8> setup;
        std::string expected;
    };
    // A reply is the shorter of what is asked for and what exists: the device descriptor asked for
    // with 8 gives 8 bytes, with 64 all 18.
    const std::vector<Step> steps = {
        {"first 8 bytes of the device", {0x80, 6, 0, 1, 0, 0, 8, 0}, "12011002ef020140"},
        {"set address", {0x00, 5, 7, 0, 0, 0, 0, 0}, ""},
        {"device", {0x80, 6, 0, 1, 0, 0, 64, 0}, "12011002ef0201403412785601010102030" "1"},
        {"configuration head", {0x80, 6, 0, 2, 0, 0, 9, 0}, "09020c0002010080fa"},
        {"whole configuration", {0x80, 6, 0, 2, 0, 0, 255, 0}, "09020c0002010080fa03aabb"},
        {"configuration 1 does not exist", {0x80, 6, 1, 2, 0, 0, 255, 0}, "stall"},
        {"languages", {0x80, 6, 0, 3, 0, 0, 255, 0}, "04030904"},
        {"product", {0x80, 6, 2, 3, 0x09, 0x04, 255, 0}, "1003500072006f006400750063007400"},
        {"no string 9", {0x80, 6, 9, 3, 0x09, 0x04, 255, 0}, "stall"},
        {"bos", {0x80, 6, 0, 15, 0, 0, 255, 0}, "050f07000102cc"},
        {"device qualifier", {0x80, 6, 0, 6, 0, 0, 10, 0}, "stall"},
        {"vendor request 1", {0xc0, 1, 0, 0, 0, 0, 2, 0}, "0102"},
        {"vendor request 3", {0xc0, 3, 0, 0, 0, 0, 2, 0}, "stall"},
        {"class request", {0xa1, 0x80, 0, 0, 0, 0, 28, 0}, "stall"},
        {"interface before configuration", {0x01, 11, 1, 0, 1, 0, 0, 0}, "stall"},
        {"configuration 2", {0x00, 9, 2, 0, 0, 0, 0, 0}, "stall"},
        {"configuration 1", {0x00, 9, 1, 0, 0, 0, 0, 0}, ""},
        {"get configuration", {0x80, 8, 0, 0, 0, 0, 1, 0}, "01"},
        {"data interface alternate 1", {0x01, 11, 1, 0, 1, 0, 0, 0}, ""},
        {"get interface", {0x81, 10, 0, 0, 1, 0, 1, 0}, "01"},
        {"data interface alternate 2", {0x01, 11, 2, 0, 1, 0, 0, 0}, "stall"},
        {"communication interface alternate 1", {0x01, 11, 1, 0, 0, 0, 0, 0}, "stall"},
        {"interface 2", {0x01, 11, 0, 0, 2, 0, 0, 0}, "stall"},
        {"device status", {0x80, 0, 0, 0, 0, 0, 2, 0}, "0000"},
    };
    for(const Step& step : steps) {
        // A mismatch does not stop the loop, but later steps may then fail only because the state
        // differs.
        EXPECT_EQ(transfer(state, host, step.setup), step.expected) << step.what;
    }
    // The 7 comes from the "set address" step; checking it here shows that the requests after it
    // left it alone.
    EXPECT_EQ(state.address, 7);
    // One event in all, so the refused configuration 2 must not have reported a mount.
    EXPECT_EQ(host.events, std::vector<UsbDeviceEvent>{UsbDeviceEventMounted});
    // Setting the configuration again is no new mount.
    transfer(state, host, {0x00, 9, 1, 0, 0, 0, 0, 0});
    EXPECT_EQ(host.events.size(), 1u);
    // Configuration 0 unmounts and keeps the address.
    transfer(state, host, {0x00, 9, 0, 0, 0, 0, 0, 0});
    // The list held only the mount before this request, so a missing event would show up as
    // Mounted here.
    EXPECT_EQ(host.events.back(), UsbDeviceEventUnmounted);
    EXPECT_EQ(state.address, 7);
}

TEST(UsbDeviceRequests, BusEventsGiveEventsOnlyWhileMounted) {
    const UsbDeviceEvent M = UsbDeviceEventMounted, U = UsbDeviceEventUnmounted, S = UsbDeviceEventSuspended,
                         R = UsbDeviceEventResumed;
    struct Case {
        const char* what;
        bool mount;
        std::vector<Bus> bus;
        std::vector<UsbDeviceEvent> expected;
    };
    // In "suspend twice" four bus events give one S and one R, as a repeat changes nothing. In
    // "reset" the mount is lost first, so the suspend and resume after it stay silent. Detaching
    // while suspended gives U with no R before it.
    const std::vector<Case> cases = {
        {"suspend and resume", true, {Bus::Suspend, Bus::Resume}, {M, S, R}},
        {"suspend twice", true, {Bus::Suspend, Bus::Suspend, Bus::Resume, Bus::Resume}, {M, S, R}},
        {"suspended, then detached", true, {Bus::Suspend, Bus::Detach}, {M, S, U}},
        {"reset", true, {Bus::Reset, Bus::Suspend, Bus::Resume}, {M, U}},
        {"detach", true, {Bus::Detach}, {M, U}},
        {"not mounted", false, {Bus::Suspend, Bus::Resume, Bus::Reset, Bus::Detach}, {}},
    };
    for(const Case& c : cases) {
        // A new state and host for each case, so that no mount or event carries over.
        usb_device::State state;
        Host host;
        usb_device::handle_bus(state, kCallbacks, &host, Bus::Attach);
        if(c.mount) {
            // Mounts by the same set configuration request a host sends, which is why M opens each
            // expected list of a mounted case.
            transfer(state, host, {0x00, 9, 1, 0, 0, 0, 0, 0});
        }
        for(Bus event : c.bus) {
            usb_device::handle_bus(state, kCallbacks, &host, event);
        }
        EXPECT_EQ(host.events, c.expected) << c.what;
    }
}

TEST(UsbDeviceRequests, StringsAreUtf16CutTo32Characters) {
    struct Case {
        const char* text;
        size_t characters;
        uint16_t last;
    };
    // Characters are counted after decoding, not in bytes: "caf\xc3\xa9" has 5 bytes but 4
    // characters. What does not fit one 16-bit unit, or is malformed, becomes a single 0xfffd.
    const std::vector<Case> cases = {
        {"", 0, 0},
        {"Korvane", 7, 'e'},
        {"0123456789abcdef0123456789ABCDEF", 32, 'F'},
        {"0123456789abcdef0123456789ABCDEFtail", 32, 'F'},
        {"caf\xc3\xa9", 4, 0xe9},
        {"\xe2\x82\xac", 1, 0x20ac},
        {"\xf0\x9f\x98\x80", 1, 0xfffd},  // beyond one unit
        {"a\x80", 2, 0xfffd},              // stray continuation byte
        {"a\xc3", 2, 0xfffd},              // cut inside a character
    };
    for(const Case& c : cases) {
        const auto d = usb_device::string_descriptor(c.text);
        // Stops the test on a wrong size, because the lines below read the first and last
        // elements. The 1 is the header unit before the text.
        ASSERT_EQ(d.size(), 1 + c.characters) << c.text;
        // The length counts the header's own 2 bytes: 7 characters give 2 + 14 = 16, so 0x0310,
        // and the full 32 give 66, so 0x0342. It stays within the low byte and does not disturb
        // the type.
        EXPECT_EQ(d[0], 0x0300 | (2 + 2 * c.characters)) << c.text;
        // With no text the last element is the header itself, so there is no character to compare.
        if(c.characters != 0) {
            EXPECT_EQ(d.back(), c.last) << c.text;
        }
    }
}

} // namespace
