// Status and wait types shared by the whole system core.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : int32_t {
    NimoStatusOk = 0,
    NimoStatusError = -1,
    NimoStatusErrorTimeout = -2,
    NimoStatusErrorResource = -3,
    NimoStatusErrorParameter = -4,
    NimoStatusErrorNoMemory = -5,
    NimoStatusErrorISR = -6,
    NimoStatusReserved = 0x7FFFFFFF,
} NimoStatus;

// Timeouts in ticks of one millisecond; 0 means no blocking.
typedef uint32_t NimoWait;
#define NimoWaitForever ((NimoWait)0xFFFFFFFFu)

// Options of flag waits, and their error results (bit 31 set).
typedef enum : uint32_t {
    NimoFlagWaitAny = 0x0,
    NimoFlagWaitAll = 0x1,
    NimoFlagNoClear = 0x2,
    NimoFlagError = 0x80000000u,
    NimoFlagErrorUnknown = 0xFFFFFFFFu,
    NimoFlagErrorTimeout = 0xFFFFFFFEu,
    NimoFlagErrorResource = 0xFFFFFFFDu,
    NimoFlagErrorParameter = 0xFFFFFFFCu,
    NimoFlagErrorISR = 0xFFFFFFFAu,
} NimoFlag;

#ifdef __cplusplus
}
#endif
