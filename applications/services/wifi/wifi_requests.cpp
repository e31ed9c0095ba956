// The Wi-Fi state machine on the service thread: requests, answers, the co-processor's own
// reports and the state transitions.

#include "wifi_private.h"

#include <intercom.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>

#include <algorithm>
#include <cstring>

namespace {

// The service thread itself is blocked for this long at most while sending. The other two limits
// run on timers, one after the other: a Connect may use 30 s for its answer and then another 30 s
// for its address.
constexpr uint32_t kSendTimeoutMs = 5000;
constexpr uint32_t kAnswerTimeoutMs = 30000;
constexpr uint32_t kIpTimeoutMs = 30000;

// An answer has its type in byte 0, its status in byte 1 and its data from byte 4. 28 records of
// 36 bytes take 1008 bytes, which ends exactly at the count in byte 1012.
constexpr size_t kScanRecordsAt = 4;
constexpr size_t kScanRecordSize = 36;
constexpr size_t kScanCountAt = 1012;

// BackendInfo states.
constexpr uint8_t kBackendAbandoned = 0;
constexpr uint8_t kBackendBack = 1;
constexpr uint8_t kBackendLost = 2;

WifiState current_state(Wifi* instance) {
    WifiInfo info;
    vexo_state_get(instance->state, &info);
    return info.state;
}

// This clears `state` too, so transition() has to write the new state after calling it.
void reset_info(WifiInfo* info) {
    std::memset(info, 0, sizeof *info);
    info->rssi = -99;
}

// Moves to `to`; `credentials` for Connecting, `ip_config` for Connected. Any other transition
// than the table's is a broken invariant.
void transition(Wifi* instance, WifiState to, const WifiCredentials* credentials = nullptr,
                const WifiIpConfig* ip_config = nullptr) {
    auto* info = static_cast<WifiInfo*>(vexo_state_acquire(instance->state));
    const WifiState from = info->state;
    if(from >= WifiStateMax) {
        vexo_crash("Invalid WifiState value");
    }
    // Unknown can be entered from every other state, which is what Deinit needs.
    if(to == WifiStateUnknown) {
        if(from == WifiStateUnknown) {
            vexo_crash("Invalid transition to WifiStateUnknown");
        }
        reset_info(info);
    } else {
        switch(from) {
        case WifiStateUnknown:
            if(to != WifiStateDisconnected) {
                vexo_crash("Invalid transition from WifiStateUnknown");
            }
            reset_info(info);
            break;
        case WifiStateDisconnected:
            if(to != WifiStateConnecting) {
                vexo_crash("Invalid transition from WifiStateDisconnected");
            }
            // `credentials` is read without a check here, so a caller moving to Connecting must
            // pass it; the same goes for `ip_config` when moving to Connected.
            std::memcpy(info->ssid, credentials->ssid, WIFI_SSID_SIZE);
            // The source may fill the whole array, and the SSID is later logged as a C string.
            info->ssid[WIFI_SSID_SIZE - 1] = '\0';
            info->security_mode = credentials->security_mode;
            break;
        case WifiStateConnecting:
            if(to == WifiStateConnected) {
                info->ip_config = *ip_config;
            } else if(to != WifiStateDisconnected && to != WifiStateDisconnecting) {
                vexo_crash("Invalid transition from WifiStateConnecting");
            }
            break;
        // SSID and IP configuration are kept on purpose of the next step: Reconnecting logs the
        // one and brings the interface up with the other.
        case WifiStateConnected:
            if(to != WifiStateDisconnecting && to != WifiStateReconnecting) {
                vexo_crash("Invalid transition from WifiStateConnected");
            }
            break;
        case WifiStateDisconnecting:
            if(to != WifiStateDisconnected) {
                vexo_crash("Invalid transition from WifiStateDisconnecting");
            }
            reset_info(info);
            break;
        case WifiStateReconnecting:
            if(to == WifiStateDisconnected) {
                reset_info(info);
            } else if(to == WifiStateConnected) {
                info->ip_config = *ip_config;
            } else if(to != WifiStateDisconnecting) {
                vexo_crash("Invalid transition from WifiStateReconnecting");
            }
            break;
        default:
            break;
        }
    }
    // Comes after the switch because reset_info() may have zeroed it.
    info->state = to;
    vexo_state_release(instance->state);
}

void log_failure(WifiRequestType type, WifiStatus status) {
    VEXO_LOG_E(WIFI_TAG, "Request type: %d failed with status: %d", type, status);
}

void log_connection(Wifi* instance) {
    WifiInfo info;
    vexo_state_get(instance->state, &info);
    VEXO_LOG_I(WIFI_TAG, "Connection success\r\n\tSSID:\t\t%s\r\n\tIPv4 address:\t%hhu.%hhu.%hhu.%hhu", info.ssid,
               info.ip_config.ip4.address.bytes[0], info.ip_config.ip4.address.bytes[1],
               info.ip_config.ip4.address.bytes[2], info.ip_config.ip4.address.bytes[3]);
}

// Tells the waiting caller (if any) and forgets it: the caller may free its lock at once.
void finish(Wifi* instance, WifiStatus status) {
    WifiMessage& message = instance->current;
    if(message.lock != nullptr) {
        // WifiStatusMax means that no result is set yet. A result stored earlier wins: after a
        // failed IP configuration the caller gets WifiStatusConfigurationFailed, although the
        // Disconnect that follows succeeds.
        if(*message.status == WifiStatusMax) {
            *message.status = status;
        }
        // The lock is taken out of the message before it is signalled, so a second finish() for
        // the same request finds nothing and does no harm to a caller that has already gone.
        VexoApiLock lock = message.lock;
        message.lock = nullptr;
        message.status = nullptr;
        vexo_event_flag_set(lock, 1);
    }
}

// Ends the current request in every respect: caller, flags, answer timer and semaphore. Code that
// runs after it must not count on the request any more.
void unlock(Wifi* instance, WifiStatus status) {
    finish(instance, status);
    instance->active = false;
    instance->pending = false;
    vexo_event_loop_timer_stop(instance->response_timer);
    // Released last and only if this request holds it. From then on another caller may write
    // `api_message` and post its own request.
    if(instance->holds_semaphore) {
        instance->holds_semaphore = false;
        vexo_semaphore_release(instance->api_semaphore);
    }
}

// What an error answer of `type` leaves behind: a failed Connect or Disconnect is no connection.
void fail(Wifi* instance, WifiRequestType type, WifiStatus status) {
    // Other failures leave the state alone: a failed Init stays in Unknown and a failed Scan in
    // Disconnected, so both can be tried again.
    if(type == WifiRequestTypeConnect || type == WifiRequestTypeDisconnect) {
        const WifiState state = current_state(instance);
        if(state == WifiStateConnecting || state == WifiStateDisconnecting) {
            // A Connect fails here before its interface was brought up, since bring_up() runs only
            // after a good answer. A Disconnect may come from Connected and has to take the
            // interface down.
            if(type == WifiRequestTypeDisconnect) {
                wifi_netif_down(instance);
            }
            transition(instance, WifiStateDisconnected);
        }
    }
    unlock(instance, status);
}

// Decides from the state alone whether a request may start. The result goes to the caller as it
// is, so each refusal has the status that fits its request.
WifiStatus check(WifiRequestType type, WifiState state) {
    switch(type) {
    case WifiRequestTypeInit:
        return state == WifiStateUnknown ? WifiStatusOk : WifiStatusError;
    case WifiRequestTypeScan:
        return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusScanNotPossible;
    case WifiRequestTypeConnect:
        return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusAlreadyConnected;
    case WifiRequestTypeDisconnect:
        // Connecting is allowed because a Connect without an IP configuration is turned into a
        // Disconnect while still in that state, and because an override may interrupt a Connect.
        return state == WifiStateConnected || state == WifiStateConnecting || state == WifiStateReconnecting
                   ? WifiStatusOk
                   : WifiStatusAlreadyDisconnected;
    case WifiRequestTypeForget:
        return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusError;
    case WifiRequestTypeDeinit:
        return state != WifiStateUnknown ? WifiStatusOk : WifiStatusError;
    default:
        vexo_crash("Invalid WifiRequestType");
    }
}

void on_control_frame(const void* data, size_t size, void* context) {
    auto* instance = static_cast<Wifi*>(context);
    // Later code reads fixed offsets up to byte 1012 without checking again, so only whole answers
    // may enter the queue.
    if(size != WIFI_RESPONSE_SIZE) {
        VEXO_LOG_W(WIFI_TAG, "Response of %u bytes dropped", static_cast<unsigned>(size));
        return;
    }
    // The link's receive thread never waits here: the service thread takes answers at once, and
    // one that finds the queue full is answered by the request's own timeout.
    if(vexo_message_queue_put(instance->response_queue, data, 0) != VexoStatusOk) {
        VEXO_LOG_W(WIFI_TAG, "Response of type %u dropped: queue full", static_cast<const uint8_t*>(data)[0]);
    }
}

// Expects the request's data in the buffer from byte 1 on and fills in the type. When sending
// fails, the request has already been ended on return, so callers do nothing after it.
void send(Wifi* instance) {
    const WifiRequestType type = instance->current.request_type;
    instance->request[0] = type;
    const size_t sent = intercom_tx(instance->control_channel, instance->request.data(), WIFI_REQUEST_SIZE, kSendTimeoutMs);
    if(sent < WIFI_REQUEST_SIZE) {
        log_failure(type, WifiStatusTimeout);
        fail(instance, type, WifiStatusTimeout);
        return;
    }
    // Set after sending, yet no answer can be missed: answers wait in the queue until this thread
    // is back in its loop.
    instance->pending = true;
    vexo_event_loop_timer_start(instance->response_timer, kAnswerTimeoutMs);
}

// Starts `current`, either a new request or one that ip_done() has turned into a Disconnect. The
// state is checked before anything is changed, so a refused request leaves no trace but its
// status.
void process(Wifi* instance) {
    WifiMessage& message = instance->current;
    const WifiStatus status = check(message.request_type, current_state(instance));
    if(status != WifiStatusOk) {
        log_failure(message.request_type, status);
        unlock(instance, status);
        return;
    }
    switch(message.request_type) {
    case WifiRequestTypeInit:
        VEXO_LOG_I(WIFI_TAG, "Initializing");
        // The channel survives a Deinit, so a later Init uses the one that is open.
        if(instance->control_channel == nullptr) {
            instance->control_channel =
                intercom_channel_open(instance->intercom, IntercomChannelIdWifiControl, on_control_frame, instance);
        }
        send(instance);
        break;
    case WifiRequestTypeConnect: {
        const WifiCredentials& credentials = message.connect_message.credentials;
        std::memcpy(instance->request.data() + 1, &credentials, sizeof credentials);
        // The state moves before sending, so that fail() finds Connecting and can go back to
        // Disconnected if the send or the answer fails.
        transition(instance, WifiStateConnecting, &credentials);
        VEXO_LOG_I(WIFI_TAG, "Connecting to \"%s\"", credentials.ssid);
        send(instance);
        break;
    }
    case WifiRequestTypeDisconnect:
        VEXO_LOG_I(WIFI_TAG, "Disconnecting");
        transition(instance, WifiStateDisconnecting);
        send(instance);
        break;
    case WifiRequestTypeScan:
        send(instance);
        break;
    // Forget and Deinit are done here on the spot: nothing is sent, so they end without waiting
    // for an answer.
    case WifiRequestTypeForget:
        VEXO_LOG_I(WIFI_TAG, "Forgetting saved network");
        wifi_settings_reset(nullptr);
        unlock(instance, WifiStatusOk);
        break;
    case WifiRequestTypeDeinit:
        VEXO_LOG_W(WIFI_TAG, "Deinitializing due to error");
        // Also ends a wait for an IP configuration, so neither its timer nor a late event acts on
        // the Unknown state.
        wifi_netif_down(instance);
        transition(instance, WifiStateUnknown);
        unlock(instance, WifiStatusOk);
        break;
    default:
        vexo_crash("Invalid WifiRequestType");
    }
}

// Runs from the loop after the Init answer has been handled. It cannot run earlier, as
// wifi_schedule() needs the API semaphore that the Init request may still hold.
void apply_saved_settings(void* context) {
    auto* instance = static_cast<Wifi*>(context);
    WifiSettings settings{};
    wifi_settings_load(&settings);
    if(settings.credentials.ssid[0] == '\0') {
        VEXO_LOG_I(WIFI_TAG, "No SSID specified");
        return;
    }
    wifi_schedule(instance, WifiRequestTypeConnect, &settings.credentials, &settings.ip_config);
}

// The interface has its configuration (or will never get it): ends what waited for it.
void ip_done(Wifi* instance, bool configured) {
    // The purpose is copied and the wait cleared before anything else, so a late event or timeout
    // for the same wait is ignored by its handler.
    const WifiIpWait purpose = instance->ip_wait;
    instance->ip_wait = WifiIpWait::None;
    vexo_event_loop_timer_stop(instance->ip_timer);
    if(purpose == WifiIpWait::Connect) {
        WifiMessage& message = instance->current;
        if(configured) {
            // The state gets the configuration actually in use, while the saved settings below get
            // the requested one. A network set to DHCP is therefore saved as DHCP and not with its
            // present lease.
            const WifiIpConfig config = wifi_netif_read_config(instance);
            transition(instance, WifiStateConnected, nullptr, &config);
            WifiSettings settings{message.connect_message.credentials, message.connect_message.ip_config};
            // Settings are saved only once the connection has worked, so a mistyped passphrase
            // does not replace a good network.
            wifi_settings_save(&settings);
            log_connection(instance);
            unlock(instance, WifiStatusOk);
        } else {
            // Undone by a Disconnect whose answer ends the request; its caller learns why.
            if(message.status != nullptr && *message.status == WifiStatusMax) {
                *message.status = WifiStatusConfigurationFailed;
            }
            // Only the type changes. The message keeps its lock and the semaphore, so the caller
            // waits on until the Disconnect has ended.
            message.request_type = WifiRequestTypeDisconnect;
            process(instance);
        }
    } else if(purpose == WifiIpWait::Reconnect) {
        if(configured) {
            const WifiIpConfig config = wifi_netif_read_config(instance);
            transition(instance, WifiStateConnected, nullptr, &config);
            log_connection(instance);
        } else {
            // A reconnect has no request of its own in `current`, so the Disconnect is posted as a
            // new one.
            wifi_schedule(instance, WifiRequestTypeDisconnect, nullptr, nullptr);
        }
    }
}

void bring_up(Wifi* instance, WifiIpWait purpose, const WifiIpConfig& config) {
    // True means that the static configuration is already in place, so the wait is opened and
    // closed at once without a timer. `ip_wait` must be set first because ip_done() takes the
    // purpose from it.
    if(wifi_netif_up(instance, &config)) {
        instance->ip_wait = purpose;
        ip_done(instance, true);
        return;
    }
    VEXO_LOG_I(WIFI_TAG, "Waiting for IP configuration");
    // Setting this after DHCP has started is early enough: the event with the lease is handled by
    // this same thread, later.
    instance->ip_wait = purpose;
    vexo_event_loop_timer_start(instance->ip_timer, kIpTimeoutMs);
}

// Handles reports that answer no request. They act on the state only, and leave `current` and its
// flags untouched.
void backend_info(Wifi* instance, const uint8_t* response) {
    const uint8_t report = response[4];
    const WifiState state = current_state(instance);
    // A copy taken before any transition, because the SSID and the configuration are still needed
    // while the shared one changes.
    WifiInfo info;
    vexo_state_get(instance->state, &info);
    // Losing the network takes the interface down but keeps the state's SSID and configuration. A
    // report that fits none of these three cases changes no state.
    if(state == WifiStateConnected && report == kBackendLost) {
        VEXO_LOG_W(WIFI_TAG, "Disconnected from \"%s\", trying to reconnect", info.ssid);
        wifi_netif_down(instance);
        transition(instance, WifiStateReconnecting);
    } else if(state == WifiStateReconnecting && report == kBackendBack) {
        VEXO_LOG_I(WIFI_TAG, "Reconnected to \"%s\"", info.ssid);
        bring_up(instance, WifiIpWait::Reconnect, info.ip_config);
    } else if(state == WifiStateReconnecting && report == kBackendAbandoned) {
        // The network may be given up while a reconnect is still waiting for its address; this
        // ends that wait as well.
        wifi_netif_down(instance);
        transition(instance, WifiStateDisconnected);
    }
    auto* stored = static_cast<WifiInfo*>(vexo_state_acquire(instance->state));
    // Done after the transitions, since reset_info() would wipe these values. Copying bytes avoids
    // reading numbers from the buffer at unaligned addresses.
    std::memcpy(stored->bssid, response + 5, sizeof stored->bssid);
    std::memcpy(&stored->rssi, response + 12, sizeof stored->rssi);
    std::memcpy(&stored->channel, response + 16, sizeof stored->channel);
    vexo_state_release(instance->state);
}

void answer(Wifi* instance, const uint8_t* response) {
    WifiMessage& message = instance->current;
    const WifiRequestType type = response[0];
    const WifiStatus status = response[1];
    // The answer has arrived, so a timeout that is already due finds nothing pending and returns.
    instance->pending = false;
    vexo_event_loop_timer_stop(instance->response_timer);
    if(status != WifiStatusOk) {
        log_failure(type, status);
        fail(instance, type, status);
        return;
    }
    switch(type) {
    case WifiRequestTypeInit:
        // An Init answer carries the interface's hardware address from byte 4.
        wifi_netif_add(instance, response + 4);
        transition(instance, WifiStateDisconnected);
        // Only queued here. The saved network can be scheduled once unlock() below has released
        // the semaphore.
        vexo_event_loop_pend_callback(instance->event_loop, apply_saved_settings, instance);
        unlock(instance, WifiStatusOk);
        break;
    case WifiRequestTypeScan: {
        // The smallest of the caller's room, the reported count and the service's limit: room for
        // 10 and 23 reported gives at most 10. The caller's array is never written past its end.
        const uint8_t n = std::min<uint8_t>(
            {message.scan_message.max_count, response[kScanCountAt], static_cast<uint8_t>(WIFI_SCAN_RESULTS_MAX)});
        for(uint8_t i = 0; i < n; ++i) {
            WifiScanResult& result = message.scan_message.data[i];
            // Record i starts at 4 + 36 * i, so record 2 is at byte 76. The bytes are copied as
            // they are, which requires WifiScanResult to have the record's layout.
            std::memcpy(&result, response + kScanRecordsAt + kScanRecordSize * i, kScanRecordSize);
            result.ssid[WIFI_SSID_SIZE - 1] = '\0';
        }
        *message.scan_message.count = n;
        unlock(instance, WifiStatusOk);
        break;
    }
    case WifiRequestTypeConnect:
        // A good answer is only half of a Connect. The request stays active, without being
        // pending, until ip_done() ends it.
        bring_up(instance, WifiIpWait::Connect, message.connect_message.ip_config);
        break;
    case WifiRequestTypeDisconnect:
        wifi_netif_down(instance);
        transition(instance, WifiStateDisconnected);
        unlock(instance, WifiStatusOk);
        break;
    default:
        unlock(instance, WifiStatusOk);
        break;
    }
}

} // namespace

void wifi_on_custom_event(uint32_t events, void* context) {
    auto* instance = static_cast<Wifi*>(context);
    if(events & ~static_cast<uint32_t>(WifiEventRequest | WifiEventIpConfigured)) {
        vexo_crash("Invalid Wifi custom event");
    }
    if(events & WifiEventRequest) {
        {
            // Callers write `api_message` on their own threads; the service works on its copy from
            // here on.
            std::lock_guard lock(instance->api_mutex);
            instance->current = instance->api_message;
        }
        instance->active = true;
        // Whoever posted the event took the semaphore, and unlock() gives it back on this thread.
        instance->holds_semaphore = true;
        instance->pending = false;
        process(instance);
    }
    // The event alone proves nothing, as it may stem from an earlier wait. So there must be a wait
    // now and the interface must hold a leased address.
    if((events & WifiEventIpConfigured) && instance->ip_wait != WifiIpWait::None && wifi_netif_has_dhcp_address(instance)) {
        ip_done(instance, true);
    }
}

void wifi_on_response(VexoEventLoopObject* object, void* context) {
    auto* instance = static_cast<Wifi*>(context);
    uint8_t response[WIFI_RESPONSE_SIZE];
    if(vexo_message_queue_get(instance->response_queue, response, 0) != VexoStatusOk) {
        return;
    }
    const WifiRequestType type = response[0];
    // These reports come at any time, so they are sorted out before the check for a pending
    // request.
    if(type == WifiRequestTypeBackendInfo) {
        backend_info(instance, response);
        return;
    }
    // Drops answers that come too late, for example that of a timed-out Scan arriving while a
    // Connect is pending.
    if(!instance->active || !instance->pending || instance->current.request_type != type) {
        VEXO_LOG_W(WIFI_TAG, "Response of type %u dropped: no such request pending", type);
        return;
    }
    answer(instance, response);
}

// Puts a request in place of the one in progress without waiting for it. The state stays as it is,
// so process() judges the new request by how far the old one got: a Connect under way can be met
// by a Disconnect.
void wifi_on_override(VexoEventLoopObject* object, void* context) {
    auto* instance = static_cast<Wifi*>(context);
    WifiMessage message{};
    if(vexo_message_queue_get(instance->override_queue, &message, 0) != VexoStatusOk) {
        return;
    }
    bool holds = false;
    if(instance->active) {
        // Only the old caller is let go. unlock() would also release the semaphore, and another
        // caller could get in before the override.
        finish(instance, WifiStatusError);
        holds = instance->holds_semaphore;
    } else {
        // If the semaphore is taken, the override runs without it, and `holds` keeps unlock() from
        // releasing what belongs to someone else.
        holds = vexo_semaphore_acquire(instance->api_semaphore, 0) == VexoStatusOk;
    }
    // Answers to the interrupted request may be waiting already and must not be taken for answers
    // to the new one.
    vexo_message_queue_reset(instance->response_queue);
    vexo_event_loop_timer_stop(instance->response_timer);
    vexo_event_loop_timer_stop(instance->ip_timer);
    instance->ip_wait = WifiIpWait::None;
    instance->current = message;
    instance->active = true;
    instance->holds_semaphore = holds;
    instance->pending = false;
    process(instance);
}

void wifi_on_response_timeout(void* context) {
    auto* instance = static_cast<Wifi*>(context);
    // The timer may run out just as the request ends; then there is nothing left to fail.
    if(!instance->active || !instance->pending) {
        return;
    }
    instance->pending = false;
    const WifiRequestType type = instance->current.request_type;
    log_failure(type, WifiStatusTimeout);
    fail(instance, type, WifiStatusTimeout);
}

void wifi_on_ip_timeout(void* context) {
    auto* instance = static_cast<Wifi*>(context);
    if(instance->ip_wait == WifiIpWait::None) {
        return;
    }
    VEXO_LOG_E(WIFI_TAG, "Failed to receive IP configuration");
    // For a Connect this starts a Disconnect that carries the failure to the caller; for a
    // reconnect it schedules one.
    ip_done(instance, false);
}
