#include "applications/services/cli/cli_log_tap.h"

#include <stdio.h>
#include <stdlib.h>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/stream_buffer.h"

// Writers are serialised by the log (a thread holds its mutex; an interrupt
// writes only while no thread does), so the fields need no lock of their own.
struct CliLogTap {
    NimoStreamBuffer* buffer;
    size_t dropped;       // bytes not reported yet
    bool dropping_line;   // the rest of a line whose start was dropped goes too
    bool at_line_start;   // the last byte kept ended a line
};

namespace {

constexpr size_t kMarkerSize = 48;

bool ends_line(const uint8_t* data, size_t size) {
    return size > 0 && data[size - 1] == '\n';
}

// Empty when nothing was dropped.
size_t format_marker(const CliLogTap* tap, char (&marker)[kMarkerSize]) {
    if(tap->dropped == 0) return 0;
    int length = snprintf(marker, sizeof marker, "%s[%lu bytes dropped]\r\n", tap->at_line_start ? "" : "\r\n",
                          static_cast<unsigned long>(tap->dropped));
    return static_cast<size_t>(length);
}

void keep(CliLogTap* tap, const char* marker, size_t marker_size, const uint8_t* data, size_t size) {
    if(marker_size > 0) nimo_stream_buffer_send(tap->buffer, marker, marker_size, 0);
    nimo_stream_buffer_send(tap->buffer, data, size, 0);
    tap->dropped = 0;
    tap->at_line_start = ends_line(data, size);
}

void drop(CliLogTap* tap, const uint8_t* data, size_t size) {
    tap->dropped += size;
    tap->dropping_line = !ends_line(data, size);
}

// Only the writer fills the buffer, so the space seen here is there for the send.
void write(const uint8_t* data, size_t size, void* context) {
    auto* tap = static_cast<CliLogTap*>(context);
    char marker[kMarkerSize];
    size_t marker_size = format_marker(tap, marker);
    bool fits = nimo_stream_buffer_spaces_available(tap->buffer) >= marker_size + size;
    if(tap->dropping_line || !fits) {
        drop(tap, data, size);
    } else {
        keep(tap, marker, marker_size, data, size);
    }
}

NimoLogHandler handler_of(CliLogTap* tap) {
    return NimoLogHandler{write, tap};
}

}  // namespace

CliLogTap* cli_log_tap_alloc(size_t capacity) {
    auto* tap = static_cast<CliLogTap*>(malloc(sizeof(CliLogTap)));
    *tap = CliLogTap{nimo_stream_buffer_alloc(capacity, 1), 0, false, true};
    return tap;
}

void cli_log_tap_free(CliLogTap* tap) {
    nimo_check(tap);
    nimo_stream_buffer_free(tap->buffer);
    free(tap);
}

void cli_log_tap_attach(CliLogTap* tap) {
    nimo_check(nimo_log_add_handler(handler_of(tap)));
}

void cli_log_tap_detach(CliLogTap* tap) {
    nimo_check(nimo_log_remove_handler(handler_of(tap)));
}

size_t cli_log_tap_read(CliLogTap* tap, void* data, size_t size, NimoWait timeout) {
    return nimo_stream_buffer_receive(tap->buffer, data, size, timeout);
}
