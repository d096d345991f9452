// The link's tests: the chip's USART0, µDMA and pins on the simulated board,
// the host model at the far end, and the intercom service started as the
// firmware starts it, all in virtual time on a freshly reset chip.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "applications/services/intercom/intercom.h"
#include "chip_core.h"
#include "gpio.h"
#include "host_model.h"
#include "nimo/core/semaphore.h"
#include "udma.h"
#include "uart.h"

namespace intercom_test {

// What a channel's receive callback got, copied as a service would.
struct Received {
    std::vector<std::vector<uint8_t>> payloads;
    static void callback(const uint8_t* data, size_t data_size, void* context);
};

class IntercomTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Boots the chip, starts "IntercomSrv" and opens the record; then `body`.
    void run(const std::function<void()>& body);
    // run(), then waits for the first handshake.
    void run_synced(const std::function<void()>& body);

    // Polls in virtual time; false if `done` did not come true within `timeout_ms`.
    static bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms);
    // Both sides announce the channel (the host once it has the device's ready frame);
    // `received` collects what the host sends on it.
    IntercomChannel* open_both_ways(IntercomChannelId id, Received* received);
    // The host's frames on `channel_id`, in order.
    std::vector<ReceivedFrame> host_frames_on(uint8_t channel_id) const;
    static size_t log_count(const std::string& text);
    static bool log_has(const std::string& text) { return log_count(text) > 0; }

    sim::board::ChipCore core;
    sim::board::Gpio pins;
    sim::board::SerialClockSelect clocks;
    sim::board::Udma dma;
    sim::board::Uart usart0;
    HostModel host;
    Intercom* intercom = nullptr;
    std::vector<IntercomEvent> events;

public:
    IntercomTest();
};

// The log line of an error of the link.
std::string error_line(const char* tag, const char* message);

}  // namespace intercom_test
