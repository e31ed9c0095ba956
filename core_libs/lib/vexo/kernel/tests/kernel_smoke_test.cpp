/*
 * Starts the kernel once for the whole test binary, then bounces integers between the test's
 * thread and one task over two queues. The test sends i, the task answers i + 1, and the next
 * number goes out only after that answer, so neither queue holds more than one item. A negative
 * number makes the task leave its loop.
 */
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

class KernelEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kernel_start(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

struct PingPong {
    KernelQueueStatic request_storage;
    KernelQueueStatic reply_storage;
    uint8_t request_buffer[4 * sizeof(int)];
    uint8_t reply_buffer[4 * sizeof(int)];
    KernelQueue* request;
    KernelQueue* reply;
};

void echo_task(void* argument) {
    auto* p = static_cast<PingPong*>(argument);
    for (;;) {
        int value = 0;
        if (!kernel_queue_receive(p->request, &value, KERNEL_WAIT_FOREVER)) continue;
        if (value < 0) break;
        value += 1;
        kernel_queue_send(p->reply, &value, KERNEL_WAIT_FOREVER);
    }
}

TEST(KernelSmoke, QueuePingPongBetweenTasks) {
    PingPong p{};
    p.request = kernel_queue_create_static(&p.request_storage, 4, sizeof(int), p.request_buffer);
    p.reply = kernel_queue_create_static(&p.reply_storage, 4, sizeof(int), p.reply_buffer);
    KernelTaskStatic storage;
    KernelTask* task = kernel_task_create_static(&storage, "echo", 16, 2048, echo_task, &p);
    ASSERT_NE(task, nullptr);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(kernel_queue_send(p.request, &i, 1000));
        int answer = 0;
        ASSERT_TRUE(kernel_queue_receive(p.reply, &answer, 1000));
        ASSERT_EQ(answer, i + 1);
    }
    // The task must be reaped before the queues are deleted and this frame ends, since its
    // storage, buffers and argument all live here.
    int stop = -1;
    kernel_queue_send(p.request, &stop, KERNEL_WAIT_FOREVER);
    kernel_task_wait_reaped(task);
    kernel_queue_delete(p.request);
    kernel_queue_delete(p.reply);
}

} // namespace
