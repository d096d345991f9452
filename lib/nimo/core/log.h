// The firmware's log: leveled, tagged, coloured lines with a millisecond time
// stamp, fanned out to every registered output handler.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    NimoLogLevelDefault = 0,
    NimoLogLevelNone = 1,
    NimoLogLevelError = 2,
    NimoLogLevelWarn = 3,
    NimoLogLevelInfo = 4,
    NimoLogLevelDebug = 5,
    NimoLogLevelTrace = 6,
} NimoLogLevel;

typedef struct {
    const char* str;
    NimoLogLevel level;
} NimoLogLevelDescription;

#define NIMO_LOG_LEVEL_COUNT 7

// Indexed by level: "default", "none", "error", "warn", "info", "debug", "trace".
extern const NimoLogLevelDescription NIMO_LOG_LEVEL_DESCRIPTIONS[NIMO_LOG_LEVEL_COUNT];

typedef void (*NimoLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Two handlers are the same when both members are equal.
typedef struct {
    NimoLogHandlerCallback callback;
    void* context;
} NimoLogHandler;

void nimo_log_init(void);
// Default is stored as Info.
void nimo_log_set_level(NimoLogLevel level);
NimoLogLevel nimo_log_get_level(void);
bool nimo_log_level_to_string(NimoLogLevel level, const char** str);
// Exact, case-sensitive match.
bool nimo_log_level_from_string(const char* str, NimoLogLevel* level);

// Handlers are called newest first. False when the same handler is already there.
bool nimo_log_add_handler(NimoLogHandler handler);
// False when the handler was not registered.
bool nimo_log_remove_handler(NimoLogHandler handler);

// One line: "<tick> <colour>[<letter>][<tag>] <reset><message>\r\n".
void nimo_log_print_format(NimoLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define NIMO_LOG_E(tag, ...) nimo_log_print_format(NimoLogLevelError, tag, __VA_ARGS__)
#define NIMO_LOG_W(tag, ...) nimo_log_print_format(NimoLogLevelWarn, tag, __VA_ARGS__)
#define NIMO_LOG_I(tag, ...) nimo_log_print_format(NimoLogLevelInfo, tag, __VA_ARGS__)
#define NIMO_LOG_D(tag, ...) nimo_log_print_format(NimoLogLevelDebug, tag, __VA_ARGS__)
#define NIMO_LOG_T(tag, ...) nimo_log_print_format(NimoLogLevelTrace, tag, __VA_ARGS__)

// Raw bytes to every handler. From interrupt context (or with interrupts
// masked) the bytes are dropped while a thread holds the log, until the log
// is seized.
void nimo_log_tx(const uint8_t* data, size_t size);
// Holds the log for a text a thread writes in several pieces (a dump), so
// that no other thread's line lands inside it; pairs nest. From interrupt
// context they do nothing.
void nimo_log_hold(void);
void nimo_log_release(void);
// For the crash path, which stops every thread for good: from now on raw
// bytes go to the handlers at once, whoever holds the log.
void nimo_log_seize(void);
void nimo_log_puts(const char* text);
// Decimal.
void nimo_log_putu32(uint32_t value);
// Lower-case hexadecimal, no prefix, no leading zeros.
void nimo_log_puthex32(uint32_t value);

#ifdef __cplusplus
}
#endif
