// Hash dictionary with separate chaining. Entries and buckets come from the
// firmware heap through malloc, which never returns null.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <utility>

namespace nimo {

// Maps keys to values through an array of singly linked chains, with hashing and equality supplied
// as template parameters. A key's hash, masked to the array size, picks a chain, and the equality
// object settles matches inside it, so equal keys must hash alike. Storing looks for an existing
// entry first and doubles the array before it passes three quarters full.
template <typename K>
struct DictHash {
    uint32_t operator()(const K& key) const {
        uint64_t value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
        // The index uses the low bits, where aligned pointers differ little, so the better mixed
        // upper half of the product is kept.
        return static_cast<uint32_t>((value * 0x9E3779B97F4A7C15ull) >> 32);
    }
};

template <>
struct DictHash<uint32_t> {
    uint32_t operator()(uint32_t key) const { return key * 0x9E3779B1u; }
};

template <typename K>
struct DictEqual {
    bool operator()(const K& a, const K& b) const { return a == b; }
};

// Texts compared by content (the dictionary stores the pointer it is given).
struct TextHash {
    uint32_t operator()(const char* text) const {
        uint32_t hash = 2166136261u;
        for(; *text; text++) hash = (hash ^ static_cast<uint8_t>(*text)) * 16777619u;
        return hash;
    }
};
struct TextEqual {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }
};

template <typename K, typename V, typename Hash = DictHash<K>, typename Equal = DictEqual<K>>
class Dict {
public:
    Dict() = default;
    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;
    ~Dict() {
        clear();
        free(buckets_);
    }

    size_t size() const { return size_; }

    V* find(const K& key) {
        if(buckets_ == nullptr) return nullptr;
        for(Node* node = buckets_[index(key)]; node; node = node->next) {
            if(Equal{}(node->key, key)) return &node->value;
        }
        return nullptr;
    }

    // Inserts or replaces; returns the stored value.
    V& set(const K& key, const V& value) {
        // Replacing keeps the key already stored: with text keys the old pointer stays.
        if(V* existing = find(key)) {
            *existing = value;
            return *existing;
        }
        // With 8 buckets the seventh entry makes 7 > 6 and doubles the array; at capacity 0, 1 > 0
        // creates it. This precedes the index, which depends on the capacity.
        if(size_ + 1 > capacity_ * 3 / 4) grow();
        Node* node = static_cast<Node*>(malloc(sizeof(Node)));
        new(node) Node{key, value, nullptr};
        Node** bucket = &buckets_[index(key)];
        node->next = *bucket;
        *bucket = node;
        size_++;
        return node->value;
    }

    // Removes the entry; `removed_key` receives the stored key (for owners of key copies).
    bool erase(const K& key, K* removed_key = nullptr) {
        if(buckets_ == nullptr) return false;
        // Walks the links rather than the nodes, so unlinking the head of a chain or a later node
        // is the same write.
        for(Node** link = &buckets_[index(key)]; *link; link = &(*link)->next) {
            Node* node = *link;
            if(!Equal{}(node->key, key)) continue;
            if(removed_key) *removed_key = node->key;
            *link = node->next;
            node->~Node();
            free(node);
            size_--;
            return true;
        }
        return false;
    }

    // Calls f(key, value) for every entry, in the dictionary's own order.
    template <typename F>
    void for_each(F&& f) {
        for(size_t i = 0; i < capacity_; i++) {
            // The next link is read after f returns, so f may change the value but must not erase
            // this entry.
            for(Node* node = buckets_[i]; node; node = node->next) f(node->key, node->value);
        }
    }

    void clear() {
        for(size_t i = 0; i < capacity_; i++) {
            Node* node = buckets_[i];
            while(node) {
                Node* next = node->next;
                node->~Node();
                free(node);
                node = next;
            }
            buckets_[i] = nullptr;
        }
        size_ = 0;
    }

private:
    struct Node {
        K key;
        V value;
        Node* next;
    };

    // Capacity is a power of two, so the mask is a modulo: hash 13 gives bucket 5 of 8. Callers
    // make sure the array exists first.
    size_t index(const K& key) const { return Hash{}(key) & (capacity_ - 1); }

    void grow() {
        size_t old_capacity = capacity_;
        Node** old = buckets_;
        capacity_ = capacity_ ? capacity_ * 2 : 8;
        buckets_ = static_cast<Node**>(calloc(capacity_, sizeof(Node*)));
        for(size_t i = 0; i < old_capacity; i++) {
            Node* node = old[i];
            while(node) {
                Node* next = node->next;
                // Nodes are relinked, not copied, so pointers from find and set survive growth.
                // Hash 13 moves from bucket 5 of 8 to bucket 13 of 16.
                Node** bucket = &buckets_[index(node->key)];
                node->next = *bucket;
                *bucket = node;
                node = next;
            }
        }
        free(old);
    }

    Node** buckets_ = nullptr;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

}  // namespace nimo
