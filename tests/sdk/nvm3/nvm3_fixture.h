// The store on a freshly erased internal flash (the flash model alone on the
// bus), each scenario in virtual time on a freshly reset chip, so that a new
// run is the firmware starting again with the flash as it was.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "bus.h"
#include "core_fixture.h"
#include "internal_flash.h"
#include "nvm3.h"

namespace nvm3_test {

using Bytes = std::vector<uint8_t>;

// `size` bytes that differ with `seed`.
Bytes pattern(size_t size, uint32_t seed);

Ecode_t write(uint32_t key, const Bytes& bytes);
// The whole data object, or none when the store has no data object under `key`.
std::optional<Bytes> read(uint32_t key);
std::optional<uint32_t> counter(uint32_t key);

// Whether the lock hooks were ever nested or left unbalanced.
bool lock_misused();

class Nvm3Test : public testing::Test {
protected:
    void SetUp() override { flash.map(); }
    void TearDown() override {
        sim::board::unmap_all();
        EXPECT_FALSE(lock_misused());
    }
    // A chip start: the store mounted, then `body`.
    void boot(const std::function<void()>& body) {
        flash.reset();
        core_test::run([&] {
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            body();
        });
    }

    sim::board::InternalFlash flash;
};

}  // namespace nvm3_test
