/*
 * Wraps a FreeRTOS stream buffer in one heap block, the object first and its byte storage directly
 * behind. Send and receive choose the kernel's thread or ISR variant by context and then notify
 * the event loop link: In when the trigger level is reached, Out when bytes were taken out. The
 * event loop reads the current levels through the contract, where one byte or one free space is
 * enough.
 */
#include "nimo/core/stream_buffer.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "cortex_m.h"
#include "nimo/core/check.h"
#include <stream_buffer.h>  // the kernel's, not the header beside this file

struct NimoStreamBuffer {
    StaticStreamBuffer_t container;  // first: the kernel handle is the buffer's address
    size_t trigger_level;            // the kernel keeps it but does not tell it
    NimoEventLoopLink link;
    // The byte storage follows.
};

namespace {

StreamBufferHandle_t handle(NimoStreamBuffer* stream_buffer) {
    return reinterpret_cast<StreamBufferHandle_t>(&stream_buffer->container);
}

uint8_t* storage(NimoStreamBuffer* stream_buffer) {
    // Adding 1 steps over the whole struct; alloc sizes the block so that the storage fits there.
    return reinterpret_cast<uint8_t*>(stream_buffer + 1);
}

bool in_exception() {
    return cm_get_ipsr() != 0;
}

// The timeout counts only in a thread; in an exception the call moves what fits and returns.
size_t send(NimoStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout) {
    if(!in_exception()) return xStreamBufferSend(handle(stream_buffer), data, length, timeout);
    BaseType_t woken = pdFALSE;
    size_t sent = xStreamBufferSendFromISR(handle(stream_buffer), data, length, &woken);
    portYIELD_FROM_ISR(woken);
    return sent;
}

size_t receive(NimoStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout) {
    if(!in_exception()) return xStreamBufferReceive(handle(stream_buffer), data, length, timeout);
    BaseType_t woken = pdFALSE;
    size_t received = xStreamBufferReceiveFromISR(handle(stream_buffer), data, length, &woken);
    // Taking bytes out may ready a writer blocked on a full buffer; if it outranks the interrupted
    // thread, it runs as soon as the interrupt ends.
    portYIELD_FROM_ISR(woken);
    return received;
}

NimoEventLoopLink* get_link(NimoEventLoopObject* object) {
    nimo_assert(object);
    return &static_cast<NimoStreamBuffer*>(object)->link;
}

bool get_level(NimoEventLoopObject* object, NimoEventLoopEvent event) {
    auto* stream_buffer = static_cast<NimoStreamBuffer*>(object);
    switch(event) {
    case NimoEventLoopEventIn:
        return nimo_stream_buffer_bytes_available(stream_buffer) > 0;
    case NimoEventLoopEventOut:
        return nimo_stream_buffer_spaces_available(stream_buffer) > 0;
    default:
        nimo_crash(NIMO_CRASH_CODE_FATAL);
    }
}

}  // namespace

extern "C" {

const NimoEventLoopContract nimo_stream_buffer_event_loop_contract = {get_link, get_level};

NimoStreamBuffer* nimo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    nimo_check(size != 0);
    // A reader waiting for more than the buffer holds would never wake: the
    // kernel's storage is one byte larger and would let it pass.
    nimo_check(trigger_level <= size);
    // The kernel keeps one byte of its storage free.
    size_t capacity = 0;
    // A size of 64 needs 65 bytes of storage; the largest size_t would wrap to 0 and is rejected
    // here.
    nimo_check(!__builtin_add_overflow(size, 1u, &capacity));
    size_t block_size = 0;
    // A wrapped sum would allocate a block smaller than the storage the kernel is told it has.
    nimo_check(!__builtin_add_overflow(sizeof(NimoStreamBuffer), capacity, &block_size));
    auto* stream_buffer = static_cast<NimoStreamBuffer*>(calloc(1, block_size));
    StreamBufferHandle_t created =
        xStreamBufferCreateStatic(capacity, trigger_level, storage(stream_buffer), &stream_buffer->container);
    // handle() recomputes the handle from the object's address, so the kernel must have returned
    // the same one.
    nimo_check(created == handle(stream_buffer));
    stream_buffer->trigger_level = trigger_level;
    return stream_buffer;
}

void nimo_stream_buffer_free(NimoStreamBuffer* stream_buffer) {
    nimo_check(stream_buffer);
    // The link goes away with the block, so neither of its items may still be set.
    nimo_check(stream_buffer->link.item_in == nullptr && stream_buffer->link.item_out == nullptr);
    // The kernel does not free statically created buffers, so the block is released separately,
    // and only after the delete.
    vStreamBufferDelete(handle(stream_buffer));
    free(stream_buffer);
}

size_t nimo_stream_buffer_send(NimoStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout) {
    nimo_check(stream_buffer);
    size_t sent = send(stream_buffer, data, length, timeout);
    // The fill level is read after the send, so earlier bytes count too: at a trigger level of 10
    // with no reads between, sends of 6 and then 4 bytes notify on the second.
    if(sent > 0 && nimo_stream_buffer_bytes_available(stream_buffer) >= stream_buffer->trigger_level) {
        nimo_event_loop_link_notify(&stream_buffer->link, NimoEventLoopEventIn);
    }
    return sent;
}

size_t nimo_stream_buffer_receive(NimoStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout) {
    nimo_check(stream_buffer);
    size_t received = receive(stream_buffer, data, length, timeout);
    if(received > 0) nimo_event_loop_link_notify(&stream_buffer->link, NimoEventLoopEventOut);
    return received;
}

size_t nimo_stream_buffer_bytes_available(NimoStreamBuffer* stream_buffer) {
    nimo_check(stream_buffer);
    return xStreamBufferBytesAvailable(handle(stream_buffer));
}

size_t nimo_stream_buffer_spaces_available(NimoStreamBuffer* stream_buffer) {
    nimo_check(stream_buffer);
    return xStreamBufferSpacesAvailable(handle(stream_buffer));
}

}  // extern "C"
