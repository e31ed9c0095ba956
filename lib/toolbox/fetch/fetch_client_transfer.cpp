// One download over libcurl: the request, the head, the body in raw mode and the end of the
// transfer.

#include "fetch_ca_bundle.h"
#include "fetch_client_private.h"

#include <network.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <strings.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using namespace fetch_client_internal;

constexpr const char* kTag = "FetchClient";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 Safari/537.36";
// A head longer than this is not an HTTP server's answer worth keeping in memory.
constexpr size_t kHeadMaxBytes = 16 * 1024;
constexpr uint32_t kPacketsPerStatus = 96;

std::once_flag g_curl_once;

uint32_t speed(size_t bytes, uint32_t since) {
    uint32_t elapsed_ms = vexo_get_tick() - since;
    if(elapsed_ms == 0) elapsed_ms = 1;
    const uint64_t per_second = static_cast<uint64_t>(bytes) * 1000u / elapsed_ms;
    return per_second > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(per_second);
}

void report_status(FetchClient* client) {
    if(client->status_callback != nullptr) client->status_callback(client->status, client->context);
}

bool is_https(const VexoString* url) {
    return strncasecmp(vexo_string_get_cstr(url), "https://", 8) == 0;
}

// The status line and the headers arrive here line by line; the blank line ends the head.
size_t on_header(char* data, size_t size, size_t count, void* context) {
    auto* client = static_cast<FetchClient*>(context);
    const size_t length = size * count;
    arm_deadline(client);
    if(client->raw_mode) return length;
    if(client->head_size + length > kHeadMaxBytes) {
        client->local_error = "Response head too large";
        return 0;
    }
    std::memcpy(client->head + client->head_size, data, length);
    client->head_size += length;
    const bool blank = (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
    if(!blank) return length;

    long code = 0;
    curl_easy_getinfo(client->connection, CURLINFO_RESPONSE_CODE, &code);
    if(code >= 100 && code < 200) {
        // An interim answer; the real head follows.
        client->head_size = 0;
        return length;
    }
    client->http_status = code;
    if(client->header_callback != nullptr) {
        client->header_callback(reinterpret_cast<uint8_t*>(client->head), client->head_size, client->context);
    }
    client->started_download_ticks = vexo_get_tick();
    client->started_raw_ticks = client->started_download_ticks;
    curl_off_t total = -1;
    curl_easy_getinfo(client->connection, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    client->status.total_download_size = total > 0 ? static_cast<size_t>(total) : 0;
    client->raw_mode = true;
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* context) {
    auto* client = static_cast<FetchClient*>(context);
    const size_t length = size * count;
    if(client->exit) return 0;
    arm_deadline(client);
    client->status.received_download_size += length;
    client->delta_received_bytes += length;
    if(++client->count_receive_packets % kPacketsPerStatus == 0) {
        client->status.speed_bytes_per_sec = speed(client->delta_received_bytes, client->started_raw_ticks);
        report_status(client);
        client->started_raw_ticks = vexo_get_tick();
        client->delta_received_bytes = 0;
    }
    if(client->raw_data_callback != nullptr) {
        client->raw_data_callback(reinterpret_cast<uint8_t*>(data), length, client->context);
    }
    // A consumer that took its time is not the server's silence.
    arm_deadline(client);
    // A stop asked for meanwhile (a callback whose write failed) ends the transfer here, before
    // libcurl hands over what else it has read.
    return client->exit ? 0 : length;
}

void report_closed_body(FetchClient* client) {
    client->status.speed_bytes_per_sec = speed(client->status.received_download_size, client->started_download_ticks);
    report_status(client);
}

// The address curl is about to connect to, after its own resolution: in flat mode the board's
// simulated networks would be reached through the host's default route, so they are refused here.
curl_socket_t open_socket(void* context, curlsocktype, curl_sockaddr* address) {
    auto* client = static_cast<FetchClient*>(context);
    if(address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in peer{};
        std::memcpy(&peer, &address->addr, sizeof(peer));
        if(network_is_model_only_address(peer.sin_addr.s_addr)) {
            client->local_error = "Server " NETWORK_MODEL_ONLY_TEXT;
            VEXO_LOG_E(kTag, "%s", client->local_error);
            return CURL_SOCKET_BAD;
        }
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The card's certificates join the store of the connection's TLS context, which libcurl has set up
// to trust nothing else (no file, no directory).
CURLcode trust_card_bundle(CURL*, void* ssl_ctx, void* context) {
    auto* client = static_cast<FetchClient*>(context);
    fetch_ca_bundle_trust(client->ca_bundle, SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
    return CURLE_OK;
}

const char* transfer_error_text(FetchClient* client, CURLcode result) {
    if(client->local_error != nullptr) return client->local_error;
    if(client->error_buffer[0] != '\0') return client->error_buffer;
    return curl_easy_strerror(result);
}

void transfer_finished(FetchClient* client, CURLcode result) {
    if(client->exit) {
        transfer_abandon(client);
        return;
    }
    if(client->raw_mode) {
        report_closed_body(client);
        if(client->http_status < 200 || client->http_status > 299) {
            char text[32];
            std::snprintf(text, sizeof(text), "HTTP status %ld", client->http_status);
            report_error(client, text);
        } else if(result == CURLE_PARTIAL_FILE) {
            report_error(client, "Connection closed before the whole body arrived");
        } else if(result != CURLE_OK) {
            report_error(client, transfer_error_text(client, result));
        }
    } else {
        report_error(client, result == CURLE_OK ? "Connection closed before the response head arrived"
                                                : transfer_error_text(client, result));
    }
    vexo_semaphore_release(client->done_poll_semaphore);
}

} // namespace

namespace fetch_client_internal {

bool transfer_start(FetchClient* client) {
    std::call_once(g_curl_once, [] { vexo_check(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK); });
    client->raw_mode = false;
    client->http_status = 0;
    client->local_error = nullptr;
    client->error_buffer[0] = '\0';
    client->head_size = 0;
    client->head = static_cast<char*>(std::malloc(kHeadMaxBytes));

    if(is_https(client->url)) {
        // Parsed a piece at a time: the file itself is never whole in the heap.
        client->ca_bundle = fetch_ca_bundle_load();
        if(client->ca_bundle == nullptr) {
            report_error(client, "Failed to read CA certificate bundle");
            return false;
        }
    }

    CURL* connection = curl_easy_init();
    CURLM* mgr = curl_multi_init();
    vexo_check(connection != nullptr && mgr != nullptr);
    curl_easy_setopt(connection, CURLOPT_URL, vexo_string_get_cstr(client->url));
    // Nothing but the web: a typed "file://" or "dict://" must not reach the card or another
    // service through this client.
    curl_easy_setopt(connection, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(connection, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(connection, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(connection, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(connection, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(connection, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(connection, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(connection, CURLOPT_OPENSOCKETDATA, client);
    curl_easy_setopt(connection, CURLOPT_ERRORBUFFER, client->error_buffer);
    curl_easy_setopt(connection, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(connection, CURLOPT_HEADERDATA, client);
    curl_easy_setopt(connection, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(connection, CURLOPT_WRITEDATA, client);
    if(client->ca_bundle != nullptr) {
        curl_easy_setopt(connection, CURLOPT_SSL_CTX_FUNCTION, trust_card_bundle);
        curl_easy_setopt(connection, CURLOPT_SSL_CTX_DATA, client);
        // Only the card's bundle is trusted, never the host's.
        curl_easy_setopt(connection, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(connection, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(connection, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(connection, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    const bool added = curl_multi_add_handle(mgr, connection) == CURLM_OK;
    {
        std::lock_guard guard(client->transfer_lock);
        client->connection = connection;
        client->mgr = mgr;
    }
    if(!added) {
        report_error(client, "Failed to create the connection");
        return false;
    }
    return true;
}

void transfer_poll(FetchClient* client, uint32_t wait_ms) {
    int running = 0;
    curl_multi_perform(client->mgr, &running);
    int queued = 0;
    while(CURLMsg* message = curl_multi_info_read(client->mgr, &queued)) {
        if(message->msg == CURLMSG_DONE) {
            transfer_finished(client, message->data.result);
            return;
        }
    }
    if(running > 0 && wait_ms > 0) {
        curl_multi_poll(client->mgr, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
}

void transfer_abandon(FetchClient* client) {
    if(client->raw_mode) report_closed_body(client);
    vexo_semaphore_release(client->done_poll_semaphore);
}

void transfer_end(FetchClient* client) {
    CURLM* mgr = nullptr;
    CURL* connection = nullptr;
    {
        std::lock_guard guard(client->transfer_lock);
        mgr = client->mgr;
        connection = client->connection;
        client->mgr = nullptr;
        client->connection = nullptr;
    }
    if(mgr != nullptr) {
        curl_multi_remove_handle(mgr, connection);
        curl_easy_cleanup(connection);
        curl_multi_cleanup(mgr);
    }
    fetch_ca_bundle_free(client->ca_bundle);
    client->ca_bundle = nullptr;
    std::free(client->head);
    client->head = nullptr;
    VEXO_LOG_D(kTag, "Finished %s", vexo_string_get_cstr(client->url));
}

void transfer_wake(FetchClient* client) {
    std::lock_guard guard(client->transfer_lock);
    if(client->mgr != nullptr) curl_multi_wakeup(client->mgr);
}

} // namespace fetch_client_internal
