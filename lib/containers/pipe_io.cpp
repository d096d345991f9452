// Blocking byte transfer through a pipe, and the pipe as a thread's standard
// input and output.
#include "containers/pipe_i.h"
#include "nimo/core/check.h"
#include "nimo/core/thread.h"

namespace {

void stdout_write(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

// The caller's time-out is not ours to honour: a read ends when all bytes have
// come or the pipe is broken.
size_t stdin_read(char* buffer, size_t size, NimoWait, void* context) {
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

}  // namespace

extern "C" {

size_t pipe_send(PipeSide* side, const void* data, size_t length) {
    nimo_check(side);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t total = 0;
    while(total < length && pipe_state(side) == PipeStateOpen) {
        total += nimo_stream_buffer_send(side->sending, bytes + total, length - total, side->state_check_period);
    }
    return total;
}

size_t pipe_receive(PipeSide* side, void* data, size_t length) {
    nimo_check(side);
    auto* bytes = static_cast<uint8_t*>(data);
    size_t total = 0;
    while(total < length) {
        size_t received =
            nimo_stream_buffer_receive(side->receiving, bytes + total, length - total, side->state_check_period);
        if(received == 0 && pipe_state(side) == PipeStateBroken) break;
        total += received;
    }
    return total;
}

size_t pipe_bytes_available(PipeSide* side) {
    nimo_check(side);
    return nimo_stream_buffer_bytes_available(side->receiving);
}

size_t pipe_spaces_available(PipeSide* side) {
    nimo_check(side);
    return nimo_stream_buffer_spaces_available(side->sending);
}

void pipe_install_as_stdio(PipeSide* side) {
    nimo_check(side);
    nimo_thread_set_stdout_callback(stdout_write, side);
    nimo_thread_set_stdin_callback(stdin_read, side);
}

}  // extern "C"
