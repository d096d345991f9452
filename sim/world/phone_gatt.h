// The GATT procedures a phone runs as the ATT client over one bearer, one
// request at a time: discovery of every service, characteristic and
// descriptor, and the read of a long value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim::world::phone {

namespace att {
constexpr uint8_t kErrorRsp = 0x01;
constexpr uint8_t kMtuReq = 0x02;
constexpr uint8_t kMtuRsp = 0x03;
constexpr uint8_t kFindInfoReq = 0x04;
constexpr uint8_t kFindByTypeValueReq = 0x06;
constexpr uint8_t kReadByTypeReq = 0x08;
constexpr uint8_t kReadReq = 0x0A;
constexpr uint8_t kReadBlobReq = 0x0C;
constexpr uint8_t kReadByGroupTypeReq = 0x10;
constexpr uint8_t kWriteReq = 0x12;
constexpr uint8_t kNotification = 0x1B;
constexpr uint8_t kIndication = 0x1D;
constexpr uint8_t kConfirmation = 0x1E;
constexpr uint8_t kWriteCmd = 0x52;
constexpr uint8_t kCommandBit = 0x40;

constexpr uint8_t kInvalidOffset = 0x07;
constexpr uint8_t kAttributeNotFound = 0x0A;
constexpr uint8_t kAttributeNotLong = 0x0B;
constexpr uint8_t kRequestNotSupported = 0x06;
}  // namespace att

// One request's outcome: its response; or the error code of an Error
// Response to it; or why there was none ("timeout", "disconnected 0x08").
struct AttResult {
    std::vector<uint8_t> pdu;
    uint8_t att_error = 0;
    std::string error;
};
using AttTransact = std::function<AttResult(std::vector<uint8_t> request)>;

// "ok N ; service START END UUID ; characteristic DECL VALUE PROPS UUID ;
// descriptor HANDLE UUID ..." in handle order, or "error ...".
std::string discover(const AttTransact& transact);
// "ok HEX" (Read, then Read Blob while the value fills the responses), or "error ...".
std::string read_long(const AttTransact& transact, uint16_t handle, uint16_t mtu);
// What a failed request answers: "error att 0xNN" or "error WHY".
std::string failure(const AttResult& result);

// Bytes as the answers show them: hex, or "none" for no bytes.
std::string value_text(const std::vector<uint8_t>& bytes);

}  // namespace sim::world::phone
