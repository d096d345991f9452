// The compiler and platform for lwIP: the C library's types, the firmware's
// crash path for its assertions, no diagnostics output.
#pragma once

#include <stdint.h>

// What sys_arch_protect hands back; the port does not use it.
typedef uint32_t sys_prot_t;

#ifdef __cplusplus
extern "C" {
#endif
// Ends in the firmware's crash path with lwIP's own assertion text.
__attribute__((noreturn)) void lwip_glue_assert(const char* message);
#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_ASSERT(message) lwip_glue_assert(message)
#define LWIP_PLATFORM_DIAG(message) \
    do {                            \
    } while(0)
