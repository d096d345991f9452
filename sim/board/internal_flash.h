// The chip's internal flash where the object store lives: a NOR model of the
// data region at 0x083F5000 (ten 4096-byte pages). Erasing a page sets every
// byte to 0xFF; programming a word can only clear bits, and a word that would
// set one is refused (it keeps old AND new, as NOR does). Its contents live
// in the state folder's file "internal_flash", written in place at every
// program and erase, so that a kill of tessarin-sim at any moment leaves the
// file as a power cut at that moment would leave the flash. Without a state
// folder (unit tests) the flash is in memory only.
//
// Power cuts, for tests of what the store survives: cut_power_after(n) lets n
// more words be programmed; the power goes when the next word would be. The
// flash then refuses everything, the listener hears of it and the processor
// is asked for a chip reset (the power coming back), which also powers the
// flash again. Host threads may call cut_power_after() and the counters;
// everything else runs on the simulated processor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "bus.h"

namespace sim::board {

class InternalFlash : public Device {
public:
    static constexpr uint32_t kBase = 0x083F5000;
    static constexpr uint32_t kPageSize = 4096;
    static constexpr uint32_t kPages = 10;
    static constexpr uint32_t kSize = kPageSize * kPages;
    static constexpr const char* kStateFile = "internal_flash";

    enum class Result { Ok, OutOfRange, BitSet, PoweredOff };

    // Loads the state folder's file when there is one (pages it lacks are erased).
    InternalFlash();
    ~InternalFlash() override;
    InternalFlash(const InternalFlash&) = delete;
    InternalFlash& operator=(const InternalFlash&) = delete;

    // Reads on the bus see the contents; writes on the bus change nothing.
    uint32_t read(uint32_t offset) override;
    void write(uint32_t, uint32_t) override {}
    // A chip reset: the power is back and no cut waits.
    void reset() override;
    void map();

    Result erase_page(uint32_t address);
    // Words in address order; stops at the first word refused.
    Result program(uint32_t address, std::span<const uint32_t> words);
    Result read(uint32_t address, std::span<uint8_t> bytes) const;

    // None: no cut waits.
    void cut_power_after(std::optional<uint64_t> words);
    // Called on the processor when the power goes.
    void on_power_cut(std::function<void()> listener);
    bool powered() const { return powered_.load(); }

    // The whole region, as tests save and restore it.
    std::vector<uint8_t> contents() const { return bytes_; }
    void load(std::span<const uint8_t> bytes);

    // Since the model was made, across resets.
    uint64_t page_erases() const { return erases_.load(); }
    uint64_t programmed_words() const { return programmed_.load(); }

private:
    bool in_range(uint32_t address, uint32_t length) const;
    // Takes one word off the cut's allowance; false when the power goes instead.
    bool power_holds_for_a_word();
    void persist(uint32_t offset, uint32_t length);

    std::vector<uint8_t> bytes_;
    int fd_ = -1;
    std::atomic<bool> powered_{true};
    std::atomic<uint64_t> erases_{0};
    std::atomic<uint64_t> programmed_{0};
    mutable std::mutex cut_lock_;
    std::optional<uint64_t> cut_after_;
    std::function<void()> listener_;
};

}  // namespace sim::board
