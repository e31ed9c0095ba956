// The service thread "WebSrv": the manager with the root routes, listening where the network mode
// says, and the poll loop.

#include "http_api_private.h"

#include <network.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <atomic>

#include <netinet/in.h>

namespace {

constexpr const char* kTag = "WebSrv";
constexpr uint32_t kPollMs = 1000;

std::atomic<WebServerMgr*> g_running{nullptr};
// Only the server thread reads the tick through it.
TickExtender g_uptime;

} // namespace

uint64_t web_server_uptime_ms() {
    return g_uptime.extend(vexo_get_tick());
}

extern "C" WebServerMgr* web_srv_get_mgr(void) {
    return g_running.load();
}

extern "C" int32_t web_srv_start(void* context) {
    (void)context;
    vexo_record_open("network");
    network_init_current_thread(nullptr);
    http_api_trust_usb_leases();
    web_server_uptime_ms();

    WebServerMgr* mgr = web_server_mgr_alloc(WebServerLimits{});
    http_handlers_add_table(web_server_mgr_get_routes(mgr), web_server_root_handlers, web_server_root_handlers_count);
    const bool lab = network_get_mode() == NetworkModeLab;
    const uint16_t port = network_get_http_port();
    if(!web_server_mgr_listen(mgr, lab ? INADDR_ANY : INADDR_LOOPBACK, port)) {
        // A service thread never returns: this one stays, without a server.
        for(;;) vexo_delay_ms(60000);
    }
    VEXO_LOG_I(kTag, "Listening on %s:%u", lab ? "0.0.0.0" : "127.0.0.1", port);
    g_running.store(mgr);
    for(;;) {
        // Every second at least, so that no wrap of the tick goes unseen.
        web_server_uptime_ms();
        web_server_mgr_poll(mgr, kPollMs);
    }
}
