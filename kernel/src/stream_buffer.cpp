// Stream buffers: a byte ring with one writer and one reader, woken through
// notification slot 0.
#include <algorithm>
#include <cstring>

#include "kernel_internal.h"
#include "stream_buffer.h"

using namespace kernel;

// Moves bytes through a ring from one writer to one reader, in tasks or interrupt handlers. Each
// side has a slot naming its parked task: a task that cannot go on puts itself there and waits for
// a notification, and the other side empties the slot and notifies it after moving bytes. The
// reader is woken once the trigger level is reached, the writer after any read. Equal head and
// tail mean empty, so one byte of storage stays unused. Both sides use notification index 0, which
// a task must not rely on for other purposes while it waits here.
struct StreamBufferDef_t {
    uint8_t* storage;
    size_t length;  // storage size; holds length - 1 bytes
    size_t tail;    // next byte to read
    size_t head;    // next byte to write
    size_t trigger_level;
    TaskHandle_t waiting_to_receive;
    TaskHandle_t waiting_to_send;
};

static_assert(sizeof(StreamBufferDef_t) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t too small");

namespace {

size_t bytes_in(const StreamBufferDef_t* sb) {
    // Adding the length keeps the unsigned difference from wrapping: length 8, head 2 and tail 6
    // give (2 + 8 - 6) % 8 = 4 bytes.
    return (sb->head + sb->length - sb->tail) % sb->length;
}

size_t space_in(const StreamBufferDef_t* sb) {
    return sb->length - 1 - bytes_in(sb);
}

size_t write_bytes(StreamBufferDef_t* sb, const uint8_t* data, size_t count) {
    count = std::min(count, space_in(sb));
    // Copies up to the end of storage, then the rest from its start. With length 8, head 6 and 3
    // bytes, 2 go to the end, 1 to the start, and head becomes 1.
    size_t first = std::min(count, sb->length - sb->head);
    std::memcpy(sb->storage + sb->head, data, first);
    std::memcpy(sb->storage, data + first, count - first);
    sb->head = (sb->head + count) % sb->length;
    return count;
}

size_t read_bytes(StreamBufferDef_t* sb, uint8_t* data, size_t count) {
    // Asking for more than is stored yields what there is, possibly 0.
    count = std::min(count, bytes_in(sb));
    size_t first = std::min(count, sb->length - sb->tail);
    std::memcpy(data, sb->storage + sb->tail, first);
    std::memcpy(data + first, sb->storage, count - first);
    sb->tail = (sb->tail + count) % sb->length;
    return count;
}

// Wakes the task parked in `slot`; from an interrupt `woken` collects the need to switch.
void wake(TaskHandle_t* slot, BaseType_t* woken) {
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    // Reading and emptying the slot in one masked step means that a parked task is notified once,
    // even if an interrupt also tries to wake it.
    TaskHandle_t task = *slot;
    *slot = nullptr;
    taskEXIT_CRITICAL_FROM_ISR(mask);
    if(task == nullptr) return;
    // A non-null `woken` is what marks an interrupt caller and selects the interrupt form of the
    // notification.
    if(woken) {
        xTaskGenericNotifyFromISR(task, tskDEFAULT_INDEX_TO_NOTIFY, 0, eNoAction, nullptr, woken);
    } else {
        xTaskGenericNotify(task, tskDEFAULT_INDEX_TO_NOTIFY, 0, eNoAction, nullptr);
    }
}

// Both run in tasks and in interrupt handlers, hence the interrupt-safe mask.
size_t send(StreamBufferDef_t* sb, const void* data, size_t length, BaseType_t* woken) {
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    size_t written = write_bytes(sb, static_cast<const uint8_t*>(data), length);
    // Writing nothing never wakes the reader, even if enough bytes are already stored.
    bool triggered = written > 0 && bytes_in(sb) >= sb->trigger_level;
    taskEXIT_CRITICAL_FROM_ISR(mask);
    if(triggered) wake(&sb->waiting_to_receive, woken);
    return written;
}

size_t receive(StreamBufferDef_t* sb, void* data, size_t length, BaseType_t* woken) {
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    size_t read = read_bytes(sb, static_cast<uint8_t*>(data), length);
    taskEXIT_CRITICAL_FROM_ISR(mask);
    if(read > 0) wake(&sb->waiting_to_send, woken);
    return read;
}

// Parks the running task in `slot` while `blocked` holds; true when it parked.
bool park(StreamBufferDef_t* sb, TaskHandle_t* slot, bool (*blocked)(StreamBufferDef_t*, size_t), size_t need) {
    taskENTER_CRITICAL();
    bool park = blocked(sb, need);
    if(park) {
        // Drops a notification left from an earlier wait, which would end this one at once. Since
        // the slot is filled in the same critical section, a wake-up arriving before the task
        // sleeps stays pending and is not lost.
        xTaskGenericNotifyStateClear(nullptr, tskDEFAULT_INDEX_TO_NOTIFY);
        // A filled slot would mean a second reader or writer, whose entry would be overwritten.
        configASSERT(*slot == nullptr);
        *slot = xTaskGetCurrentTaskHandle();
    }
    taskEXIT_CRITICAL();
    return park;
}

bool lacks_space(StreamBufferDef_t* sb, size_t need) {
    return space_in(sb) < need;
}

// Ignores the requested size: a single stored byte is enough to go on.
bool lacks_data(StreamBufferDef_t* sb, size_t) {
    return bytes_in(sb) == 0;
}

}  // namespace

extern "C" {

StreamBufferHandle_t xStreamBufferCreateStatic(size_t size, size_t trigger_level, uint8_t* storage,
                                               StaticStreamBuffer_t* buffer) {
    configASSERT(storage != nullptr && buffer != nullptr && size > 1);
    configASSERT(trigger_level <= size);
    auto* sb = reinterpret_cast<StreamBufferDef_t*>(buffer);
    std::memset(static_cast<void*>(sb), 0, sizeof(*sb));
    sb->storage = storage;
    sb->length = size;
    // Level 0 is stored as 1, so any byte written wakes the reader.
    sb->trigger_level = trigger_level == 0 ? 1 : trigger_level;
    return sb;
}

void vStreamBufferDelete(StreamBufferHandle_t sb) {
    configASSERT(sb != nullptr);
}

size_t xStreamBufferSend(StreamBufferHandle_t sb, const void* data, size_t length, TickType_t ticks) {
    configASSERT(sb != nullptr && (data != nullptr || length == 0));
    // A message larger than the ring could never fit, so the wait is for an empty ring at most.
    // With length 8 and 20 bytes to send, it waits for 7 free.
    size_t need = std::min(length, sb->length - 1);
    if(ticks != 0) {
        TimeOut_t timeout;
        vTaskSetTimeOutState(&timeout);
        // A read may free too little space, so the writer parks again with the time that is left.
        do {
            if(!park(sb, &sb->waiting_to_send, lacks_space, need)) break;
            xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, 0, 0, nullptr, ticks);
            // After a time-out nobody has emptied the slot; left filled, it would trip the assert
            // in `park`.
            sb->waiting_to_send = nullptr;
        } while(xTaskCheckForTimeOut(&timeout, &ticks) == pdFALSE);
    }
    // Writes what fits even after a time-out, so the result may be less than `length`.
    return send(sb, data, length, nullptr);
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t sb, const void* data, size_t length, BaseType_t* woken) {
    configASSERT(sb != nullptr && (data != nullptr || length == 0));
    // Stands in for a null `woken`, so that `wake` still takes the interrupt path.
    BaseType_t ignored = pdFALSE;
    return send(sb, data, length, woken ? woken : &ignored);
}

size_t xStreamBufferReceive(StreamBufferHandle_t sb, void* data, size_t length, TickType_t ticks) {
    configASSERT(sb != nullptr && (data != nullptr || length == 0));
    // Waits once, without a loop, and may return 0. The trigger level matters only to a parked
    // reader: if any byte is stored, the call returns at once with what is there.
    if(ticks != 0 && park(sb, &sb->waiting_to_receive, lacks_data, 0)) {
        xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, 0, 0, nullptr, ticks);
        sb->waiting_to_receive = nullptr;
    }
    return receive(sb, data, length, nullptr);
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t sb, void* data, size_t length, BaseType_t* woken) {
    configASSERT(sb != nullptr && (data != nullptr || length == 0));
    BaseType_t ignored = pdFALSE;
    return receive(sb, data, length, woken ? woken : &ignored);
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t sb) {
    configASSERT(sb != nullptr);
    return bytes_in(sb);
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t sb) {
    configASSERT(sb != nullptr);
    return space_in(sb);
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t sb) {
    return xStreamBufferBytesAvailable(sb) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t sb) {
    return xStreamBufferSpacesAvailable(sb) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t sb) {
    configASSERT(sb != nullptr);
    taskENTER_CRITICAL();
    bool idle = sb->waiting_to_receive == nullptr && sb->waiting_to_send == nullptr;
    // Moving the indices under a parked task would invalidate what it waits for, so the reset is
    // refused while either slot is filled.
    if(idle) sb->head = sb->tail = 0;
    taskEXIT_CRITICAL();
    return idle ? pdPASS : pdFAIL;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t sb, size_t trigger_level) {
    configASSERT(sb != nullptr);
    // The ring holds at most length - 1 bytes, so a higher level could never be reached.
    if(trigger_level >= sb->length) return pdFALSE;
    sb->trigger_level = trigger_level == 0 ? 1 : trigger_level;
    return pdTRUE;
}

}  // extern "C"
