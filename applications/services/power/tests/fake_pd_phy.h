#pragma once

// A Power Delivery port for tests: CC levels set by the test, every transmission recorded, the
// transmitter freed at once as the hardware's port does, and the sink's events raised from the
// test's own thread in place of the interrupt.

#include "power_usb_pd_message.h"
#include "power_usb_pd_phy.h"

#include <cstdint>
#include <mutex>
#include <vector>

class FakePdPhy {
public:
    struct Sent {
        uint8_t ordered_set;
        std::vector<uint8_t> bytes;
        PowerUsbPdHeader header() const {
            return power_usb_pd_header_decode(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
        }
        uint32_t object(size_t index) const {
            const size_t at = 2 + 4 * index;
            return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
                   static_cast<uint32_t>(bytes[at + 3]) << 24;
        }
    };

    PowerUsbPdPhy phy() { return {&kOps, this}; }

    uint8_t cc1 = 0;
    uint8_t cc2 = 0;
    bool started = false;
    uint8_t line = 0;        // selected line; 0 while reception is off
    int cc_enables = 0;
    bool hold_transmitter = false; // leave the transmitter busy after a send

    // The interrupt's side.
    void cc_event(uint8_t level1, uint8_t level2) {
        cc1 = level1;
        cc2 = level2;
        events_->cc_event(level1, level2, context_);
    }
    void receive(const std::vector<uint8_t>& bytes, uint8_t ordered_set = PowerUsbPdOrderedSetSop, bool error = false) {
        events_->received(ordered_set, bytes.data(), bytes.size(), error, context_);
    }
    void hard_reset() { events_->hard_reset(context_); }
    void free_transmitter() { events_->transmitted(context_); }

    std::vector<Sent> take_sent() {
        std::lock_guard guard(mutex_);
        std::vector<Sent> out;
        out.swap(sent_);
        return out;
    }

private:
    static void start(void* phy, const PowerUsbPdPhyEvents* events, void* context) {
        auto* self = static_cast<FakePdPhy*>(phy);
        self->events_ = events;
        self->context_ = context;
        self->started = true;
    }
    static void read_cc(void* phy, uint8_t* level1, uint8_t* level2) {
        auto* self = static_cast<FakePdPhy*>(phy);
        *level1 = self->cc1;
        *level2 = self->cc2;
    }
    static void enable_cc_events(void* phy) { static_cast<FakePdPhy*>(phy)->cc_enables++; }
    static void select_line(void* phy, uint8_t line) { static_cast<FakePdPhy*>(phy)->line = line; }
    static void transmit(void* phy, uint8_t ordered_set, const uint8_t* data, size_t size) {
        auto* self = static_cast<FakePdPhy*>(phy);
        {
            std::lock_guard guard(self->mutex_);
            self->sent_.push_back({ordered_set, std::vector<uint8_t>(data, data + size)});
        }
        if(!self->hold_transmitter) {
            self->events_->transmitted(self->context_);
        }
    }

    static constexpr PowerUsbPdPhyOps kOps = {start, read_cc, enable_cc_events, select_line, transmit};

    const PowerUsbPdPhyEvents* events_ = nullptr;
    void* context_ = nullptr;
    std::mutex mutex_;
    std::vector<Sent> sent_;
};
