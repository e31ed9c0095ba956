// ThreadSanitizer watches the order in which locks are taken. A lock that lived in a freed block
// must not hand that order on to the next lock placed at the same address: the two never
// coexisted, so taking them in opposite orders is no deadlock. In a ThreadSanitizer build a false
// report ends this program (halt_on_error); elsewhere the case only exercises reuse.

#include "heap_fixture.h"

#include <mutex>
#include <new>

namespace vexo::heap::test {
namespace {

TEST_F(HeapFixture, ALockInAFreedBlockLeavesNoLockOrderBehind) {
    std::mutex outer;
    void* first = heap_.allocate(sizeof(std::mutex));
    auto* inner = new(first) std::mutex;
    {
        std::lock_guard a(outer);
        std::lock_guard b(*inner);
    }
    inner->~mutex();
    heap_.release(first);

    void* second = heap_.allocate(sizeof(std::mutex));
    ASSERT_EQ(second, first) << "first fit hands the same block out again";
    auto* reused = new(second) std::mutex;
    {
        std::lock_guard a(*reused);
        std::lock_guard b(outer);
    }
    reused->~mutex();
    heap_.release(second);
    expect_consistent();
}

} // namespace
} // namespace vexo::heap::test
