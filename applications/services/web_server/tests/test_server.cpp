/*
 * Runs a web server on a thread of its own for as long as a TestServer lives, and supplies route
 * callbacks that pass requests to a list of modules. The constructor returns once the polling
 * thread has published its port or the wait has run out. The destructor raises the stop flag,
 * which is read between polls, and joins the thread before freeing it.
 */
#include "test_server.h"

#include "runtime_fixture.h"

#include <gtest/gtest.h>

namespace web_server_test {

namespace {

// Generous: sanitizer builds on a loaded two-core machine.
constexpr uint32_t kStartMs = 15000;

} // namespace

TestServer::TestServer(const WebServerLimits& limits, const HttpHandler* routes, size_t route_count)
    : limits_(limits), routes_(routes), route_count_(route_count) {
    thread_ = vexo_thread_alloc_ex("WebSrv", 8192, run, this);
    vexo_thread_set_appid(thread_, "web_server");
    vexo_thread_start(thread_);
    EXPECT_TRUE(runtime_test::wait_until([this] { return port_.load() != 0; }, kStartMs));
}

TestServer::~TestServer() {
    stop_ = true;
    vexo_thread_join(thread_);
    vexo_thread_free(thread_);
}

int32_t TestServer::run(void* context) {
    auto* self = static_cast<TestServer*>(context);
    WebServerMgr* mgr = web_server_mgr_alloc(self->limits_);
    http_handlers_add_table(web_server_mgr_get_routes(mgr), self->routes_, self->route_count_);
    if(!web_server_mgr_listen(mgr, 0x7F000001u, 0)) return 1;
    // Stored ahead of the port because the constructor waits for the port alone: once that is
    // nonzero, mgr() is set too.
    self->mgr_ = mgr;
    self->port_ = web_server_mgr_get_port(mgr);
    while(!self->stop_) {
        web_server_mgr_poll(mgr, 50);
        self->connections_ = web_server_mgr_connection_count(mgr);
    }
    web_server_mgr_free(mgr);
    return 0;
}

void api_modules_free(void* context) {
    http_handlers_list_free(static_cast<HttpHandlersList*>(context));
}

bool api_modules_request(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg,
                         void* context) {
    if(!http_handle_request(path, method, static_cast<HttpHandlersList*>(context), conn, msg)) {
        http_reply_error(conn, 400, "Bad Request");
    }
    return true;
}

// Sends no 400 when no module takes the headers, unlike the request callback, and returns the
// list's own answer.
bool api_modules_headers(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg,
                         void* context) {
    return http_handle_headers(path, method, static_cast<HttpHandlersList*>(context), conn, msg);
}

} // namespace web_server_test
