// The log: its level, its handlers, and everything that writes to them under
// one recursive mutex, so that a line's pieces stay together.
#include "nimo/core/log.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "nimo/core/string.h"
#include "semphr.h"

namespace {

struct HandlerNode {
    NimoLogHandler handler;
    HandlerNode* next;
};

struct Log {
    NimoLogLevel log_level;
    // Null until nimo_log_init has run; held_by_a_thread tests for that before asking for the
    // holder.
    SemaphoreHandle_t mutex;
    StaticSemaphore_t mutex_storage;
    HandlerNode* tx_handlers;  // newest first
    bool seized;               // by the crash path
};

Log nimo_log;

struct Decoration {
    const char* colour;
    const char* letter;
};

Decoration decoration_of(NimoLogLevel level) {
    switch(level) {
        case NimoLogLevelError: return {"\033[0;31m", "E"};
        case NimoLogLevelWarn: return {"\033[0;33m", "W"};
        case NimoLogLevelInfo: return {"\033[0;32m", "I"};
        case NimoLogLevelDebug: return {"\033[0;34m", "D"};
        case NimoLogLevelTrace: return {"\033[0;35m", "T"};
        default: return {"\033[0m", " "};
    }
}

// Callback and context together identify a handler, so one callback may be registered several
// times with different contexts.
bool same(const NimoLogHandler& a, const NimoLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// Recursive because a thread that already holds the log, through begin_line or nimo_log_hold,
// takes it again in nimo_log_tx for each piece.
void lock() { nimo_check(xSemaphoreTakeRecursive(nimo_log.mutex, portMAX_DELAY) == pdTRUE); }

void unlock() { xSemaphoreGiveRecursive(nimo_log.mutex); }

// Interrupt context must not wait: it writes only while no thread holds the log.
bool held_by_a_thread() {
    return nimo_log.mutex != nullptr && xSemaphoreGetMutexHolderFromISR(nimo_log.mutex) != nullptr;
}

void call_handlers(const uint8_t* data, size_t size) {
    for(HandlerNode* node = nimo_log.tx_handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

// Returns the link that points at the match, or the final null link when there is none. Removal
// can then unlink the first node like any other, and adding only tests for null. The caller must
// hold the log while it uses the link.
HandlerNode** find(const NimoLogHandler& handler) {
    HandlerNode** link = &nimo_log.tx_handlers;
    while(*link && !same((*link)->handler, handler)) link = &(*link)->next;
    return link;
}

// A line takes the log for its three pieces. Interrupt context leaves the
// mutex alone, and each piece takes the interrupt route of nimo_log_tx.
bool begin_line() {
    if(nimo_kernel_is_irq_or_masked()) return true;
    // Blocking is not possible while the scheduler is stopped or suspended, so the mutex is only
    // tried then; if another thread holds it, the whole line is dropped.
    NimoWait wait = nimo_kernel_is_running() ? portMAX_DELAY : 0;
    return xSemaphoreTakeRecursive(nimo_log.mutex, wait) == pdTRUE;
}

void end_line() {
    if(!nimo_kernel_is_irq_or_masked()) unlock();
}

// Without leading zeros; the crash path must not format through the heap.
void put_digits(uint32_t value, uint32_t base) {
    char digits[10];  // 4294967295
    size_t start = sizeof digits;
    // Digits are filled in from the end of the buffer: 255 in base 16 stores f at index 9, then f
    // at index 8, and two bytes go out from there. Testing after the first digit makes zero print
    // as 0.
    do {
        digits[--start] = "0123456789abcdef"[value % base];
        value /= base;
    } while(value != 0);
    nimo_log_tx(reinterpret_cast<const uint8_t*>(digits + start), sizeof digits - start);
}

}  // namespace

extern "C" {

// nimo_log_level_to_string uses the level as an index here, so the order of the entries must
// follow the enum values.
const NimoLogLevelDescription NIMO_LOG_LEVEL_DESCRIPTIONS[NIMO_LOG_LEVEL_COUNT] = {
    {"default", NimoLogLevelDefault}, {"none", NimoLogLevelNone},   {"error", NimoLogLevelError},
    {"warn", NimoLogLevelWarn},       {"info", NimoLogLevelInfo},   {"debug", NimoLogLevelDebug},
    {"trace", NimoLogLevelTrace},
};

void nimo_log_init(void) {
    nimo_log.log_level = NimoLogLevelInfo;
    nimo_log.mutex = xSemaphoreCreateRecursiveMutexStatic(&nimo_log.mutex_storage);
    nimo_check(nimo_log.mutex != nullptr);
    nimo_log.tx_handlers = nullptr;
    nimo_log.seized = false;
}

void nimo_log_set_level(NimoLogLevel level) {
    nimo_check(level <= NimoLogLevelTrace);
    // The default level is stored as info, so nimo_log_get_level does not give back the default
    // after it was set.
    nimo_log.log_level = level == NimoLogLevelDefault ? NimoLogLevelInfo : level;
}

NimoLogLevel nimo_log_get_level(void) {
    return nimo_log.log_level;
}

bool nimo_log_level_to_string(NimoLogLevel level, const char** str) {
    if(level >= NIMO_LOG_LEVEL_COUNT) return false;
    *str = NIMO_LOG_LEVEL_DESCRIPTIONS[level].str;
    return true;
}

bool nimo_log_level_from_string(const char* str, NimoLogLevel* level) {
    for(const NimoLogLevelDescription& description : NIMO_LOG_LEVEL_DESCRIPTIONS) {
        // The match is exact and case-sensitive; for an unknown name the caller's level is left as
        // it was.
        if(strcmp(description.str, str) == 0) {
            *level = description.level;
            return true;
        }
    }
    return false;
}

bool nimo_log_add_handler(NimoLogHandler handler) {
    nimo_check(handler.callback != nullptr);
    lock();
    // A handler already in the list is not added twice; the caller gets false.
    bool added = *find(handler) == nullptr;
    if(added) {
        HandlerNode* node = static_cast<HandlerNode*>(malloc(sizeof(HandlerNode)));
        *node = {handler, nimo_log.tx_handlers};
        nimo_log.tx_handlers = node;
    }
    unlock();
    return added;
}

bool nimo_log_remove_handler(NimoLogHandler handler) {
    lock();
    HandlerNode** link = find(handler);
    HandlerNode* node = *link;
    if(node) *link = node->next;
    unlock();
    // The node was unlinked under the mutex, so it can be freed after the release; with no match
    // this frees null, which does nothing.
    free(node);
    return node != nullptr;
}

void nimo_log_print_format(NimoLogLevel level, const char* tag, const char* format, ...) {
    // Filtered messages leave before the mutex is taken or a string is allocated.
    if(level > nimo_log.log_level) return;
    if(!begin_line()) return;
    Decoration decoration = decoration_of(level);
    NimoString* text = nimo_string_alloc();
    // At tick 1234 an error tagged app starts with 1234 [E][app], where only the bracketed part is
    // red; the reset code at the end leaves the message in the terminal's normal colour.
    nimo_string_printf(text, "%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(nimo_get_tick()),
                       decoration.colour, decoration.letter, tag);
    nimo_log_puts(nimo_string_get_cstr(text));
    nimo_string_reset(text);
    va_list args;
    va_start(args, format);
    nimo_string_vprintf(text, format, args);
    va_end(args);
    nimo_log_puts(nimo_string_get_cstr(text));
    nimo_string_free(text);
    nimo_log_puts("\r\n");
    end_line();
}

void nimo_log_tx(const uint8_t* data, size_t size) {
    // Tested first, so that after a seizure output goes straight to the handlers in any context,
    // even if a stopped thread still holds the mutex.
    if(nimo_log.seized) {
        call_handlers(data, size);
        return;
    }
    if(nimo_kernel_is_irq_or_masked()) {
        if(!held_by_a_thread()) call_handlers(data, size);
        return;
    }
    lock();
    call_handlers(data, size);
    unlock();
}

// Keeps several writes of one thread together. Pair it with nimo_log_release in the same thread,
// since a FreeRTOS mutex belongs to its taker; both do nothing in interrupt context or after a
// seizure.
void nimo_log_hold(void) {
    if(!nimo_kernel_is_irq_or_masked() && !nimo_log.seized) lock();
}

void nimo_log_release(void) {
    if(!nimo_kernel_is_irq_or_masked() && !nimo_log.seized) unlock();
}

// Stays in force until nimo_log_init clears it; from here on, nimo_log_tx no longer keeps writers
// apart.
void nimo_log_seize(void) {
    nimo_log.seized = true;
}

void nimo_log_puts(const char* text) {
    nimo_check(text != nullptr);
    nimo_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void nimo_log_putu32(uint32_t value) {
    put_digits(value, 10);
}

// Lowercase, without prefix or padding: 255 prints as ff.
void nimo_log_puthex32(uint32_t value) {
    put_digits(value, 16);
}

}  // extern "C"
