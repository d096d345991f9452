// The dump of a rejected frame, written line by line to the raw log output so
// that it needs no buffer for the whole text on the receive thread's stack.
#include <stdio.h>

#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/log.h"

namespace {

constexpr size_t kBytesPerLine = 32;
constexpr size_t kHexWidth = 3;  // "XX "
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The key-store channels carry keys and signatures: their payload stays out of the log.
bool is_confidential(uint8_t channel_id) {
    return channel_id == IntercomChannelIdCryptoBackup || channel_id == IntercomChannelIdTlsCrypto;
}

void put_text(const char* text, int length) {
    if(length > 0) nimo_log_tx(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length));
}

void put_data(const IntercomFrame* frame) {
    char line[2 + kBytesPerLine * kHexWidth];
    for(size_t start = 0; start < INTERCOM_FRAME_DATA_SIZE; start += kBytesPerLine) {
        size_t length = 0;
        if(start != 0) {
            line[length++] = '\r';
            line[length++] = '\n';
        }
        for(size_t i = start; i < start + kBytesPerLine && i < INTERCOM_FRAME_DATA_SIZE; i++) {
            line[length++] = kHexDigits[frame->data[i] >> 4];
            line[length++] = kHexDigits[frame->data[i] & 0xF];
            line[length++] = ' ';
        }
        put_text(line, static_cast<int>(length));
    }
}

}  // namespace

void intercom_dump_frame(const IntercomFrame* frame) {
    char text[64];
    put_text(text, snprintf(text, sizeof text, "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", frame->channel_id,
                            static_cast<unsigned short>(frame->data_size)));
    if(is_confidential(frame->channel_id)) {
        nimo_log_puts("(key-store channel: payload withheld)");
    } else {
        put_data(frame);
    }
    put_text(text, snprintf(text, sizeof text, "\r\ncheck: 0x%04X\r\n", static_cast<unsigned>(frame->check)));
}
