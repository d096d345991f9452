// The persistent store's figures on the internal flash's model, in virtual
// time (the flash's modelled program, erase and read times): writes per
// second of 100-byte objects, page erases per 1,000 such writes, and the
// time to mount a full store at start-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bus.h"
#include "core_fixture.h"
#include "internal_flash.h"
#include "nvm3.h"
#include "sim_cpu.h"

extern "C" {
void nvm3_lockBegin(void) {}
void nvm3_lockEnd(void) {}
}

namespace {

constexpr int kWrites = 1000;

std::vector<uint8_t> object(size_t size, int seed) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

TEST(NvmBench, Figures) {
    sim::board::InternalFlash flash;
    flash.map();
    core_test::run([&] {
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        // Some live objects beside the one rewritten, as a device keeps them.
        for(uint32_t key = 1; key <= 8; key++) {
            auto bytes = object(500, static_cast<int>(key));
            ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, key, bytes.data(), bytes.size()), ECODE_NVM3_OK);
        }
        // Past the first round of pages, so that repacks are part of the figures.
        for(int i = 0; i < kWrites; i++) {
            auto bytes = object(100, i);
            ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, 100, bytes.data(), bytes.size()), ECODE_NVM3_OK);
        }
        uint64_t erases = flash.page_erases();
        uint64_t start = sim::cpu::now_ns();
        for(int i = 0; i < kWrites; i++) {
            auto bytes = object(100, i);
            ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, 100, bytes.data(), bytes.size()), ECODE_NVM3_OK);
        }
        double seconds = static_cast<double>(sim::cpu::now_ns() - start) / 1e9;
        std::printf("nvm3: writes of a 100-byte object: %.0f per second (%d writes in %.3f s of modelled flash time)\n",
                    kWrites / seconds, kWrites, seconds);
        std::printf("nvm3: flash wear: %llu page erases per %d writes of a 100-byte object (8 other objects live)\n",
                    static_cast<unsigned long long>(flash.page_erases() - erases), kWrites);
        uint32_t key = 1000;
        auto bytes = object(1000, 7);
        while(nvm3_writeData(nvm3_defaultHandle, key, bytes.data(), bytes.size()) == ECODE_NVM3_OK) key++;
    });
    core_test::run([&] {
        uint64_t start = sim::cpu::now_ns();
        auto wall = std::chrono::steady_clock::now();
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        double host_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
        std::printf("nvm3: mount of a full store (40960 bytes): %.2f ms of modelled flash reads, %.2f ms on this host\n",
                    static_cast<double>(sim::cpu::now_ns() - start) / 1e6, host_ms);
    });
    sim::board::unmap_all();
}

}  // namespace
