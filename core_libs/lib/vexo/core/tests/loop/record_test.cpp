// Named records: waiting for a record that does not exist yet, holders that keep a record
// from being withdrawn, and the misuse that stops the system.

#include "loop_fixture.h"

#include <core/check.h>
#include <core/record.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace {

constexpr int kWaiters = 10;

struct Waiter {
    const char* name;
    void* data = nullptr;
};

int32_t open_and_close(void* context) {
    auto* waiter = static_cast<Waiter*>(context);
    waiter->data = vexo_record_open(waiter->name);
    vexo_record_close(waiter->name);
    return 0;
}

bool blocked(VexoThread* thread) {
    return kernel_task_get_state(static_cast<KernelTask*>(vexo_thread_get_id(thread))) ==
           KernelTaskStateBlocked;
}

TEST(Record, EveryWaiterWakesWhenTheRecordIsCreated) {
    constexpr const char* kName = "waited_for";
    int object = 0;
    std::array<Waiter, kWaiters> waiters;
    std::array<VexoThread*, kWaiters> threads;
    for (int i = 0; i < kWaiters; ++i) {
        waiters[i].name = kName;
        threads[i] = vexo_thread_alloc_ex("RecordWaiter", 8192, open_and_close, &waiters[i]);
        vexo_thread_start(threads[i]);
    }
    ASSERT_TRUE(runtime_test::wait_until([&] {
        for (VexoThread* thread : threads) {
            if (!blocked(thread)) return false;
        }
        return true;
    }));
    EXPECT_FALSE(vexo_record_exists(kName));
    EXPECT_FALSE(vexo_record_destroy(kName)) << "waiters count as holders";

    vexo_record_create(kName, &object);
    for (int i = 0; i < kWaiters; ++i) {
        vexo_thread_join(threads[i]);
        vexo_thread_free(threads[i]);
        EXPECT_EQ(waiters[i].data, &object) << "waiter " << i;
    }
    EXPECT_TRUE(vexo_record_exists(kName));
    EXPECT_TRUE(vexo_record_destroy(kName));
    EXPECT_FALSE(vexo_record_exists(kName));
}

TEST(Record, DestroyRefusesWhileAHolderRemains) {
    constexpr const char* kName = "held";
    int object = 0;
    vexo_record_create(kName, &object);
    EXPECT_EQ(vexo_record_open(kName), &object);
    EXPECT_FALSE(vexo_record_destroy(kName));
    EXPECT_TRUE(vexo_record_exists(kName));
    EXPECT_EQ(vexo_record_open(kName), &object) << "a refused destroy leaves the record usable";
    vexo_record_close(kName);
    EXPECT_FALSE(vexo_record_destroy(kName));
    vexo_record_close(kName);
    EXPECT_TRUE(vexo_record_destroy(kName));
    EXPECT_FALSE(vexo_record_exists(kName));

    int successor = 0;
    vexo_record_create(kName, &successor);
    EXPECT_EQ(vexo_record_open(kName), &successor) << "the name can be published again";
    vexo_record_close(kName);
    EXPECT_TRUE(vexo_record_destroy(kName));
}

int g_object;

const loop_test::Misuse kRecordMisuse[] = {
    {"CreateTwice", [] { vexo_record_create("twice", &g_object); vexo_record_create("twice", &g_object); }},
    {"CreateWithoutName", [] { vexo_record_create(nullptr, &g_object); }},
    {"OpenWithoutName", [] { vexo_record_open(nullptr); }},
    {"CloseUnknown", [] { vexo_record_close("unknown"); }},
    {"CloseMoreThanOpened", [] {
         vexo_record_create("closed", &g_object);
         vexo_record_open("closed");
         vexo_record_close("closed");
         vexo_record_close("closed");
     }},
    {"DestroyUnknown", [] { vexo_record_destroy("unknown"); }},
};

class RecordDeath : public ::testing::TestWithParam<loop_test::Misuse> {};

TEST_P(RecordDeath, StopsTheSystem) {
    loop_test::expect_crash(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Record, RecordDeath, ::testing::ValuesIn(kRecordMisuse),
                         loop_test::misuse_name);

} // namespace
