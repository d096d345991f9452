// Intrusive doubly linked list ordered by a 64-bit key (wake time or priority).
#pragma once

#include <cstdint>

namespace kernel {

struct List;

struct ListItem {
    ListItem* next = nullptr;
    ListItem* prev = nullptr;
    List* container = nullptr;
    uint64_t key = 0;
    void* owner = nullptr;
};

struct List {
    ListItem head;  // sentinel
    uint32_t count = 0;

    void init() {
        head.next = &head;
        head.prev = &head;
        head.container = nullptr;
        count = 0;
    }
    bool empty() const { return count == 0; }
    ListItem* first() const { return head.next; }
    ListItem* end() { return &head; }

    void insert_before(ListItem* position, ListItem* item) {
        item->next = position;
        item->prev = position->prev;
        position->prev->next = item;
        position->prev = item;
        item->container = this;
        count++;
    }
    void push_back(ListItem* item) { insert_before(&head, item); }
    // After every item with the same or a smaller key: FIFO among equals.
    void insert_sorted(ListItem* item) {
        ListItem* position = head.next;
        while(position != &head && position->key <= item->key) position = position->next;
        insert_before(position, item);
    }
    static void remove(ListItem* item) {
        List* list = item->container;
        if(list == nullptr) return;
        item->prev->next = item->next;
        item->next->prev = item->prev;
        item->next = item->prev = nullptr;
        item->container = nullptr;
        list->count--;
    }
};

}  // namespace kernel
