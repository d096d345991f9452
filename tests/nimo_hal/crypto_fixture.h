// Runs crypto engine and key store scenarios on a chip whose network
// processor runs, its common flash erased.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "chip_core.h"

namespace crypto_test {

class CryptoFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // `body` in a task, after the hardware layer's random generator and crypto start-up.
    void run(const std::function<void()>& body);
    static std::vector<uint8_t> flash();

    sim::board::ChipCore core;

private:
    bool erased_ = false;
};

}  // namespace crypto_test
