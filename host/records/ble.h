// The BLE channel (Ble, 5): frames of a 12-byte header and `data_size` bytes
// of data, at most 499 bytes in all, little-endian. System frames switch the
// radio side and ask for its state; service frames carry the values of the
// four GATT services both ways: what the host publishes, and what a phone
// writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessarin::host::ble {

inline constexpr uint8_t kChannel = 5;
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxFrameSize = 499;
inline constexpr size_t kMaxDataSize = kMaxFrameSize - kHeaderSize;
// The most a characteristic's value holds on the device, and so the most a
// phone's write brings.
inline constexpr size_t kMaxValueSize = 240;

enum class Source : uint8_t { System = 1, Service = 2 };
enum class FrameType : uint8_t { Request = 1, Response = 2 };

// The `command` of a system frame.
enum class Command : uint8_t { Init = 1, Enable = 2, Disable = 3, GetState = 4, ForgetPairing = 5 };
// The `command` of a service frame (2, a run, stays inside the device).
enum class ServiceCommand : uint8_t { Init = 1, Update = 3 };

// The overall state, as GetState answers it.
enum class State : uint8_t { Reset = 0, Initialization = 1, Ready = 2, Advertising = 3, Connected = 4, Error = 5 };

// The `service_index` of a service frame.
enum class Service : uint16_t { DeviceInfo = 0, Battery = 1, NordicUart = 2, Hm10Uart = 3 };
inline constexpr size_t kServiceCount = 4;

// Characteristic indexes within their service.
namespace device_info {
inline constexpr uint8_t kSerialNumber = 0;
inline constexpr uint8_t kHardwareRevision = 1;
inline constexpr uint8_t kSoftwareRevision = 2;
}  // namespace device_info
namespace battery {
inline constexpr uint8_t kLevel = 0;
inline constexpr uint8_t kStatus = 1;
}  // namespace battery
// Both serial services: the phone writes Rx, the host publishes Tx.
namespace uart {
inline constexpr uint8_t kRx = 0;
inline constexpr uint8_t kTx = 1;
}  // namespace uart

struct ServiceInfo {
    const char* name;
    uint8_t characteristic_count;
    // Per characteristic index; 0 where the first value the host gives sets it.
    uint8_t capacity[3];
};
const ServiceInfo& service_info(Service service);
// Null for an index that names no service.
std::optional<Service> parse_service(uint16_t index);

struct Frame {
    Source source = Source::System;
    FrameType type = FrameType::Request;
    uint8_t command = 0;  // a Command or a ServiceCommand, after `source`
    uint16_t service_index = 0;  // service frames only
    std::vector<uint8_t> data;
};

// One characteristic's value in service data.
struct Value {
    uint8_t index = 0;
    std::vector<uint8_t> bytes;
};

// Header and data; throws std::invalid_argument when the data exceed kMaxDataSize.
std::vector<uint8_t> encode(const Frame& frame);
// Null for a message that is not one frame: shorter than its header, longer
// than kMaxFrameSize, a `data_size` other than what follows the header, or a
// source or frame type that does not exist.
std::optional<Frame> decode(std::span<const uint8_t> message);

Frame system_request(Command command);
// An Init or Update Request carrying `values`; throws std::invalid_argument
// for no value, an empty value, one longer than kMaxValueSize, or more than
// one frame holds.
Frame service_request(Service service, ServiceCommand command, std::span<const Value> values);
// The host has taken the phone's write of characteristic `index`: the device
// completes it towards the phone.
Frame update_response(Service service, uint8_t index);

// Service data: a count, then per value its index, its size and its bytes.
std::vector<uint8_t> encode_values(std::span<const Value> values);
// Null when the records do not fill the data exactly, or name a
// characteristic the service does not have.
std::optional<std::vector<Value>> decode_values(Service service, std::span<const uint8_t> data);

// A device's frame answers `request`: a response of the same source, command
// and, for service frames, service.
bool answers(const Frame& response, const Frame& request);
// The state in a GetState response; null unless it holds exactly one byte.
std::optional<uint8_t> state_of(const Frame& response);
// Whether a ForgetPairing response says the stored bond was deleted; null
// unless it holds exactly one byte of 0 or 1.
std::optional<bool> bond_deleted(const Frame& response);
// "reset", "initialization", "ready", "advertising", "connected", "error",
// or "unknown N".
std::string state_name(uint8_t state);

}  // namespace tessarin::host::ble
