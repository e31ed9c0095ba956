#pragma once

// Helpers of the pipe tests: a thread that runs a body in the background, and the pipe's
// state check period with the slack a loaded machine needs.

#include "runtime_fixture.h"

#include <core/thread.h>
#include <kernel/kernel.h>
#include <pipe.h>

#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace pipe_test {

constexpr uint32_t kStateCheckPeriodMs = 100;
// Generous: sanitizer builds on a loaded two-core machine.
constexpr uint32_t kSlackMs = 900;

// Runs `body` in a thread of its own from construction until join().
class Background {
public:
    Background(const char* name, std::function<void()> body) : body_(std::move(body)) {
        thread_ = vexo_thread_alloc_ex(name, 16384, run, this);
        vexo_thread_start(thread_);
    }
    ~Background() { join(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    void join() {
        if (thread_ == nullptr) return;
        vexo_thread_join(thread_);
        vexo_thread_free(thread_);
        thread_ = nullptr;
    }
    // Waiting inside the kernel (on the pipe, once the body got there).
    bool blocked() const {
        return kernel_task_get_state(static_cast<KernelTask*>(vexo_thread_get_id(thread_))) ==
               KernelTaskStateBlocked;
    }

private:
    static int32_t run(void* context) {
        static_cast<Background*>(context)->body_();
        return 0;
    }

    std::function<void()> body_;
    VexoThread* thread_;
};

// The two ways a side leaves a pipe; either breaks it for the peer.
struct PeerEnd {
    const char* name;
    void (*end)(PipeSide* side);
    // A closed side is still allocated and is freed afterwards.
    void finish(PipeSide* side) const {
        if (end == pipe_close) pipe_free(side);
    }
};

inline void PrintTo(const PeerEnd& peer_end, std::ostream* out) {
    *out << peer_end.name;
}

inline const PeerEnd kPeerEnds[] = {{"Closed", pipe_close}, {"Freed", pipe_free}};

inline std::string peer_end_name(const ::testing::TestParamInfo<PeerEnd>& info) {
    return info.param.name;
}

inline int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline size_t send_text(PipeSide* side, const std::string& text) {
    return pipe_send(side, text.data(), text.size());
}

// Receives up to `length` bytes as text.
inline std::string receive_text(PipeSide* side, size_t length) {
    std::string text(length, '\0');
    text.resize(pipe_receive(side, text.data(), length));
    return text;
}

} // namespace pipe_test
