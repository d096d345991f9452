// Intrusive doubly linked list for the event loop's queues: members carry their
// own links, so queueing never allocates (notifications arrive from interrupts).
#pragma once

#include <stddef.h>

namespace nimo {

template <typename T>
struct ListLink {
    T* prev;
    T* next;
};

template <typename T, ListLink<T> T::*Link>
class IntrusiveList {
public:
    bool empty() const { return head_ == nullptr; }
    T* front() const { return head_; }
    T* back() const { return tail_; }
    static T* prev(T* node) { return (node->*Link).prev; }

    // A lone member has null links too, so the head decides that case.
    bool contains(T* node) const {
        const ListLink<T>& link = node->*Link;
        return link.prev != nullptr || link.next != nullptr || head_ == node;
    }

    void push_back(T* node) { insert_after(tail_, node); }
    void push_front(T* node) { insert_after(nullptr, node); }

    // Inserts `node` behind `position`, or at the front for a null position.
    void insert_after(T* position, T* node) {
        T* next = position != nullptr ? (position->*Link).next : head_;
        node->*Link = ListLink<T>{position, next};
        if(position != nullptr) {
            (position->*Link).next = node;
        } else {
            head_ = node;
        }
        if(next != nullptr) {
            (next->*Link).prev = node;
        } else {
            tail_ = node;
        }
    }

    void remove(T* node) {
        ListLink<T>& link = node->*Link;
        if(link.prev != nullptr) {
            (link.prev->*Link).next = link.next;
        } else {
            head_ = link.next;
        }
        if(link.next != nullptr) {
            (link.next->*Link).prev = link.prev;
        } else {
            tail_ = link.prev;
        }
        link = ListLink<T>{nullptr, nullptr};
    }

    T* pop_front() {
        T* node = head_;
        if(node != nullptr) remove(node);
        return node;
    }

private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
};

}  // namespace nimo
