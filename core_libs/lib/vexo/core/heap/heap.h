#pragma once

// The allocator behind memmgr.h, as a class so tests can run it over an arena of their own
// without touching the system heap. Not a public header: only the heap's files and its tests
// include it.
//
// Geometry: every block, free or allocated, starts with an 8-byte header {next, size}. `next` is
// the next free block as an offset from the arena's base (0: none), so the header stays 8 bytes
// on a 64-bit host; `size` is the whole block with its header, a multiple of 8, with bit 31 set
// while the block is allocated. The free list runs in address order from a start marker (in
// this object) to an end marker (the arena's last 8 aligned bytes).
//
// The usable bytes of every free block are kept zero: a block is cleared when it is freed, and a
// header that a merge swallows is cleared with it. So a block is handed out zero-filled without
// clearing it again.
//
// In AddressSanitizer builds, free blocks and every header are poisoned, so a stray access by
// our own code into them is reported; the heap's own accesses go around the poison.

#include "free_index.h"
#include "heap_lock.h"

#include <core/thread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vexo::heap {

inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kAlignment = 8;
inline constexpr uint32_t kAllocatedBit = 0x80000000u;
// A free remainder smaller than this stays with the block it was split from.
inline constexpr size_t kMinimumSplit = 16;

struct BlockHeader {
    uint32_t next;
    uint32_t size;
};
static_assert(sizeof(BlockHeader) == kHeaderSize);

// One free block as a listing reports it.
struct FreeBlock {
    uintptr_t address;
    size_t size;
};

// What a full walk of the arena found; the invariants hold when `consistent` is true.
struct HeapWalk {
    bool consistent;
    size_t blocks;
    size_t free_blocks;
    size_t free_bytes;
    size_t allocated_bytes;
};

class Heap {
public:
    // Constant: the process's heap exists before any constructor of the program runs.
    constexpr Heap() = default;
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;

    // Lays the free list over [start, start + size). The memory must be zero; the heap keeps no
    // ownership of it. Called once, before any member other than the figures and contains.
    void init(void* start, size_t size);
    bool initialised() const { return initialised_.load(std::memory_order_acquire); }
    // The free bytes init would leave over that memory.
    static size_t initial_free(const void* start, size_t size);

    // Zero-filled block of at least `size` bytes; crashes on 0 bytes, on running out and in
    // interrupt context.
    void* allocate(size_t size);
    // Returns a block; NULL is ignored. Crashes for an address outside the arena, a block that is
    // not allocated (double free) or a damaged header.
    void release(void* pointer);
    // `size` 0 frees and returns NULL; otherwise a new block with the old contents.
    void* reallocate(void* pointer, size_t size);

    bool contains(const void* pointer) const;
    // Usable bytes of an allocated block (its size less the header).
    size_t usable_size(const void* pointer) const;

    size_t total() const { return total_; }
    size_t free_bytes() const { return free_bytes_.load(std::memory_order_relaxed); }
    size_t minimum_free() const { return minimum_free_.load(std::memory_order_relaxed); }
    size_t max_free_block();
    // Copies up to `capacity` free blocks in address order; returns how many there are.
    size_t free_blocks(FreeBlock* blocks, size_t capacity);
    // Walks every block from the arena's start to the end marker and checks that they tile it,
    // that the free list ascends, holds exactly the free blocks and no two neighbours, and that
    // the free figure matches.
    HeapWalk walk();

    void trace_enable(VexoThreadId thread);
    void trace_disable(VexoThreadId thread);
    size_t trace_get(VexoThreadId thread);

private:
    BlockHeader* at(uint32_t offset) const;
    uint32_t offset_of(const BlockHeader* block) const;
    uint32_t granule_of(const BlockHeader* block) const { return offset_of(block) / kAlignment; }
    BlockHeader* free_block_below(const BlockHeader* block);
    BlockHeader* take(uint32_t granule, uint32_t needed, VexoThreadId thread);
    uint32_t allocated_size(const BlockHeader* block) const;
    void insert_free(BlockHeader* block);
    void trace_record(VexoThreadId thread, const void* pointer, size_t size);
    void trace_forget(VexoThreadId thread, const void* pointer);
    bool still_allocated(uintptr_t address, size_t size) const;

    HeapLock lock_;
    uint8_t* base_ = nullptr;  // offsets count from here; offset 0 means none
    uint8_t* first_ = nullptr; // the aligned start of the arena
    BlockHeader* end_ = nullptr;
    BlockHeader start_{0, 0};
    FreeIndex index_;
    size_t total_ = 0;
    std::atomic<size_t> free_bytes_{0};
    std::atomic<size_t> minimum_free_{0};
    std::atomic<bool> initialised_{false};

    // Trace books live outside the arena (the C library's allocator), so keeping them never
    // changes the figures they keep.
    std::atomic<size_t> traced_threads_{0};
    std::optional<std::unordered_map<VexoThreadId, std::unordered_map<uintptr_t, size_t>>> traces_;
};

} // namespace vexo::heap
