#pragma once

// Kernel objects live in storage their caller provides and begin with a magic number; a handle
// is the storage's address, checked against the magic on every use.

#include "kernel_private.h"

#include <new>

namespace kernel {

template <class Object, class Handle>
Object* object_from(const Handle* handle) {
    auto* object = reinterpret_cast<Object*>(const_cast<Handle*>(handle));
    KERNEL_ASSERT(object != nullptr && object->magic == Object::kMagic);
    return object;
}

template <class Object, class Storage>
Object* object_construct(Storage* storage) {
    static_assert(sizeof(Object) <= sizeof(Storage), "storage blob too small");
    static_assert(alignof(Object) <= alignof(Storage), "storage blob under-aligned");
    ensure_init();
    KERNEL_ASSERT(storage != nullptr);
    return new (storage) Object();
}

// Destroys an object; deleting one that a task still waits on is a broken invariant.
template <class Object, class NobodyWaits>
void object_destroy(Object* object, NobodyWaits&& nobody_waits) {
    {
        LockGuard guard(object->lock);
        KERNEL_ASSERT(nobody_waits());
        object->magic = 0;
    }
    object->~Object();
}

} // namespace kernel
