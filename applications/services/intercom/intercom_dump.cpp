// The dump of a rejected frame, written line by line to the raw log output so
// that it needs no buffer for the whole text on the receive thread's stack.
#include <stdio.h>

#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/log.h"

namespace {

constexpr size_t kBytesPerLine = 32;
constexpr size_t kHexWidth = 3;  // "XX "
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The key-store channels carry keys and signatures: their payload stays out of
// the log. A frame whose check value fails may be one of theirs with a flipped
// channel byte, so its payload stays out too.
const char* withheld_because(const IntercomFrame* frame) {
    if(frame->check != intercom_frame_get_checksum(frame)) return "(bad check value: payload withheld)";
    if(frame->channel_id == IntercomChannelIdCryptoBackup || frame->channel_id == IntercomChannelIdTlsCrypto) {
        return "(key-store channel: payload withheld)";
    }
    return nullptr;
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

// Held whole: another thread's line inside the dump would break it up.
void intercom_dump_frame(const IntercomFrame* frame) {
    nimo_log_hold();
    char text[64];
    put_text(text, snprintf(text, sizeof text, "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", frame->channel_id,
                            static_cast<unsigned short>(frame->data_size)));
    if(const char* reason = withheld_because(frame)) {
        nimo_log_puts(reason);
    } else {
        put_data(frame);
    }
    put_text(text, snprintf(text, sizeof text, "\r\ncheck: 0x%04X\r\n", static_cast<unsigned>(frame->check)));
    nimo_log_release();
}
