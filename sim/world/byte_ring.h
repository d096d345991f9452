// A fixed ring of bytes between one thread that pushes and one that takes,
// without a lock: neither ever waits for the other. The taker may use what
// front() gives until it pops it, as pushes only ever write into the free
// part. clear() belongs to the taker's side too (whoever takes, under the
// taker's own lock if several take in turn).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sim::world {

template <size_t kCapacity>
class ByteRing {
public:
    size_t size() const { return head_.load() - tail_.load(); }
    bool empty() const { return size() == 0; }

    // Takes the leading bytes of `data` that fit; returns how many.
    size_t push(const uint8_t* data, size_t size) {
        uint64_t head = head_.load(std::memory_order_relaxed);
        size_t taken = std::min(size, kCapacity - static_cast<size_t>(head - tail_.load()));
        size_t start = head % kCapacity;
        size_t first = std::min(taken, kCapacity - start);
        std::copy_n(data, first, bytes_.begin() + start);
        std::copy_n(data + first, taken - first, bytes_.begin());
        head_.store(head + taken);
        return taken;
    }

    // The oldest bytes that lie in one piece, at most `limit` of them.
    std::span<const uint8_t> front(size_t limit) const {
        uint64_t tail = tail_.load(std::memory_order_relaxed);
        size_t start = tail % kCapacity;
        size_t held = static_cast<size_t>(head_.load() - tail);
        return {bytes_.data() + start, std::min({limit, held, kCapacity - start})};
    }

    void pop(size_t count) { tail_.store(tail_.load(std::memory_order_relaxed) + count); }
    // What was pushed so far is dropped; a push at the same time may stay.
    void clear() { tail_.store(head_.load()); }

private:
    std::array<uint8_t, kCapacity> bytes_{};
    std::atomic<uint64_t> head_{0};  // bytes pushed so far
    std::atomic<uint64_t> tail_{0};  // bytes taken so far
};

}  // namespace sim::world
