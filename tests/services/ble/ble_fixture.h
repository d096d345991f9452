// The BLE service on the simulated chip, in virtual time, with the host model
// at the far end of the link driving the BLE channel as the host does. Frames
// are written and read byte by byte as the wire lays them out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "applications/services/ble/ble.h"
#include "chip.h"
#include "host_model.h"

namespace ble_test {

using Bytes = std::vector<uint8_t>;

enum : uint8_t { kSystem = 1, kService = 2 };
enum : uint8_t { kRequest = 1, kResponse = 2 };
enum : uint8_t { kInit = 1, kEnable = 2, kDisable = 3, kGetState = 4, kForgetPairing = 5 };
enum : uint8_t { kServiceInit = 1, kServiceRun = 2, kServiceUpdate = 3 };
enum : uint8_t { kDeviceInfo = 0, kBattery = 1, kNordicUart = 2, kHm10Uart = 3 };

// One frame of the BLE channel as the host reads it.
struct Frame {
    uint8_t source;
    uint8_t frame_type;
    uint8_t command;
    uint16_t service_index;
    uint32_t data_size;
    Bytes data;
    Bytes raw;
};

// The 12-byte header (reserved bytes as given) and the data, with data_size
// the data's length unless `data_size` says otherwise.
Bytes frame_bytes(uint8_t source, uint8_t type, uint8_t command, uint16_t service_index, const Bytes& data,
                  std::optional<uint32_t> data_size = std::nullopt);
Bytes system_frame(uint8_t type, uint8_t command, const Bytes& data = {});
Bytes service_frame(uint8_t type, uint8_t command, uint16_t service_index, const Bytes& data);
// Service data: the record count, then {index, length, value} per record.
Bytes service_data(const std::vector<std::pair<uint8_t, Bytes>>& records);
Bytes text(const std::string& value);
// A service frame as the co-processor writes it: reserved bytes 0.
Bytes device_frame(uint8_t type, uint8_t command, uint8_t service, const Bytes& data = {});

class BleTest : public ::testing::Test {
protected:
    BleTest();
    void TearDown() override;

    // A fresh chip with the link and the BLE service started, the host's side
    // of the BLE channel ready, then `body`.
    void run(const std::function<void()>& body);
    // In the run, before the BLE service starts: what its radio side needs.
    virtual void start_radio_side() {}

    void send(const Bytes& frame);
    // Every BLE frame the host received so far.
    std::vector<Frame> frames() const;
    // Sends `frame` and returns the next BLE frame the host receives within
    // `timeout_ms`, if any.
    std::optional<Frame> exchange(const Bytes& frame, uint32_t timeout_ms = 1000);
    // The first BLE frame after the `before` ones, once it has come within `timeout_ms`.
    std::optional<Frame> frame_after(size_t before, uint32_t timeout_ms = 2000);
    uint8_t get_state();
    // BleCommandInit, then an Init of each service (default_init_data), each answered.
    void init_all();
    Ble* ble() const { return ble_; }

    static void wait_ms(uint32_t ms);
    static bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms);
    static size_t log_count(const std::string& text);

    sim::board::Chip chip;
    intercom_test::HostModel host;

private:
    Ble* ble_ = nullptr;
};

// The service data of an Init of `service` that gives every characteristic a
// value that fits it.
Bytes default_init_data(uint8_t service);

}  // namespace ble_test
