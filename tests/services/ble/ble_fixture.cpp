/*
 * Builds BLE channel frames byte by byte and drives the service from the host's end of a simulated
 * link. A run resets the devices and the host model, starts the link, the radio side and the BLE
 * service in that order, and enters the test body once the channel is ready at both ends. In the
 * body, frames go out through the host model, and what it has received is parsed afresh on every
 * look. Answers are found by position: the frames are counted before sending, and the one just
 * past that count is taken.
 */
#include "ble_fixture.h"

#include <cstdio>

#include "applications/services/intercom/intercom.h"
#include "chip_start.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/record.h"
#include "nimo_hal/chip/irq.h"
#include "sim_cpu.h"

namespace ble_test {

namespace {

constexpr size_t kHeaderSize = 12;

void put_le(Bytes& out, uint32_t value, size_t size) {
    for(size_t i = 0; i < size; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// There is no bounds check: the caller makes sure that at + size lies within `in`, as frames()
// does by skipping anything shorter than a header.
uint32_t get_le(const Bytes& in, size_t at, size_t size) {
    uint32_t value = 0;
    for(size_t i = 0; i < size; i++) value |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return value;
}

}  // namespace

Bytes frame_bytes(uint8_t source, uint8_t type, uint8_t command, uint16_t service_index, const Bytes& data,
                  std::optional<uint32_t> data_size) {
    // The reserved bytes 3, 6 and 7 are deliberately nonzero, so a reader that takes one of them
    // for part of the service index or the size gets a wrong number instead of passing by luck.
    Bytes out = {source, type, command, 0xA5};
    put_le(out, service_index, 2);
    out.push_back(0x5A);
    out.push_back(0xC3);
    put_le(out, data_size.value_or(static_cast<uint32_t>(data.size())), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes system_frame(uint8_t type, uint8_t command, const Bytes& data) {
    return frame_bytes(kSystem, type, command, 0, data);
}

Bytes service_frame(uint8_t type, uint8_t command, uint16_t service_index, const Bytes& data) {
    return frame_bytes(kService, type, command, service_index, data);
}

Bytes service_data(const std::vector<std::pair<uint8_t, Bytes>>& records) {
    // The count and the lengths are one byte each, so more than 255 records, or a value longer
    // than 255 bytes, would wrap. One record {0, {42}} becomes 01 00 01 2A.
    Bytes out = {static_cast<uint8_t>(records.size())};
    for(const auto& [index, value] : records) {
        out.push_back(index);
        out.push_back(static_cast<uint8_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

Bytes text(const std::string& value) {
    return Bytes(value.begin(), value.end());
}

Bytes device_frame(uint8_t type, uint8_t command, uint8_t service, const Bytes& data) {
    Bytes out = {kService, type, command, 0, service, 0, 0, 0};
    put_le(out, static_cast<uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes default_init_data(uint8_t service) {
    switch(service) {
    case kDeviceInfo:
        return service_data({{0, text("SN-000000042")}, {1, text("rev B")}, {2, text("1.4.2")}});
    case kBattery:
        // MalformedFramesTest checks that the level is still 87 after every bad frame, so a change
        // here has to be made there too.
        return service_data({{0, {87}}, {1, {1, 2, 3}}});
    default:
        return service_data({{0, {0}}, {1, {0}}});
    }
}

BleTest::BleTest() : host(chip.usart0, chip.gpio) {}

void BleTest::TearDown() {
    if(HasFailure()) std::fprintf(stderr, "log of the failed run:\n%s\n", core_test::log_output().c_str());
}

void BleTest::run(const std::function<void()>& body) {
    sim::board::reset_devices();
    host.reset();
    core_test::run([&] {
        intercom_test::start_chip_hardware({UDMA0_IRQn});
        intercom_test::start_service("IntercomSrv", 2048, intercom_srv);
        start_radio_side();
        intercom_test::start_service("BleSrv", 4096, ble_srv);
        // A failed assertion leaves just this lambda: the body is then skipped, and the test is
        // marked as failed.
        ASSERT_TRUE(wait_until([&] { return intercom_test::announced(host, IntercomChannelIdBle); }, 2000));
        host.send(intercom_test::make_ready(IntercomChannelIdBle));
        ble_ = static_cast<Ble*>(nimo_record_open(BLE_RECORD));
        wait_ms(5);
        body();
    });
}

void BleTest::send(const Bytes& frame) {
    host.send(intercom_test::make_frame(IntercomChannelIdBle, frame));
}

std::vector<Frame> BleTest::frames() const {
    std::vector<Frame> found;
    for(const intercom_test::ReceivedFrame& received : host.frames()) {
        if(received.channel_id != IntercomChannelIdBle) continue;
        const Bytes& raw = received.data;
        EXPECT_GE(raw.size(), kHeaderSize);
        // A short frame has already failed the test above; skipping it keeps the header reads
        // below within the buffer.
        if(raw.size() < kHeaderSize) continue;
        Frame frame{raw[0], raw[1], raw[2], static_cast<uint16_t>(get_le(raw, 4, 2)), get_le(raw, 8, 4),
                    Bytes(raw.begin() + kHeaderSize, raw.end()), raw};
        EXPECT_EQ(frame.data_size, frame.data.size()) << "the frame is exactly 12 + data_size bytes";
        found.push_back(frame);
    }
    return found;
}

std::optional<Frame> BleTest::exchange(const Bytes& frame, uint32_t timeout_ms) {
    // Counted before sending, so that an answer arriving at once is still seen as new. The next
    // frame is taken whatever its command, so a test with other traffic under way must check what
    // it got.
    const size_t before = frames().size();
    send(frame);
    return frame_after(before, timeout_ms);
}

std::optional<Frame> BleTest::frame_after(size_t before, uint32_t timeout_ms) {
    if(!wait_until([&] { return frames().size() > before; }, timeout_ms)) return std::nullopt;
    return frames()[before];
}

uint8_t BleTest::get_state() {
    const std::optional<Frame> answer = exchange(system_frame(kRequest, kGetState));
    EXPECT_TRUE(answer.has_value());
    // 0xFF stands for no answer or an empty one, so the caller's comparison fails without reading
    // a missing byte.
    if(!answer) return 0xFF;
    EXPECT_EQ(answer->data.size(), 1u);
    return answer->data.empty() ? 0xFF : answer->data[0];
}

void BleTest::init_all() {
    ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
    // The services are initialised one at a time, each answer awaited before the next request. A
    // failed assertion returns from here but does not stop the calling test.
    for(uint8_t service : {kDeviceInfo, kBattery, kNordicUart, kHm10Uart}) {
        ASSERT_TRUE(exchange(service_frame(kRequest, kServiceInit, service, default_init_data(service))).has_value());
    }
}

void BleTest::wait_ms(uint32_t ms) {
    nimo_delay_ms(ms);
}

bool BleTest::wait_until(const std::function<bool()>& done, uint32_t timeout_ms) {
    return intercom_test::wait_until(done, timeout_ms);
}

size_t BleTest::log_count(const std::string& text) {
    return intercom_test::log_count(text);
}

}  // namespace ble_test
