/*
 * Runs the sink as one ordered stream of PdMessage events, so that nearly all protocol state
 * belongs to a single thread. Port callbacks and timers post to the queue, and
 * power_usb_pd_msg_handler takes one event, updates the state and then serves the newest pending
 * request. A request travels from the pending slot through on_request into the req_ fields, and
 * PS_RDY turns it into the contract and calls the report callback. State shared with other threads
 * sits under caps_mutex, while what interrupts share with the thread is atomic. The owner must
 * allocate, subscribe the handler to the returned queue and then start exactly once.
 */
#include "power_usb_pd.h"

#include "power_usb_pd_message.h"
#include "power_usb_pd_private.h"

#include <core/check.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/timer.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr const char* kTag = "UsbPD";
constexpr uint32_t kQueueLength = 16;
// Voltage assumed whenever no contract exists, and the one requested first after a source lists
// its capabilities.
constexpr uint32_t kDefaultVoltageMv = 5000;
// More hard resets than this since the last attach: the source and the sink do not agree, so
// the sink stops talking and lives on the Type-C current.
constexpr uint8_t kHardResetsBeforeFallback = 2;

// PdEventIdCCState comes with the cc part of PdMessage and PdEventIdRxDone with the rx part. The
// other events carry nothing but their id.
enum PdEventId : uint8_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
};

// Holds the received bytes by value, so the port may reuse its buffer as soon as the callback
// returns. The id decides which union member may be read.
struct PdMessage {
    PdEventId id;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc;
        struct {
            uint8_t ordered_set;
            uint8_t size;
            uint8_t data[POWER_USB_PD_MESSAGE_MAX];
        } rx;
    };
};

// Maps a CC level to the current a source offers without a contract: 2 gives 1500 mA, 3 gives 3000
// mA, and anything else, including 0 for no source, falls to 500 mA.
uint32_t passive_current(uint8_t level) {
    switch(level) {
    case 2:
        return 1500;
    case 3:
        return 3000;
    default:
        return 500;
    }
}

} // namespace

struct PowerUsbPd {
    PowerUsbPdPhy phy;
    PowerUsbPdReport report;
    void* report_context;

    VexoMessageQueue* queue;
    VexoTimer* cc_poll_timer;
    VexoTimer* keep_alive_timer;
    // Kept by the sink's thread apart from the timer itself, because an expiry may already be
    // queued when the timer is stopped. on_keep_alive reads it to tell a live expiry from a stale
    // one.
    bool keep_alive_running;
    // One slot for the thread's own messages: send takes it and isr_transmitted gives it back. The
    // GoodCRC sent from the interrupt does not take it.
    VexoSemaphore* tx_free;
    VexoMutex* caps_mutex;
    PowerUsbPdCapability caps;

    // The latest request taken up by on_request, not yet agreed. Accept publishes its position,
    // PS_RDY copies all four values to the contract, and Reject overwrites them from the contract.
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    bool req_pps;
    // The contract in force (the last request a PS_RDY confirmed), which a rejected request
    // leaves as it was.
    uint8_t contract_cap_id;
    uint32_t contract_voltage;
    uint32_t contract_current;
    bool contract_pps;

    // The newest request not yet served, under the capability mutex. Requests come from the
    // sink's own thread as well (the power service's contract handling, the sink's own answer to
    // the source's capabilities), which must never wait for room in the queue only it empties:
    // a request is kept here and served after the event being handled, or by its own event.
    bool request_pending;
    uint32_t pending_voltage;
    uint32_t pending_current;

    // Line with the source, 1 or 2, and 0 when there is none. At 0 received messages are
    // discarded.
    uint8_t cc_line;
    uint8_t cc_line_level;
    // The interrupt's own view of the lines, to post only changes.
    std::atomic<uint8_t> isr_cc1;
    std::atomic<uint8_t> isr_cc2;

    // Id for the sink's next own message. It moves on when the source's GoodCRC arrives, not when
    // the message is sent.
    uint8_t tx_msg_id;
    // Written by the receive interrupt and read while building headers on the thread, hence
    // atomic. Replies use the revision the source last spoke.
    std::atomic<uint8_t> src_rev_id;
    uint8_t hrst_count;
    bool started;
    // Set while the request in flight merely repeats the contract, so that its PS_RDY is not
    // reported as a new one.
    bool pps_keep_alive;
};

namespace {

void post(PowerUsbPd* pd, const PdMessage& message) {
    // Interrupts and timers never wait: a full queue drops the event.
    vexo_message_queue_put(pd->queue, &message, 0);
}

// Takes the id as a parameter because the two callers differ: send passes the sink's own counter,
// while a GoodCRC must echo the id of the message it acknowledges.
uint16_t sink_header(PowerUsbPd* pd, uint8_t type, uint8_t objects, uint8_t id) {
    const PowerUsbPdHeader header = {
        .type = type,
        .data_role_dfp = false,
        .revision = pd->src_rev_id.load(),
        .power_role_source = false,
        .id = id,
        .objects = objects,
        .extended = false,
    };
    return power_usb_pd_header_encode(&header);
}

// Sends one message from the sink's thread, waiting a bounded time for the previous one to leave.
// On timeout the message is dropped with a log line and the caller is not told.
void send(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    // The transmitter frees itself when the port reports the message sent; a port that never
    // does must not hang the power service's thread.
    if(vexo_semaphore_acquire(pd->tx_free, POWER_USB_PD_TX_WAIT_MS) != VexoStatusOk) {
        VEXO_LOG_W(kTag, "Tx busy, dropped msg %u", type);
        return;
    }
    uint8_t bytes[2 + 4 * POWER_USB_PD_MAX_OBJECTS];
    const uint16_t header = sink_header(pd, type, count, pd->tx_msg_id);
    // Header and objects go out low byte first. One object makes 2 + 4 = 6 bytes, and the maximum
    // of seven makes 30, within the port's limit of 32.
    bytes[0] = static_cast<uint8_t>(header);
    bytes[1] = static_cast<uint8_t>(header >> 8);
    for(uint8_t i = 0; i < count; i++) {
        for(uint8_t b = 0; b < 4; b++) {
            bytes[2 + 4 * i + b] = static_cast<uint8_t>(objects[i] >> (8 * b));
        }
    }
    pd->phy.ops->transmit(pd->phy.phy, PowerUsbPdOrderedSetSop, bytes, 2 + 4u * count);
}

// Not_Supported exists only from revision 3.0 on, so a source speaking an older revision gets
// Reject instead.
void send_not_supported(PowerUsbPd* pd) {
    send(pd, pd->src_rev_id.load() == POWER_USB_PD_REVISION_3_0 ? PowerUsbPdControlNotSupported
                                                                 : PowerUsbPdControlReject,
        nullptr, 0);
}

void stop_keep_alive(PowerUsbPd* pd) {
    if(pd->keep_alive_running) {
        vexo_timer_stop(pd->keep_alive_timer);
        pd->keep_alive_running = false;
    }
}

void start_keep_alive(PowerUsbPd* pd) {
    vexo_timer_start(pd->keep_alive_timer, POWER_USB_PD_KEEP_ALIVE_MS);
    pd->keep_alive_running = true;
}

// Replaces everything known about the source with the bare Type-C current. With cap_number back at
// 0, on_request finds nothing to choose until a new capability list arrives.
void set_passive_caps(PowerUsbPd* pd, uint32_t current) {
    vexo_mutex_acquire(pd->caps_mutex, VexoWaitForever);
    pd->caps = PowerUsbPdCapability{};
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = current;
    vexo_mutex_release(pd->caps_mutex);
}

// Returns both the request and the contract to 5 V without a negotiated current. The callers stop
// the keep-alive timer separately.
void reset_request(PowerUsbPd* pd) {
    pd->req_voltage = kDefaultVoltageMv;
    pd->req_current = 0;
    pd->req_pps = false;
    pd->pps_keep_alive = false;
    pd->contract_cap_id = 0;
    pd->contract_voltage = kDefaultVoltageMv;
    pd->contract_current = 0;
    pd->contract_pps = false;
}

// ---- interrupt side -------------------------------------------------------------------------

void isr_cc_event(uint8_t cc1, uint8_t cc2, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    // Repeated reports of the same levels are swallowed here, so they cannot fill the queue, which
    // drops events when full.
    if(cc1 == pd->isr_cc1 && cc2 == pd->isr_cc2) {
        return;
    }
    pd->isr_cc1 = cc1;
    pd->isr_cc2 = cc2;
    PdMessage message{};
    message.id = PdEventIdCCState;
    message.cc = {cc1, cc2};
    post(pd, message);
}

void isr_received(uint8_t ordered_set, const uint8_t* data, size_t size, bool error, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage message{};
    // A header takes two bytes, so anything shorter counts as an error. Every PdEventIdRxDone
    // therefore holds a readable header.
    if(error || size < 2) {
        message.id = PdEventIdRxError;
        post(pd, message);
        return;
    }
    message.id = PdEventIdRxDone;
    message.rx.ordered_set = ordered_set;
    // Clamped to the size of the event's buffer, which also keeps the copy below in bounds.
    message.rx.size = static_cast<uint8_t>(std::min<size_t>(size, POWER_USB_PD_MESSAGE_MAX));
    memcpy(message.rx.data, data, message.rx.size);
    post(pd, message);

    const PowerUsbPdHeader header = power_usb_pd_header_decode(static_cast<uint16_t>(data[0] | data[1] << 8));
    if(power_usb_pd_needs_good_crc(ordered_set, &header)) {
        // Stored before the reply is built, because sink_header reads it: the acknowledgement
        // already uses the revision of the message it answers.
        pd->src_rev_id = header.revision;
        // The source waits only a few hundred microseconds for this, so it goes out from here
        // without waiting for the transmitter.
        const uint16_t good_crc = sink_header(pd, PowerUsbPdControlGoodCrc, 0, header.id);
        const uint8_t bytes[2] = {static_cast<uint8_t>(good_crc), static_cast<uint8_t>(good_crc >> 8)};
        pd->phy.ops->transmit(pd->phy.phy, PowerUsbPdOrderedSetSop, bytes, sizeof(bytes));
    }
}

void isr_hard_reset(void* context) {
    PdMessage message{};
    message.id = PdEventIdHrst;
    post(static_cast<PowerUsbPd*>(context), message);
}

void isr_transmitted(void* context) {
    vexo_semaphore_release(static_cast<PowerUsbPd*>(context)->tx_free);
}

constexpr PowerUsbPdPhyEvents kPhyEvents = {
    .cc_event = isr_cc_event,
    .received = isr_received,
    .hard_reset = isr_hard_reset,
    .transmitted = isr_transmitted,
};

// ---- the sink's thread ----------------------------------------------------------------------

void apply_cc(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line = 0;
    uint8_t level = 0;
    if((cc1 != 0) != (cc2 != 0)) {
        line = cc1 != 0 ? 1 : 2;
        level = cc1 != 0 ? cc1 : cc2;
    }
    if(line == pd->cc_line) {
        return;
    }
    pd->cc_line = line;
    pd->cc_line_level = level;
    VEXO_LOG_D(kTag, "CC change line:%u level:%u", line, level);
    pd->hrst_count = 0;
    reset_request(pd);
    // A keep-alive meant for the previous source must not reach the next one (or nobody).
    stop_keep_alive(pd);
    uint32_t current = passive_current(0);
    if(line != 0) {
        // A new source starts with message id 0, and revision 3.0 is assumed until its first
        // acknowledged message tells the real one.
        pd->tx_msg_id = 0;
        pd->src_rev_id = POWER_USB_PD_REVISION_3_0;
        current = passive_current(level);
    }
    pd->phy.ops->select_line(pd->phy.phy, line);
    // Capabilities are replaced before the report, so a callback that reads them back sees the new
    // line and current.
    set_passive_caps(pd, current);
    pd->report(kDefaultVoltageMv, current, pd->report_context);
}

// Brings the port up on the sink's thread. The CC levels are read once directly, so a source
// plugged in before the start is found without waiting for a change.
void on_start(PowerUsbPd* pd) {
    vexo_check(!pd->started);
    pd->started = true;
    pd->phy.ops->start(pd->phy.phy, &kPhyEvents, pd);
    uint8_t cc1 = 0;
    uint8_t cc2 = 0;
    pd->phy.ops->read_cc(pd->phy.phy, &cc1, &cc2);
    // Seeds the interrupt's view with the levels handled just below, so that only a later
    // difference is posted.
    pd->isr_cc1 = cc1;
    pd->isr_cc2 = cc2;
    apply_cc(pd, cc1, cc2);
    vexo_timer_start(pd->cc_poll_timer, POWER_USB_PD_CC_POLL_MS);
    pd->req_voltage = kDefaultVoltageMv;
    pd->req_current = 0;
}

void on_source_capabilities(PowerUsbPd* pd, const uint8_t* data, size_t size) {
    PowerUsbPdSourceCap parsed[POWER_USB_PD_MAX_OBJECTS];
    const size_t count = power_usb_pd_parse_source_caps(data, size, parsed);
    vexo_mutex_acquire(pd->caps_mutex, VexoWaitForever);
    pd->caps.cap_number = static_cast<uint8_t>(count);
    // Clears the entries past the new count as well, so a shorter list leaves nothing of the
    // longer one before it.
    for(size_t i = 0; i < POWER_USB_PD_MAX_OBJECTS; i++) {
        pd->caps.cap[i] = i < count ? PowerUsbPdCap{parsed[i].voltage_min, parsed[i].voltage_max,
                                          parsed[i].current_max, parsed[i].pdo_id, parsed[i].is_fixed}
                                    : PowerUsbPdCap{};
    }
    vexo_mutex_release(pd->caps_mutex);
    if(count > 0) {
        // Called after the lock is released, because it takes the same lock. It only records the
        // request: power_usb_pd_msg_handler sends it once this event is done. A current of 0 asks
        // for the most the capability offers.
        power_usb_pd_request_power(pd, kDefaultVoltageMv, 0);
    }
}

void on_control(PowerUsbPd* pd, uint8_t type) {
    switch(type) {
    case PowerUsbPdControlGoodCrc:
        // The source has acknowledged the sink's last message, so the next one gets a new id. The
        // header field has three bits, so 7 is followed by 0.
        pd->tx_msg_id = static_cast<uint8_t>((pd->tx_msg_id + 1) % 8);
        break;
    case PowerUsbPdControlAccept:
        vexo_mutex_acquire(pd->caps_mutex, VexoWaitForever);
        // Accept only promises the power. The position is published now, but voltage and current
        // are reported at PS_RDY, when the supply has settled.
        pd->caps.cap_id_current = pd->req_cap_id;
        vexo_mutex_release(pd->caps_mutex);
        break;
    case PowerUsbPdControlReject:
        // The source refused the request: the contract in force stays, and so does the sink's
        // view of it. Answering a Reject would break the protocol.
        VEXO_LOG_D(kTag, "Request rejected");
        pd->req_cap_id = pd->contract_cap_id;
        pd->req_voltage = pd->contract_voltage;
        pd->req_current = pd->contract_current;
        pd->req_pps = pd->contract_pps;
        pd->pps_keep_alive = false;
        // A refused programmable request had already armed the timer in on_request, and a fixed
        // contract has nothing to keep alive.
        if(!pd->contract_pps) {
            stop_keep_alive(pd);
        }
        break;
    case PowerUsbPdControlPsRdy:
        // PS_RDY for a repeated request changes nothing in the contract, so it just clears the
        // mark and the power service is not called.
        if(pd->pps_keep_alive) {
            pd->pps_keep_alive = false;
        } else {
            pd->contract_cap_id = pd->req_cap_id;
            pd->contract_voltage = pd->req_voltage;
            pd->contract_current = pd->req_current;
            pd->contract_pps = pd->req_pps;
            pd->report(pd->req_voltage, pd->req_current, pd->report_context);
        }
        break;
    case PowerUsbPdControlGetSinkCap: {
        const uint32_t objects[] = {POWER_USB_PD_SINK_CAP_5V, POWER_USB_PD_SINK_CAP_9V};
        send(pd, PowerUsbPdDataSinkCapabilities, objects, 2);
        break;
    }
    default:
        VEXO_LOG_W(kTag, "Unsupported control msg %u", type);
        send_not_supported(pd);
        break;
    }
}

void on_received(PowerUsbPd* pd, const PdMessage& message) {
    // Messages can still be queued when the source goes away, and they must not act on the state
    // that was just reset.
    if(pd->cc_line == 0) {
        return;
    }
    if(message.rx.ordered_set != PowerUsbPdOrderedSetSop) {
        VEXO_LOG_W(kTag, "Unknown Ordered Set type %u", message.rx.ordered_set);
        return;
    }
    const PowerUsbPdHeader header =
        power_usb_pd_header_decode(static_cast<uint16_t>(message.rx.data[0] | message.rx.data[1] << 8));
    // The sink answers to a source that is also the DFP. This is the role check
    // power_usb_pd_needs_good_crc makes, so what is ignored here was not acknowledged either.
    if(!header.power_role_source || !header.data_role_dfp) {
        return;
    }
    // Tested before the object count, because an extended message may also have a nonzero count
    // and would otherwise be read as a data message.
    if(header.extended) {
        VEXO_LOG_W(kTag, "Unsupported ext msg %u", header.type);
        send_not_supported(pd);
    } else if(header.objects > 0) {
        if(header.type == PowerUsbPdDataSourceCapabilities) {
            on_source_capabilities(pd, message.rx.data, message.rx.size);
        } else {
            VEXO_LOG_W(kTag, "Unsupported data msg %u", header.type);
            send_not_supported(pd);
        }
    } else {
        on_control(pd, header.type);
    }
}

// Picks a capability for the wanted voltage and sends the request. If none fits, nothing is sent
// or reported and the contract stays, so callers learn of success only through the report
// callback.
void on_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    vexo_mutex_acquire(pd->caps_mutex, VexoWaitForever);
    // A fixed supply of exactly the voltage wins over a programmable one; of several, the last
    // listed (sources list them by rising power).
    const PowerUsbPdCap* chosen = nullptr;
    // The first pass looks at fixed supplies, the second at programmable ones, both from the end
    // of the list. With fixed 5 V, fixed 9 V and a programmable 3.3 to 11 V, a request for 9000 mV
    // takes the fixed entry, while 8000 mV fails the first pass and takes the programmable one.
    for(bool fixed : {true, false}) {
        for(uint8_t i = 0; chosen == nullptr && i < pd->caps.cap_number; i++) {
            const PowerUsbPdCap& cap = pd->caps.cap[pd->caps.cap_number - 1 - i];
            const bool fits = fixed ? cap.voltage_min == voltage : cap.voltage_min <= voltage && voltage <= cap.voltage_max;
            if(cap.is_fixed == fixed && fits && cap.current_max >= current) {
                chosen = &cap;
            }
        }
    }
    // Copied while the lock is held, since chosen points into the shared capabilities. Afterwards
    // only its being null is tested.
    const PowerUsbPdCap cap = chosen != nullptr ? *chosen : PowerUsbPdCap{};
    vexo_mutex_release(pd->caps_mutex);
    if(chosen == nullptr) {
        return;
    }
    pd->req_voltage = voltage;
    // A wanted current of 0 passes every current test above and is replaced here by the
    // capability's maximum, so the report carries a real figure.
    pd->req_current = current == 0 ? cap.current_max : current;
    pd->req_cap_id = cap.pdo_id;
    pd->req_pps = !cap.is_fixed;
    if(cap.is_fixed) {
        VEXO_LOG_D(kTag, "Request fixed cap %u", cap.pdo_id);
        stop_keep_alive(pd);
        pd->pps_keep_alive = false;
        const uint32_t object = power_usb_pd_request_fixed(cap.pdo_id, pd->req_current);
        send(pd, PowerUsbPdDataRequest, &object, 1);
    } else {
        VEXO_LOG_D(kTag, "Request PPS cap %u", cap.pdo_id);
        const uint32_t object = power_usb_pd_request_pps(cap.pdo_id, voltage, pd->req_current);
        send(pd, PowerUsbPdDataRequest, &object, 1);
        // A source ends a programmable contract that is not requested again in time, so the timer
        // is armed along with the request.
        start_keep_alive(pd);
    }
}

void serve_pending_request(PowerUsbPd* pd) {
    vexo_mutex_acquire(pd->caps_mutex, VexoWaitForever);
    const bool pending = pd->request_pending;
    const uint32_t voltage = pd->pending_voltage;
    const uint32_t current = pd->pending_current;
    // Taken and cleared under the lock, then served outside it, since on_request locks again. A
    // request arriving in the meantime sets the flag anew and posts its own event.
    pd->request_pending = false;
    vexo_mutex_release(pd->caps_mutex);
    if(pending) {
        on_request(pd, voltage, current);
    }
}

void on_keep_alive(PowerUsbPd* pd) {
    // A firing that raced with a stop is stale: its contract is gone.
    if(!pd->keep_alive_running) {
        return;
    }
    pd->pps_keep_alive = true;
    const uint32_t object = power_usb_pd_request_pps(pd->req_cap_id, pd->req_voltage, pd->req_current);
    send(pd, PowerUsbPdDataRequest, &object, 1);
    // The timer fires once per start, so each expiry has to arm the next.
    start_keep_alive(pd);
}

// Drops the contract after a reset from the source. The capability list is kept until the source
// sends a new one or the fallback below wipes it.
void on_hard_reset(PowerUsbPd* pd) {
    reset_request(pd);
    stop_keep_alive(pd);
    vexo_mutex_acquire(pd->caps_mutex, VexoWaitForever);
    pd->caps.cap_id_current = 0;
    vexo_mutex_release(pd->caps_mutex);
    VEXO_LOG_W(kTag, "HRST");
    pd->hrst_count++;
    if(pd->hrst_count > kHardResetsBeforeFallback) {
        pd->hrst_count = 0;
        pd->phy.ops->select_line(pd->phy.phy, 0);
        const uint32_t current = passive_current(pd->cc_line_level);
        set_passive_caps(pd, current);
        pd->report(kDefaultVoltageMv, current, pd->report_context);
        VEXO_LOG_W(kTag, "Fallback to passive mode");
    }
}

} // namespace

// Runs in the timer's context, so it hands the work to the sink's thread, which alone touches the
// port and the protocol state.
extern "C" void power_usb_pd_on_cc_poll_timer(void* context) {
    PdMessage message{};
    message.id = PdEventIdCCPoll;
    post(static_cast<PowerUsbPd*>(context), message);
}

extern "C" void power_usb_pd_on_keep_alive_timer(void* context) {
    PdMessage message{};
    message.id = PdEventIdPpsKeepAlive;
    post(static_cast<PowerUsbPd*>(context), message);
}

extern "C" bool power_usb_pd_keep_alive_running(PowerUsbPd* pd) {
    return pd->keep_alive_running;
}

extern "C" PowerUsbPd* power_usb_pd_alloc(
    PowerUsbPdPhy phy, PowerUsbPdReport report, void* context, VexoMessageQueue** queue) {
    vexo_check(phy.ops != nullptr && report != nullptr && queue != nullptr);
    // Constructed in place because the structure holds atomics. power_usb_pd_free mirrors this
    // with an explicit destructor call followed by free.
    auto* pd = new(malloc(sizeof(PowerUsbPd))) PowerUsbPd{};
    pd->phy = phy;
    pd->report = report;
    pd->report_context = context;
    pd->queue = vexo_message_queue_alloc(kQueueLength, sizeof(PdMessage));
    pd->cc_poll_timer = vexo_timer_alloc(power_usb_pd_on_cc_poll_timer, VexoTimerTypePeriodic, pd);
    pd->keep_alive_timer = vexo_timer_alloc(power_usb_pd_on_keep_alive_timer, VexoTimerTypeOnce, pd);
    // Starts out available, so the first message does not wait for a transmission that never
    // happened.
    pd->tx_free = vexo_semaphore_alloc(1, 1);
    pd->caps_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    pd->caps.passive_mode_current = passive_current(0);
    reset_request(pd);
    pd->src_rev_id = POWER_USB_PD_REVISION_3_0;
    *queue = pd->queue;
    return pd;
}

extern "C" void power_usb_pd_free(PowerUsbPd* pd) {
    // Timers go first, because their callbacks post to the queue freed below.
    vexo_timer_free(pd->cc_poll_timer);
    vexo_timer_free(pd->keep_alive_timer);
    vexo_message_queue_free(pd->queue);
    vexo_semaphore_free(pd->tx_free);
    vexo_mutex_free(pd->caps_mutex);
    pd->~PowerUsbPd();
    free(pd);
}

extern "C" void power_usb_pd_start(PowerUsbPd* pd) {
    PdMessage message{};
    message.id = PdEventIdStart;
    // Waits for room, unlike the other posts, because a lost start event would leave the port off
    // for good.
    vexo_message_queue_put(pd->queue, &message, VexoWaitForever);
}

// Keeps just the newest request: 9000 mV followed by 5000 mV before the sink gets to them sends
// only the 5000 mV one, with a single event. The result comes later through the report callback.
extern "C" void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    vexo_mutex_acquire(pd->caps_mutex, VexoWaitForever);
    const bool posted = pd->request_pending;
    pd->request_pending = true;
    pd->pending_voltage = voltage_mv;
    pd->pending_current = current_ma;
    vexo_mutex_release(pd->caps_mutex);
    if(!posted) {
        // Without waiting: in a full queue the request is served after the next event instead.
        PdMessage message{};
        message.id = PdEventIdRequest;
        vexo_message_queue_put(pd->queue, &message, 0);
    }
}

extern "C" void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out) {
    vexo_check(out != nullptr);
    vexo_mutex_acquire(pd->caps_mutex, VexoWaitForever);
    *out = pd->caps;
    vexo_mutex_release(pd->caps_mutex);
}

extern "C" void power_usb_pd_msg_handler(void* object, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage message;
    // The queue's owner calls this when an event is waiting, so it does not block, and an empty
    // queue stops the system.
    vexo_check(vexo_message_queue_get(static_cast<VexoMessageQueue*>(object), &message, 0) == VexoStatusOk);
    switch(message.id) {
    case PdEventIdCCState:
        apply_cc(pd, message.cc.cc1, message.cc.cc2);
        break;
    case PdEventIdRxDone:
        on_received(pd, message);
        break;
    case PdEventIdRxError:
        VEXO_LOG_W(kTag, "Rx error");
        break;
    case PdEventIdHrst:
        on_hard_reset(pd);
        break;
    case PdEventIdCCPoll:
        // The detectors go quiet after an event, so the periodic poll turns them on again to catch
        // the next change.
        pd->phy.ops->enable_cc_events(pd->phy.phy);
        break;
    case PdEventIdStart:
        on_start(pd);
        break;
    case PdEventIdRequest:
        // Nothing to do here: the event exists to wake the thread, and the call after the switch
        // does the work. If an earlier event already served the request, that call finds none
        // pending.
        break;
    case PdEventIdPpsKeepAlive:
        on_keep_alive(pd);
        break;
    default:
        vexo_crash("Unknown PD event");
    }
    serve_pending_request(pd);
}
