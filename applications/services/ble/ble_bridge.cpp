// The HTTP bridge: what a central writes to "Uart Rx" goes unchanged into a TCP connection to the
// device's own web server at the loopback address; what the server answers comes back as "Uart
// Tx" writes of at most 237 bytes, one at a time, each acknowledged before the next; "Uart Cnt"
// announces every new connection. The bridge parses no HTTP.
//
// Everything the connection does runs on "BleHttp", in its io_context; the Bluetooth thread only
// posts to it (chunks, acknowledgements, session resets), so neither thread ever waits for the
// other for long: the bridge waits for an acknowledgement on a timer, not by blocking, and keeps
// taking the central's chunks meanwhile.

#include "ble_private.h"

#include <network.h>
#include <network_asio.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#define TAG "BleHttp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr size_t kChunk = 237;
constexpr uint32_t kLockMs = 100;
constexpr uint32_t kPollMs = 1000;
constexpr auto kAckTimeout = std::chrono::milliseconds(4000);
constexpr uint32_t kTakeTimeoutMs = 4000;
constexpr auto kRetryDelay = std::chrono::milliseconds(1000);
constexpr size_t kReadSize = 4096;
// Bytes from the central waiting for the server (while connecting, or while the server reads
// slowly); past this the bridge takes no more chunks until the backlog shrinks.
constexpr size_t kBacklogMax = 16 * 1024;

} // namespace

struct BleHttpRepeater {
    asio::io_context mgr;
    tcp::socket conn{mgr};
    VexoThread* thread = nullptr;
    // One token: the bridge can take the central's next chunk.
    VexoSemaphore* uart_conn_sync = nullptr;
    Ble* ble = nullptr;
    std::atomic<bool> exit{false};
    uint32_t current_request_num = 0;  // the session the connection carries (0: none yet)
    uint32_t previous_request_num = 0; // the last session announced on "Uart Cnt"

    // The rest belongs to "BleHttp".
    asio::executor_work_guard<asio::io_context::executor_type> work{mgr.get_executor()};
    asio::steady_timer ack_timer{mgr};
    asio::steady_timer retry_timer{mgr};
    // Bumped whenever the connection ends, so that late completions of the old one do nothing.
    uint32_t generation = 0;
    bool connected = false;
    bool writing = false;
    std::string to_server;  // the central's bytes not yet written
    std::string in_flight;  // the bytes of the write under way
    bool sync_owed = false; // a chunk was taken without giving the token back
    std::array<char, kReadSize> read_buf{};
    std::string to_central; // the server's bytes not yet acknowledged by the central
    size_t chunk_size = 0;  // the "Uart Tx" write that waits for its acknowledgement (0: none)
};

namespace {

VexoMutex* g_start_stop = nullptr;
BleHttpRepeater* g_repeater = nullptr;

void connect(BleHttpRepeater* r);
void read_server(BleHttpRepeater* r);
void send_to_central(BleHttpRepeater* r);

void give_token(BleHttpRepeater* r) {
    if (r->sync_owed && r->to_server.size() + r->in_flight.size() < kBacklogMax) {
        r->sync_owed = false;
        vexo_semaphore_release(r->uart_conn_sync);
    }
}

// The connection ended (the server closed it, it failed, or the session was reset): the next
// session is announced and a new connection made at once. What the central writes meanwhile
// waits for it.
void on_closed(BleHttpRepeater* r) {
    boost::system::error_code ignored;
    r->conn.close(ignored);
    ++r->generation;
    r->connected = false;
    r->writing = false;
    r->in_flight.clear();
    r->to_central.clear();
    r->chunk_size = 0;
    r->ack_timer.cancel();
    r->retry_timer.cancel();
    give_token(r);
    if (r->exit) {
        return;
    }
    // The number of the session to come, so that after a reset the central sees 1, never the 0
    // it has just written itself.
    r->current_request_num++;
    r->previous_request_num = r->current_request_num;
    ble_uart_session_set_value(r->ble, r->current_request_num);
    connect(r);
}

void reset_session(BleHttpRepeater* r) {
    r->current_request_num = 0;
    r->previous_request_num = 0;
    r->to_server.clear();
    on_closed(r);
}

void write_server(BleHttpRepeater* r) {
    if (!r->connected || r->writing || r->to_server.empty()) {
        return;
    }
    r->writing = true;
    r->in_flight.swap(r->to_server);
    asio::async_write(r->conn, asio::buffer(r->in_flight),
                      [r, generation = r->generation](const boost::system::error_code& ec, size_t) {
                          if (generation != r->generation) {
                              return;
                          }
                          r->writing = false;
                          r->in_flight.clear();
                          if (ec) {
                              VEXO_LOG_D(TAG, "Write failed: %s", ec.message().c_str());
                              on_closed(r);
                              return;
                          }
                          give_token(r);
                          write_server(r);
                      });
}

void on_chunk(BleHttpRepeater* r, const std::string& chunk) {
    r->to_server += chunk;
    r->sync_owed = true;
    give_token(r);
    write_server(r);
}

void on_ack(BleHttpRepeater* r) {
    if (r->chunk_size == 0) {
        return; // late: its session is gone
    }
    r->ack_timer.cancel();
    r->to_central.erase(0, r->chunk_size);
    r->chunk_size = 0;
    send_to_central(r);
}

// The next "Uart Tx" write, or, with everything acknowledged, the next read from the server:
// the server is read no faster than the central takes its bytes.
void send_to_central(BleHttpRepeater* r) {
    if (r->to_central.empty()) {
        if (r->connected) {
            read_server(r);
        }
        return;
    }
    r->chunk_size = std::min(r->to_central.size(), kChunk);
    if (!ble_uart_tx_data(r->ble, BleUartChannelNordic, r->to_central.data(), r->chunk_size)) {
        // No acknowledgement can come for a write that never left.
        VEXO_LOG_W(TAG, "Uart Tx refused, session reset");
        reset_session(r);
        return;
    }
    r->ack_timer.expires_after(kAckTimeout);
    r->ack_timer.async_wait([r, generation = r->generation](const boost::system::error_code& ec) {
        if (ec || generation != r->generation) {
            return;
        }
        VEXO_LOG_W(TAG, "Session reset by timeout");
        reset_session(r);
    });
}

void read_server(BleHttpRepeater* r) {
    r->conn.async_read_some(asio::buffer(r->read_buf),
                            [r, generation = r->generation](const boost::system::error_code& ec, size_t size) {
                                if (generation != r->generation) {
                                    return;
                                }
                                if (ec) {
                                    VEXO_LOG_D(TAG, "Connection closed: %s", ec.message().c_str());
                                    on_closed(r);
                                    return;
                                }
                                r->to_central.assign(r->read_buf.data(), size);
                                send_to_central(r);
                            });
}

void on_connected(BleHttpRepeater* r) {
    r->connected = true;
    if (r->current_request_num == 0) {
        r->current_request_num = 1; // the first session is the one the central finds
    }
    VEXO_LOG_D(TAG, "Session: %ld", static_cast<long>(r->current_request_num));
    boost::system::error_code ignored;
    // Requests and answers are small writes that the other side waits for.
    r->conn.set_option(tcp::no_delay(true), ignored);
    write_server(r);
    read_server(r);
}

void connect(BleHttpRepeater* r) {
    const tcp::endpoint server(asio::ip::address_v4::loopback(), network_get_http_port());
    r->conn.async_connect(server, [r, generation = r->generation](const boost::system::error_code& ec) {
        if (generation != r->generation || r->exit) {
            return;
        }
        if (!ec) {
            on_connected(r);
            return;
        }
        // The web server may not listen yet (it starts after this service): try again later,
        // not in a loop on a refused port.
        VEXO_LOG_D(TAG, "Connect failed: %s", ec.message().c_str());
        boost::system::error_code ignored;
        r->conn.close(ignored);
        r->retry_timer.expires_after(kRetryDelay);
        r->retry_timer.async_wait([r, generation](const boost::system::error_code& wait_ec) {
            if (!wait_ec && generation == r->generation && !r->exit) {
                connect(r);
            }
        });
    });
}

int32_t bridge_thread(void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    // Here rather than on the Bluetooth thread, which must not wait for the network's start-up
    // hook (the record carries no data, so it can only be waited for, not looked up).
    vexo_record_open("network");
    network_init_current_thread(nullptr);
    connect(r);
    while (!r->exit) {
        r->mgr.run_for(std::chrono::milliseconds(kPollMs));
    }
    VEXO_LOG_D(TAG, "Ble repeater stopped");
    boost::system::error_code ignored;
    r->conn.close(ignored);
    network_deinit_current_thread(nullptr);
    vexo_record_close("network");
    return 0;
}

/* ---- The Bluetooth thread's side ---- */

// "Uart Rx": one chunk in flight; the bridge gives the token back once it took the chunk.
void on_uart_rx(size_t size, const uint8_t* data, void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    if (vexo_semaphore_acquire(r->uart_conn_sync, vexo_ms_to_ticks(kTakeTimeoutMs)) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "Bridge busy, %zu bytes dropped", size);
        asio::post(r->mgr, [r] { reset_session(r); });
        return;
    }
    asio::post(r->mgr, [r, chunk = std::string(reinterpret_cast<const char*>(data), size)] { on_chunk(r, chunk); });
}

void on_uart_tx_done(size_t, const uint8_t*, void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    asio::post(r->mgr, [r] { on_ack(r); });
}

// Registered for good (the service takes no NULL here), with the slot of the running bridge as
// context; it runs on the Bluetooth thread, as start and stop do.
void on_uart_cnt(size_t size, const uint8_t* data, void* context) {
    BleHttpRepeater* r = *static_cast<BleHttpRepeater**>(context);
    if (r == nullptr) {
        return;
    }
    if (size != sizeof(uint32_t)) {
        VEXO_LOG_W(TAG, "Wrong session data size");
        return;
    }
    const uint32_t value = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    if (value != 0) {
        VEXO_LOG_W(TAG, "Session not 0, ignore");
        return;
    }
    VEXO_LOG_W(TAG, "Session reset from remote");
    asio::post(r->mgr, [r] { reset_session(r); });
}

} // namespace

void ble_http_repeater_init(void) {
    vexo_check(g_start_stop == nullptr);
    g_start_stop = vexo_mutex_alloc(VexoMutexTypeNormal);
    network_init_current_thread(nullptr);
}

void ble_http_repeater_start(Ble* ble) {
    if (vexo_mutex_acquire(g_start_stop, vexo_ms_to_ticks(kLockMs)) != VexoStatusOk) {
        return;
    }
    if (g_repeater == nullptr) {
        VEXO_LOG_D(TAG, "Start ble repeater");
        auto* r = new BleHttpRepeater();
        r->ble = ble;
        r->uart_conn_sync = vexo_semaphore_alloc(1, 1);
        ble_uart_set_rx_callback(ble, BleUartChannelNordic, on_uart_rx, r);
        ble_uart_set_tx_done_callback(ble, BleUartChannelNordic, on_uart_tx_done, r);
        ble_uart_set_session_callback(ble, on_uart_cnt, &g_repeater);
        r->thread = vexo_thread_alloc_ex("BleHttp", 8192, bridge_thread, r);
        vexo_thread_start(r->thread);
        g_repeater = r;
    }
    vexo_mutex_release(g_start_stop);
}

void ble_http_repeater_stop(void) {
    if (vexo_mutex_acquire(g_start_stop, vexo_ms_to_ticks(kLockMs)) != VexoStatusOk) {
        return;
    }
    if (g_repeater != nullptr) {
        VEXO_LOG_D(TAG, "Stop ble repeater");
        BleHttpRepeater* r = g_repeater;
        // Posted, so that the thread leaves at once rather than at the end of its poll.
        r->exit = true;
        asio::post(r->mgr, [r] { r->mgr.stop(); });
        vexo_thread_join(r->thread);
        vexo_thread_free(r->thread);
        // The callbacks run on this thread, so none is under way.
        ble_uart_set_rx_callback(r->ble, BleUartChannelNordic, nullptr, nullptr);
        ble_uart_set_tx_done_callback(r->ble, BleUartChannelNordic, nullptr, nullptr);
        vexo_semaphore_free(r->uart_conn_sync);
        delete r;
        g_repeater = nullptr;
    }
    vexo_mutex_release(g_start_stop);
}

const BleTransports ble_transports_of_device = {
    ble_http_repeater_init, ble_http_repeater_start, ble_http_repeater_stop, ble_streaming_alloc, ble_streaming_update,
};
