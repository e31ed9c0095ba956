#pragma once

// Inside the runtime only: an intrusive doubly linked list for records that must be linked and
// unlinked without allocating (interrupt-safe queues, subscriber lists).

#include <cstddef>

namespace vexo {

// A link embedded in a record; `next` is NULL while the record is in no list.
struct ListNode {
    ListNode* prev;
    ListNode* next;
};

// A circular doubly linked list of records that embed a ListNode at `Offset`. The list never
// allocates and owns nothing; a record is in at most one list per node.
template <class T, size_t Offset>
class IntrusiveList {
public:
    IntrusiveList() { head_.prev = head_.next = &head_; }
    IntrusiveList(const IntrusiveList&) = delete;
    IntrusiveList& operator=(const IntrusiveList&) = delete;

    bool empty() const { return head_.next == &head_; }
    static bool contains(T* item) { return node(item)->next != nullptr; }
    T* front() const { return empty() ? nullptr : owner(head_.next); }
    T* back() const { return empty() ? nullptr : owner(head_.prev); }
    T* next(T* item) const { return node(item)->next == &head_ ? nullptr : owner(node(item)->next); }
    T* prev(T* item) const { return node(item)->prev == &head_ ? nullptr : owner(node(item)->prev); }

    void push_back(T* item) { link(head_.prev, node(item)); }
    // After `position`, or at the front when `position` is NULL.
    void insert_after(T* position, T* item) {
        link(position == nullptr ? &head_ : node(position), node(item));
    }
    void remove(T* item) {
        ListNode* n = node(item);
        n->prev->next = n->next;
        n->next->prev = n->prev;
        n->prev = n->next = nullptr;
    }
    T* pop_front() {
        T* item = front();
        if (item != nullptr) remove(item);
        return item;
    }

private:
    static ListNode* node(T* item) {
        return reinterpret_cast<ListNode*>(reinterpret_cast<char*>(item) + Offset);
    }
    static T* owner(ListNode* n) { return reinterpret_cast<T*>(reinterpret_cast<char*>(n) - Offset); }
    void link(ListNode* before, ListNode* n) {
        n->prev = before;
        n->next = before->next;
        before->next->prev = n;
        before->next = n;
    }

    ListNode head_;
};

} // namespace vexo
