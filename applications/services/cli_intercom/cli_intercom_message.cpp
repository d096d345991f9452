// Reading and writing the status byte of the channel's messages.
#include "applications/services/cli_intercom/cli_intercom_message.h"

namespace {

constexpr uint8_t kLengthMask = 0x3F;
constexpr unsigned kTypeShift = 6;

}  // namespace

extern "C" {

uint8_t cli_intercom_status_byte(CliIntercomMessageType type, size_t payload_size) {
    return static_cast<uint8_t>((type << kTypeShift) | (payload_size & kLengthMask));
}

bool cli_intercom_message_parse(const uint8_t* data, size_t data_size, CliIntercomMessage* message,
                                const char** why) {
    if(data_size == 0) {
        *why = "empty frame";
        return false;
    }
    const uint8_t status = data[0];
    const size_t length = status & kLengthMask;
    message->type = static_cast<CliIntercomMessageType>(status >> kTypeShift);
    message->payload = data + 1;
    message->payload_size = length;
    if(message->type >= CliIntercomMessageTypeMAX) {
        *why = "unknown message type";
        return false;
    }
    // A length that disagrees with the frame would read past what the host sent.
    if(length != data_size - 1) {
        *why = "length does not match the frame";
        return false;
    }
    if(message->type != CliIntercomMessageTypeData && length != 0) {
        *why = "payload on a message that takes none";
        return false;
    }
    return true;
}

}  // extern "C"
