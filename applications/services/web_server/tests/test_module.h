#pragma once

// A module that exists only for the server's tests, ahead of the modules that will need what it
// exercises: a connection taken over at header time (`on_data`, `on_close`), an answer that waits
// for a wake-up from another thread (`on_wakeup`), a WebSocket echo, a request dropped at header
// time, and a plain echo of the request.
//
// Routes (root list): "/echo" any method; "/upload" POST, taken over, answers {"received":N} once
// its Content-Length has arrived; "/later" any method, answered with the payload of its first
// wake-up; "/ws" WebSocket, echoes every text and binary message; "/refuse" POST, 403 at header
// time.

#include <web_server.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace web_server_test {

// What the module saw; read from the test's thread under `lock`.
struct ModuleLog {
    std::mutex lock;
    // Connections waiting on "/later", by id.
    std::set<uint32_t> waiting;
    std::set<uint32_t> closed;
    uint32_t wakeups = 0;
    uint64_t uploaded = 0;
    std::string last_upload_bytes;
};

ModuleLog& module_log();

extern const HttpHandler test_module_handlers[];
extern const size_t test_module_handlers_count;

} // namespace web_server_test
