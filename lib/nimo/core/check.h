// Checks and the crash path: misuse and impossible states end here.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Message codes that stand in for a text.
#define NIMO_CRASH_CODE_FATAL 0u
#define NIMO_CRASH_CODE_ASSERT 1u
#define NIMO_CRASH_CODE_CHECK 2u

// Dumps the crash and halts; `message` is a text or one of the codes above.
[[noreturn]] void __nimo_crash(const char* message);

// Called during the crash dump; firmware may override it.
void nimo_crash_handler(void);

#ifdef __cplusplus
}
#endif

#define nimo_crash(message) __nimo_crash((const char*)(uintptr_t)(message))

#define NIMO_CHECK_PICK(_1, _2, name, ...) name
#define NIMO_CHECK_WITH(condition, message)                  \
    do {                                                     \
        if(__builtin_expect(!(condition), 0)) nimo_crash(message); \
    } while(0)
#define NIMO_CHECK_CODE(condition) NIMO_CHECK_WITH(condition, NIMO_CRASH_CODE_CHECK)
#define NIMO_ASSERT_CODE(condition) NIMO_CHECK_WITH(condition, NIMO_CRASH_CODE_ASSERT)

// nimo_check(condition) or nimo_check(condition, message): always compiled in.
#define nimo_check(...) NIMO_CHECK_PICK(__VA_ARGS__, NIMO_CHECK_WITH, NIMO_CHECK_CODE)(__VA_ARGS__)
// nimo_assert(condition) or nimo_assert(condition, message): enabled in this firmware.
#define nimo_assert(...) NIMO_CHECK_PICK(__VA_ARGS__, NIMO_CHECK_WITH, NIMO_ASSERT_CODE)(__VA_ARGS__)
