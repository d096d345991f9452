// Standard input and output of the current thread.
#include <cstring>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/string.h"
#include "thread_i.h"

namespace {

// Gives the calling thread line-buffered output and input with a push-back buffer, both kept in
// its NimoThread. Written text gathers in the output buffer until a newline or an explicit flush
// sends it to the thread's write callback, or to the log if there is none. Since each call works
// on the current thread only, the buffers need no lock, but a task without a NimoThread fails the
// check.
NimoThread* current_or_crash() {
    NimoThread* thread = nimo_thread_get_current();
    nimo_check(thread);
    return thread;
}

void route(NimoThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        nimo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

void flush(NimoThread* thread) {
    NimoString* buffer = thread->output.buffer;
    size_t size = nimo_string_size(buffer);
    if(size == 0) return;
    route(thread, nimo_string_get_cstr(buffer), size);
    nimo_string_reset(buffer);
}

}  // namespace

extern "C" {

void nimo_thread_set_stdout_callback(NimoThreadStdoutWriteCallback callback, void* context) {
    NimoThread* thread = current_or_crash();
    // Text already buffered was meant for the old destination, so it goes there before the switch.
    flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void nimo_thread_set_stdin_callback(NimoThreadStdinReadCallback callback, void* context) {
    NimoThread* thread = current_or_crash();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t nimo_thread_stdout_write(const char* data, size_t size) {
    NimoThread* thread = current_or_crash();
    if(size == 0 || data == nullptr) {
        flush(thread);
        return 0;
    }
    // Data that ends a line skips the buffer; flushing first keeps older text ahead of it.
    if(data[size - 1] == '\n') {
        flush(thread);
        route(thread, data, size);
        return size;
    }
    // With "x" buffered, writing "ab\ncd" sends "xab\n" and leaves "cd" waiting.
    for(size_t i = 0; i < size; i++) {
        nimo_string_push_back(thread->output.buffer, data[i]);
        if(data[i] == '\n') flush(thread);
    }
    return size;
}

int32_t nimo_thread_stdout_flush(void) {
    flush(current_or_crash());
    return 0;
}

// Unread text comes first and the callback fills the rest: with 3 unread bytes and a size of 8, it
// gets buffer + 3 and room for 5. The callback is asked even when no room is left.
size_t nimo_thread_stdin_read(char* buffer, size_t size, NimoWait timeout) {
    NimoThread* thread = current_or_crash();
    NimoString* unread = thread->input.unread_buffer;
    size_t from_unread = nimo_string_size(unread) < size ? nimo_string_size(unread) : size;
    size_t from_callback = 0;
    if(thread->input.read_callback) {
        from_callback = thread->input.read_callback(buffer + from_unread, size - from_unread, timeout,
                                                    thread->input.context);
    }
    memcpy(buffer, nimo_string_get_cstr(unread), from_unread);
    nimo_string_right(unread, from_unread);
    return from_unread + from_callback;
}

}  // extern "C"
