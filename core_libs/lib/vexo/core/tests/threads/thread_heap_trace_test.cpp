// A traced thread reports the heap it still holds when its body returns.

#include "runtime_fixture.h"

#include <core/heap/routing.h>
#include <core/log.h>
#include <core/thread.h>
#include <core/thread_private.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

// The handler may be called from the traced thread or another one that logs, while the test reads
// the text from its own thread, so both sides take the lock.
struct LogCapture {
    std::mutex lock;
    std::string text;
};

// Appends each piece, so a line delivered over several calls can still be found whole.
void capture(const uint8_t* data, size_t size, void* context) {
    auto* log = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> guard(log->lock);
    log->text.append(reinterpret_cast<const char*>(data), size);
}

// The balance is checked twice, as a number in the thread's record and as text in the log. An
// unreturned block is logged at level E, a zero balance at level I.
struct TraceCase {
    const char* name;
    bool keeps_block;
    size_t balance;
    const char* line; // level letter, tag and text
};

// The firmware's own malloc (the system heap): 100 bytes take a block of 112.
const TraceCase kTraceCases[] = {
    {"KeepsABlock", true, 112, "[E][VexoThread] \033[0mTracer allocation balance: 112\r\n"},
    {"FreesEverything", false, 0, "[I][VexoThread] \033[0mTracer allocation balance: 0\r\n"},
};

class HeapTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(HeapTrace, BalanceIsStoredAndLogged) {
    LogCapture log;
    // The handler holds a pointer to a local, so it has to be removed, with the same callback and
    // context pair, before this test returns.
    ASSERT_TRUE(vexo_log_add_handler({capture, &log}));
    const bool keeps_block = GetParam().keeps_block;
    VexoThread* thread = vexo_thread_alloc_ex(
        "Tracer", 8192,
        [](void* keep) -> int32_t {
            // Calls the firmware's allocator by its wrapper name; a plain malloc could reach the
            // host's allocator, which this test does not measure.
            void* block = __wrap_malloc(100);
            if (*static_cast<const bool*>(keep)) return 0;
            __wrap_free(block);
            return 0;
        },
        const_cast<bool*>(&keeps_block));
    // Enabled before the start, so that the body's allocation falls within the traced run.
    vexo_thread_enable_heap_trace(thread);
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    EXPECT_TRUE(vexo_log_remove_handler({capture, &log}));

    // Reads the private record directly, after the join has let the final balance be stored and
    // before the free destroys the record.
    EXPECT_EQ(thread->heap_size, GetParam().balance);
    std::lock_guard<std::mutex> guard(log.lock);
    // Searches for the line instead of comparing the whole text, because other threads may log
    // while the handler is installed.
    EXPECT_NE(log.text.find(GetParam().line), std::string::npos) << log.text;
    vexo_thread_free(thread);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeapTrace, ::testing::ValuesIn(kTraceCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
