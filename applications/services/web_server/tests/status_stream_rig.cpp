/*
 * Runs the publisher and the web server on two threads and starts and stops them in a fixed order.
 * The constructor returns only when the publisher exists and the server has its port and route, so
 * a test can connect at once. The threads hand their results over through atomics, and the
 * transport queries read the publisher's own table under its mutex.
 */
#include "status_stream_rig.h"

#include "http_api_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/mutex.h>
#include <core/record.h>

#include <mutex>
#include <vector>

namespace web_server_test {

namespace {

// The stream's row at the server's root, where the API's root would have passed it on.
const HttpHandler* stream_route() {
    // A static copy, so the URI can differ from the handler's own and the pointer given to the
    // route list stays valid for the life of the process.
    static const HttpHandler row = [] {
        HttpHandler copy = http_api_status_ws_handler;
        copy.uri = "/api/status/ws";
        return copy;
    }();
    return &row;
}

void wait_for(const std::atomic<bool>& flag) {
    while(!flag.load()) vexo_delay_ms(1);
}

} // namespace

void status_stream_records_init() {
    static std::once_flag records;
    std::call_once(records, vexo_record_init);
}

StatusStreamRig::StatusStreamRig(void (*subscribe)(StatePublisher*), uint32_t heartbeat_ms)
    : subscribe_(subscribe), heartbeat_ms_(heartbeat_ms) {
    status_stream_records_init();
    publisher_thread_ = vexo_thread_alloc_ex("StatePublisherSrv", 16384, publisher_thread, this);
    vexo_thread_start(publisher_thread_);
    while(publisher_.load() == nullptr) vexo_delay_ms(1);
    // Started only once publisher_ is set, so no client can reach the stream before there is a
    // publisher.
    server_thread_ = vexo_thread_alloc_ex("WebSrv", 16384, server_thread, this);
    vexo_thread_start(server_thread_);
    wait_for(server_ready_);
}

StatusStreamRig::~StatusStreamRig() {
    // The server goes first, while the publisher its connections use is still alive. Stopping the
    // event loop then lets the publisher's thread leave its run and free the publisher.
    stop_server_ = true;
    vexo_thread_join(server_thread_);
    vexo_thread_free(server_thread_);
    vexo_event_loop_stop(publisher_.load()->event_loop);
    vexo_thread_join(publisher_thread_);
    vexo_thread_free(publisher_thread_);
}

bool StatusStreamRig::paused(StatePublisherTransportHandle handle) {
    StatePublisher* publisher = publisher_.load();
    vexo_check(vexo_mutex_acquire(publisher->transports_mutex, VexoWaitForever) == VexoStatusOk);
    // The handle is used as an index into the table without a check, so it must be one that
    // transports() gave.
    const bool result = publisher->transports[handle].limiter.paused;
    vexo_check(vexo_mutex_release(publisher->transports_mutex) == VexoStatusOk);
    return result;
}

std::vector<StatePublisherTransportHandle> StatusStreamRig::transports() {
    StatePublisher* publisher = publisher_.load();
    std::vector<StatePublisherTransportHandle> handles;
    vexo_check(vexo_mutex_acquire(publisher->transports_mutex, VexoWaitForever) == VexoStatusOk);
    for(int32_t index = 0; index < STATE_PUBLISHER_MAX_TRANSPORTS; index++) {
        if(publisher->transports[index].valid) handles.push_back(index);
    }
    vexo_check(vexo_mutex_release(publisher->transports_mutex) == VexoStatusOk);
    return handles;
}

int32_t StatusStreamRig::publisher_thread(void* context) {
    auto* rig = static_cast<StatusStreamRig*>(context);
    StatePublisherOptions options;
    options.gui = &rig->gui_;
    options.subscribe = rig->subscribe_;
    options.heartbeat_ms = rig->heartbeat_ms_;
    StatePublisher* publisher = state_publisher_alloc(options);
    // Published before the run starts, so a non-null publisher_ means allocated, not yet running.
    // The object is made, run and freed on this one thread.
    rig->publisher_.store(publisher);
    state_publisher_run(publisher);
    state_publisher_free(publisher);
    return 0;
}

int32_t StatusStreamRig::server_thread(void* context) {
    auto* rig = static_cast<StatusStreamRig*>(context);
    WebServerMgr* mgr = web_server_mgr_alloc(WebServerLimits{});
    vexo_check(web_server_mgr_listen(mgr, 0x7F000001, 0));
    http_handler_add(web_server_mgr_get_routes(mgr), stream_route());
    // port_ is no atomic: it has to be written before server_ready_ is set, since the
    // constructor's wait on that flag is what makes the value visible to the test's thread.
    rig->port_ = web_server_mgr_get_port(mgr);
    rig->server_ready_ = true;
    while(!rig->stop_server_.load()) web_server_mgr_poll(mgr, 20);
    web_server_mgr_free(mgr);
    return 0;
}

} // namespace web_server_test
