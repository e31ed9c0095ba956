// /api/status/ws: the device state as a stream of binary protobuf messages over a WebSocket, for up
// to four clients, each one a WebSocket transport of the state publisher once it asks for the
// stream with {"enable": true}.
//
// Every connection callback runs in the server thread. The publisher's callback runs in the
// publisher's thread: it only puts the message into the client's queue and wakes the connection.
// The server thread sends one message at a time, the next when the previous one is written, so a
// client that reads slowly fills its queue, and above 5 messages its transport is paused (the
// publisher keeps the latest values meanwhile); it resumes at 2 or fewer.

#include "http_api_private.h"

#include <state_publisher.h>

#include <core/check.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/record.h>

#include <cstdlib>
#include <new>

namespace {

constexpr const char* kTag = "StatusStream";
constexpr size_t kMaxClients = 4;
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kPauseAbove = 5;
constexpr uint32_t kResumeAtOrBelow = 2;
// How long the publisher's thread waits for room in a client's queue.
constexpr VexoWait kQueuePutWait = 10;
constexpr uint32_t kPingPeriodMs = 10000;
constexpr uint32_t kFrameIntervalMs = 100;
constexpr RateLimiterLimit kRateLimit = {1000, 11};
// What a client may send: its commands are a few bytes.
constexpr size_t kReadMessageMax = 1024;
// About what the device's network stack buffers for one connection.
constexpr size_t kSendBuffer = 4096;

enum ClientState {
    ClientStateHandshake = 0,
    ClientStateActive = 1,
    ClientStateRequestingPing = 2,
    ClientStateWaitingPong = 3,
    ClientStateInvalid = 4,
};

struct StatusStreaming;

struct Client {
    bool valid;
    ClientState state;
    // Server thread only, while the connection is open.
    HttpConnection* conn;
    // For the publisher's thread, which wakes the connection by its id.
    uint32_t conn_id;
    WebServerMgr* mgr;
    StatusStreaming* parent;
    WebServerTimer* heartbeat_timer;
    StatePublisherTransportHandle transport_handle;
    // Of SharedByteArray*, one reference each.
    VexoMessageQueue* queue;
};

struct StatusStreaming {
    Client clients[kMaxClients];
    VexoMutex* client_alloc_mutex;
    StatePublisher* state_publisher;
};

void lock(StatusStreaming* streaming) {
    vexo_check(vexo_mutex_acquire(streaming->client_alloc_mutex, VexoWaitForever) == VexoStatusOk);
}

void unlock(StatusStreaming* streaming) {
    vexo_check(vexo_mutex_release(streaming->client_alloc_mutex) == VexoStatusOk);
}

void release_queued(Client* client) {
    SharedByteArray* message = nullptr;
    while(vexo_message_queue_get(client->queue, &message, 0) == VexoStatusOk) shared_byte_array_unref(message);
}

// Under client_alloc_mutex. Removing the transport first means the publisher's callback is no
// longer running and never runs again when the queue goes.
void client_free(Client* client) {
    if(client->transport_handle != STATE_PUBLISHER_NO_TRANSPORT) {
        state_publisher_del_transport(client->parent->state_publisher, client->transport_handle);
    }
    if(client->heartbeat_timer != nullptr) web_srv_timer_free(client->heartbeat_timer);
    if(client->queue != nullptr) {
        release_queued(client);
        vexo_message_queue_free(client->queue);
    }
    *client = Client{};
    client->transport_handle = STATE_PUBLISHER_NO_TRANSPORT;
}

// The publisher's thread.
void client_publish_callback(SharedByteArray* message, void* context) {
    auto* client = static_cast<Client*>(context);
    SharedByteArray* reference = shared_byte_array_ref(message);
    const VexoStatus status = vexo_message_queue_put(client->queue, &reference, kQueuePutWait);
    if(status == VexoStatusOk) {
        if(vexo_message_queue_get_count(client->queue) > kPauseAbove) {
            state_publisher_set_paused(client->parent->state_publisher, client->transport_handle, true);
        }
    } else {
        VEXO_LOG_E(kTag, "Queue overflow, update skipped (%u)", unsigned(-status));
        shared_byte_array_unref(reference);
    }
    web_srv_wakeup(client->mgr, client->conn_id, nullptr, 0);
}

// Moves the client on: the next message when the previous one is out, a ping, or the close.
void client_send_frame(Client* client) {
    HttpConnection* conn = client->conn;
    switch(client->state) {
    case ClientStateActive: {
        // One message in the connection at a time: the queue follows the peer's pace.
        SharedByteArray* message = nullptr;
        if(http_connection_ws_queued(conn) == 0 && vexo_message_queue_get(client->queue, &message, 0) == VexoStatusOk) {
            http_connection_ws_send(conn, HttpWsOpcodeBinary, shared_byte_array_get_data(message),
                                    shared_byte_array_get_size(message));
            shared_byte_array_unref(message);
        }
        if(client->transport_handle != STATE_PUBLISHER_NO_TRANSPORT &&
           vexo_message_queue_get_count(client->queue) <= kResumeAtOrBelow) {
            state_publisher_set_paused(client->parent->state_publisher, client->transport_handle, false);
        }
        break;
    }
    case ClientStateRequestingPing:
        client->state = ClientStateWaitingPong;
        http_connection_ws_send(conn, HttpWsOpcodePing, nullptr, 0);
        break;
    case ClientStateInvalid: http_connection_close_after_send(conn); break;
    case ClientStateHandshake:
    case ClientStateWaitingPong: break;
    }
}

Client* client_of(HttpConnection* conn) {
    return static_cast<Client*>(http_connection_get_context(conn)->context);
}

void client_on_wakeup(HttpConnection* conn, const void*, size_t) {
    client_send_frame(client_of(conn));
}

void client_on_sent(HttpConnection* conn) {
    client_send_frame(client_of(conn));
}

void client_on_timer(void* context) {
    auto* client = static_cast<Client*>(context);
    if(client->state == ClientStateActive) {
        client->state = ClientStateRequestingPing;
    } else if(client->state == ClientStateWaitingPong) {
        client->state = ClientStateInvalid;
    }
    client_send_frame(client);
}

void client_connection_open(HttpConnection* conn, const HttpMessage*) {
    Client* client = client_of(conn);
    client->state = ClientStateActive;
    client->conn = conn;
    client->mgr = http_connection_get_mgr(conn);
    client->heartbeat_timer = web_srv_timer_alloc(client->mgr, client_on_timer, client);
    web_srv_timer_start(client->heartbeat_timer, kPingPeriodMs, true);
    client->queue = vexo_message_queue_alloc(kQueueLength, sizeof(SharedByteArray*));
    http_connection_ws_set_read_message_max(conn, kReadMessageMax);
    http_connection_set_send_buffer(conn, kSendBuffer);
}

void client_set_enabled(Client* client, bool enable) {
    StatePublisher* publisher = client->parent->state_publisher;
    if(enable && client->transport_handle == STATE_PUBLISHER_NO_TRANSPORT) {
        client->transport_handle = state_publisher_add_transport(publisher, StatePublisherTransportClassWebSocket,
                                                                 kFrameIntervalMs, kRateLimit,
                                                                 client_publish_callback, client);
    } else if(!enable && client->transport_handle != STATE_PUBLISHER_NO_TRANSPORT) {
        state_publisher_del_transport(publisher, client->transport_handle);
        client->transport_handle = STATE_PUBLISHER_NO_TRANSPORT;
    }
}

void client_on_text(Client* client, const HttpWsMessage* msg) {
    cJSON* json = cJSON_ParseWithLength(reinterpret_cast<const char*>(msg->data), msg->len);
    const cJSON* enable = cJSON_GetObjectItemCaseSensitive(json, "enable");
    if(cJSON_IsBool(enable)) {
        client_set_enabled(client, cJSON_IsTrue(enable));
    } else {
        VEXO_LOG_E(kTag, "bad request");
    }
    cJSON_Delete(json);
}

void client_on_message(HttpConnection* conn, const HttpWsMessage* msg) {
    Client* client = client_of(conn);
    if(client->state == ClientStateHandshake || client->state == ClientStateInvalid) return;
    switch(msg->opcode) {
    case HttpWsOpcodePong:
        client->state = ClientStateActive;
        web_srv_timer_start(client->heartbeat_timer, kPingPeriodMs, true);
        client_send_frame(client);
        break;
    case HttpWsOpcodeText: client_on_text(client, msg); break;
    // The server has answered it already, with the same payload.
    case HttpWsOpcodePing: client_send_frame(client); break;
    default: break;
    }
}

void client_connection_close(HttpConnection* conn) {
    Client* client = client_of(conn);
    StatusStreaming* streaming = client->parent;
    lock(streaming);
    client_free(client);
    unlock(streaming);
    *http_connection_get_context(conn) = ConnectionContext{};
}

// A client beyond the fourth learns why in one message, then the connection closes.
void client_connection_on_open_rejected(HttpConnection* conn, const HttpMessage*) {
    SharedByteArray* message = nullptr;
    if(state_publisher_serialize_error_message(&message, ZUN_Error_Severity_FATAL, ZUN_Error_Cause_RESOURCE_LIMIT)) {
        http_connection_ws_send(conn, HttpWsOpcodeBinary, shared_byte_array_get_data(message),
                                shared_byte_array_get_size(message));
        shared_byte_array_unref(message);
    }
    http_connection_close_after_send(conn);
}

void* status_ws_alloc() {
    auto* streaming = new(malloc(sizeof(StatusStreaming))) StatusStreaming{};
    for(Client& client : streaming->clients) client.transport_handle = STATE_PUBLISHER_NO_TRANSPORT;
    streaming->client_alloc_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    return streaming;
}

void status_ws_free(void* context) {
    auto* streaming = static_cast<StatusStreaming*>(context);
    lock(streaming);
    for(Client& client : streaming->clients) {
        if(client.valid) client_free(&client);
    }
    unlock(streaming);
    if(streaming->state_publisher != nullptr) vexo_record_close(RECORD_STATE_PUBLISHER);
    vexo_mutex_free(streaming->client_alloc_mutex);
    streaming->~StatusStreaming();
    free(streaming);
}

bool http_api_status_ws_callback(
    const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void* context) {
    if(!vexo_string_empty(path)) return false;
    auto* streaming = static_cast<StatusStreaming*>(context);
    // The server never waits for the publisher: until its record is there, clients are told 503.
    if(streaming->state_publisher == nullptr) {
        streaming->state_publisher = static_cast<StatePublisher*>(http_api_open_service(conn, RECORD_STATE_PUBLISHER));
        if(streaming->state_publisher == nullptr) return true;
    }
    // A GET that names a key but is no upgrade.
    if(!http_connection_ws_upgrade(conn, msg, nullptr)) {
        http_reply_error(conn, 400, "Bad Request");
        return true;
    }
    ConnectionContext* slots = http_connection_get_context(conn);
    lock(streaming);
    Client* client = nullptr;
    for(Client& candidate : streaming->clients) {
        if(!candidate.valid) {
            client = &candidate;
            break;
        }
    }
    if(client != nullptr) {
        client->valid = true;
        client->state = ClientStateHandshake;
        client->conn_id = http_connection_get_id(conn);
        client->parent = streaming;
        slots->ws.on_open = client_connection_open;
        slots->ws.on_message = client_on_message;
        slots->ws.on_sent = client_on_sent;
        slots->on_close = client_connection_close;
        slots->on_wakeup = client_on_wakeup;
        slots->context = client;
    } else {
        VEXO_LOG_W(kTag, "No available websockets");
        slots->ws.on_open = client_connection_on_open_rejected;
    }
    unlock(streaming);
    return true;
}

} // namespace

const HttpHandler http_api_status_ws_handler = {.uri = "status/ws",
                                                .method = HttpMethodWebSocket,
                                                .type = HttpHandlerCustom,
                                                .ctx_alloc = status_ws_alloc,
                                                .ctx_free = status_ws_free,
                                                .on_request = http_api_status_ws_callback};
