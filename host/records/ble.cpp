/*
 * Builds and parses the BLE channel's messages in two layers: a fixed header around the data and,
 * inside service frames, a counted list of value records. Outgoing values go through encode_values
 * into a Frame, which encode turns into bytes; incoming bytes go through decode, and a service
 * frame's data then through decode_values. Bad input to the encoders throws, while malformed bytes
 * give null. No state is kept between calls, so a response is matched to its request by comparing
 * the two frames.
 */
#include "ble.h"

#include <stdexcept>

#include "little_endian.h"

namespace tessarin::host::ble {

namespace {

constexpr size_t kSourceOffset = 0;
constexpr size_t kTypeOffset = 1;
constexpr size_t kCommandOffset = 2;
constexpr size_t kServiceOffset = 4;
// Bytes 3, 6 and 7 of the header belong to no field: encode leaves them zero and decode does not
// look at them.
constexpr size_t kDataSizeOffset = 8;
constexpr size_t kRecordHeader = 2;  // index and size

// Device information takes its lengths from the first strings the host gives.
constexpr ServiceInfo kServices[kServiceCount] = {
    {"Device Information", 3, {0, 0, 0}},
    {"Battery Service", 2, {1, 3}},
    {"Nordic UART", 2, {237, 237}},
    {"HM10 UART", 2, {100, 100}},
};

// Indexed by the state byte, so the order must follow the State values.
constexpr const char* kStateNames[] = {"reset", "initialization", "ready", "advertising", "connected", "error"};

}  // namespace

// Indexes the table without a range check; a number read from a frame has to pass parse_service
// first.
const ServiceInfo& service_info(Service service) {
    return kServices[static_cast<size_t>(service)];
}

std::optional<Service> parse_service(uint16_t index) {
    if(index >= kServiceCount) return std::nullopt;
    return static_cast<Service>(index);
}

std::vector<uint8_t> encode(const Frame& frame) {
    if(frame.data.size() > kMaxDataSize) throw std::invalid_argument("a BLE frame holds at most 487 data bytes");
    std::vector<uint8_t> message(kHeaderSize, 0);
    message[kSourceOffset] = static_cast<uint8_t>(frame.source);
    message[kTypeOffset] = static_cast<uint8_t>(frame.type);
    message[kCommandOffset] = frame.command;
    put_u16(message, kServiceOffset, frame.service_index);
    put_u32(message, kDataSizeOffset, static_cast<uint32_t>(frame.data.size()));
    message.insert(message.end(), frame.data.begin(), frame.data.end());
    return message;
}

std::optional<Frame> decode(std::span<const uint8_t> message) {
    if(message.size() < kHeaderSize || message.size() > kMaxFrameSize) return std::nullopt;
    // The size check above keeps this subtraction from wrapping. A 15-byte message, for example,
    // must declare 3 data bytes.
    if(get_u32(message, kDataSizeOffset) != message.size() - kHeaderSize) return std::nullopt;
    const uint8_t source = message[kSourceOffset];
    const uint8_t type = message[kTypeOffset];
    // Source and type are checked before they become enums. The command and service index stay raw
    // numbers, so an unknown one still decodes.
    if(source < 1 || source > 2 || type < 1 || type > 2) return std::nullopt;
    Frame frame;
    frame.source = static_cast<Source>(source);
    frame.type = static_cast<FrameType>(type);
    frame.command = message[kCommandOffset];
    frame.service_index = get_u16(message, kServiceOffset);
    frame.data.assign(message.begin() + kHeaderSize, message.end());
    return frame;
}

Frame system_request(Command command) {
    return {Source::System, FrameType::Request, static_cast<uint8_t>(command), 0, {}};
}

Frame service_request(Service service, ServiceCommand command, std::span<const Value> values) {
    if(values.empty()) throw std::invalid_argument("a service request carries at least one value");
    return {Source::Service, FrameType::Request, static_cast<uint8_t>(command), static_cast<uint16_t>(service),
            encode_values(values)};
}

Frame update_response(Service service, uint8_t index) {
    // The data are a count of 1 and a bare index, with no size or bytes after it, so decode_values
    // would reject them.
    return {Source::Service, FrameType::Response, static_cast<uint8_t>(ServiceCommand::Update),
            static_cast<uint16_t>(service), {1, index}};
}

// The device refuses an empty value, so none is ever made.
std::vector<uint8_t> encode_values(std::span<const Value> values) {
    // The count travels in a single byte.
    if(values.size() > 255) throw std::invalid_argument("service data holds at most 255 values");
    std::vector<uint8_t> data{static_cast<uint8_t>(values.size())};
    for(const Value& value : values) {
        // The upper limit also keeps the size within its one-byte field.
        if(value.bytes.empty() || value.bytes.size() > kMaxValueSize) {
            throw std::invalid_argument("a characteristic's value has 1 to 240 bytes");
        }
        data.push_back(value.index);
        data.push_back(static_cast<uint8_t>(value.bytes.size()));
        data.insert(data.end(), value.bytes.begin(), value.bytes.end());
    }
    // The limit per value does not bound the sum: two values of 240 bytes take 1 + 2 * 242 = 485
    // bytes and fit, but a third of one byte makes 488, past the 487 allowed.
    if(data.size() > kMaxDataSize) throw std::invalid_argument("the values do not fit one BLE frame");
    return data;
}

std::optional<std::vector<Value>> decode_values(Service service, std::span<const uint8_t> data) {
    if(data.empty()) return std::nullopt;
    const uint8_t count = data[0];
    std::vector<Value> values;
    size_t at = 1;
    for(uint8_t i = 0; i < count; i++) {
        // The position never passes the end, because each advance is checked first, so the
        // subtraction cannot wrap.
        if(data.size() - at < kRecordHeader) return std::nullopt;
        const uint8_t index = data[at];
        const size_t size = data[at + 1];
        at += kRecordHeader;
        // A size of 0 is accepted here, although encode_values refuses to produce one.
        if(index >= service_info(service).characteristic_count || data.size() - at < size) return std::nullopt;
        values.push_back({index, std::vector<uint8_t>(data.begin() + static_cast<ptrdiff_t>(at),
                                                      data.begin() + static_cast<ptrdiff_t>(at + size))});
        at += size;
    }
    // Bytes left after the last counted record make the whole data invalid. A lone count of 0 ends
    // exactly here and gives an empty list, not null.
    if(at != data.size()) return std::nullopt;
    return values;
}

bool answers(const Frame& response, const Frame& request) {
    return response.type == FrameType::Response && response.source == request.source &&
           response.command == request.command &&
           (request.source == Source::System || response.service_index == request.service_index);
}

// Looks only at the data, so the caller first makes sure, with answers, that the frame replies to
// GetState.
std::optional<uint8_t> state_of(const Frame& response) {
    if(response.data.size() != 1) return std::nullopt;
    return response.data[0];
}

std::optional<bool> bond_deleted(const Frame& response) {
    if(response.data.size() != 1 || response.data[0] > 1) return std::nullopt;
    return response.data[0] == 1;
}

std::string state_name(uint8_t state) {
    if(state < std::size(kStateNames)) return kStateNames[state];
    return "unknown " + std::to_string(state);
}

}  // namespace tessarin::host::ble
