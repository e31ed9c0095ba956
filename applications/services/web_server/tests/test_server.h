#pragma once

// A web server of its own for a test: a manager with the given limits and root routes, listening
// on a free port of 127.0.0.1 and polled by a runtime thread ("WebSrv", application id
// "web_server") until the object goes.

#include <web_server_private.h>

#include <core/thread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace web_server_test {

class TestServer {
public:
    TestServer(const WebServerLimits& limits, const HttpHandler* routes, size_t route_count);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t port() const { return port_; }
    WebServerMgr* mgr() const { return mgr_; }
    size_t connections() const { return connections_; }

private:
    static int32_t run(void* context);

    WebServerLimits limits_;
    const HttpHandler* routes_;
    size_t route_count_;
    VexoThread* thread_ = nullptr;
    std::atomic<uint16_t> port_{0};
    std::atomic<WebServerMgr*> mgr_{nullptr};
    std::atomic<size_t> connections_{0};
    std::atomic<bool> stop_{false};
};

// The callbacks of a test's "/api" route whose context is a list of modules (made by the test's
// own `ctx_alloc`): a request that no module takes is answered 400, as the API's root does.
void api_modules_free(void* context);
bool api_modules_request(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg,
                         void* context);
bool api_modules_headers(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg,
                         void* context);

} // namespace web_server_test
