/*
 * Keeps the flash as a byte array and copies each change through to a file when one could be
 * opened. Erasing and programming check power and range first, change the array, then persist just
 * the bytes they touched. Programming also counts words against a waiting power cut, which clears
 * the power flag and asks the processor for a reset; reset() sets the flag again.
 */
#include "internal_flash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "sim_cpu.h"
#include "state_folder.h"

namespace sim::board {

InternalFlash::InternalFlash() : bytes_(kSize, 0xFF) {
    auto path = state_file(kStateFile);
    if(!path) return;
    fd_ = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if(fd_ < 0) return;
    ssize_t loaded = ::pread(fd_, bytes_.data(), kSize, 0);
    if(loaded < 0) loaded = 0;
    std::memset(bytes_.data() + loaded, 0xFF, kSize - static_cast<size_t>(loaded));
    // A new or short file is completed as erased flash, so that it always holds the whole region.
    if(static_cast<uint32_t>(loaded) < kSize) persist(static_cast<uint32_t>(loaded), kSize - static_cast<uint32_t>(loaded));
}

InternalFlash::~InternalFlash() {
    if(fd_ >= 0) ::close(fd_);
}

void InternalFlash::map() {
    sim::board::map(kBase, kSize, this, "internal flash");
}

uint32_t InternalFlash::read(uint32_t offset) {
    uint32_t word = 0xFFFFFFFF;
    std::memcpy(&word, bytes_.data() + (offset & ~3u), sizeof(word));
    return word;
}

void InternalFlash::reset() {
    std::lock_guard guard(cut_lock_);
    cut_after_.reset();
    powered_.store(true);
}

bool InternalFlash::in_range(uint32_t address, uint32_t length) const {
    // Subtracts only after the checks that keep it from wrapping, and never forms address +
    // length, which could overflow. The last page just passes: 0x083FE000 is offset 36864, and
    // 40960 - 4096 is 36864 too.
    return address >= kBase && length <= kSize && address - kBase <= kSize - length;
}

void InternalFlash::persist(uint32_t offset, uint32_t length) {
    if(fd_ < 0) return;
    const uint8_t* from = bytes_.data() + offset;
    while(length > 0) {
        // May write less than asked, so pointer, offset and length move on together until nothing
        // is left.
        ssize_t written = ::pwrite(fd_, from, length, offset);
        if(written <= 0) return;
        from += written;
        offset += static_cast<uint32_t>(written);
        length -= static_cast<uint32_t>(written);
    }
}

InternalFlash::Result InternalFlash::erase_page(uint32_t address) {
    if(!powered_.load()) return Result::PoweredOff;
    if(!in_range(address, kPageSize) || (address - kBase) % kPageSize != 0) return Result::OutOfRange;
    uint32_t offset = address - kBase;
    std::memset(bytes_.data() + offset, 0xFF, kPageSize);
    persist(offset, kPageSize);
    erases_++;
    return Result::Ok;
}

bool InternalFlash::power_holds_for_a_word() {
    std::function<void()> listener;
    {
        std::lock_guard guard(cut_lock_);
        // After cut_power_after(2) two words pass, taking the count to 0; the third finds 0 and
        // cuts the power.
        if(!cut_after_ || *cut_after_ > 0) {
            if(cut_after_) --*cut_after_;
            return true;
        }
        cut_after_.reset();
        powered_.store(false);
        listener = listener_;
    }
    // Called through a copy after the lock is released, so the listener may itself call
    // cut_power_after() without deadlock.
    if(listener) listener();
    sim::cpu::request_reset();
    return false;
}

InternalFlash::Result InternalFlash::program(uint32_t address, std::span<const uint32_t> words) {
    if(!powered_.load()) return Result::PoweredOff;
    if(address % 4 != 0 || !in_range(address, static_cast<uint32_t>(words.size_bytes()))) return Result::OutOfRange;
    uint32_t offset = address - kBase;
    for(uint32_t word : words) {
        if(!power_holds_for_a_word()) return Result::PoweredOff;
        uint32_t old = read(offset);
        // Old 0x0F and word 0xF1 store 0x01. The result is written and counted before the
        // comparison below, so a word refused with BitSet still leaves its cleared bits behind,
        // and the words before it stay programmed.
        uint32_t stored = old & word;
        std::memcpy(bytes_.data() + offset, &stored, sizeof(stored));
        persist(offset, sizeof(stored));
        programmed_++;
        if(stored != word) return Result::BitSet;
        offset += 4;
    }
    return Result::Ok;
}

InternalFlash::Result InternalFlash::read(uint32_t address, std::span<uint8_t> bytes) const {
    if(!powered_.load()) return Result::PoweredOff;
    if(!in_range(address, static_cast<uint32_t>(bytes.size()))) return Result::OutOfRange;
    if(!bytes.empty()) std::memcpy(bytes.data(), bytes_.data() + (address - kBase), bytes.size());
    return Result::Ok;
}

void InternalFlash::load(std::span<const uint8_t> bytes) {
    // Shorter input leaves the rest of the region as it was; longer input is cut off.
    std::memcpy(bytes_.data(), bytes.data(), bytes.size() < kSize ? bytes.size() : kSize);
    persist(0, kSize);
}

void InternalFlash::cut_power_after(std::optional<uint64_t> words) {
    std::lock_guard guard(cut_lock_);
    cut_after_ = words;
}

void InternalFlash::on_power_cut(std::function<void()> listener) {
    std::lock_guard guard(cut_lock_);
    listener_ = std::move(listener);
}

}  // namespace sim::board
