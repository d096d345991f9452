// What lwIP asks of the platform: the time, random words and where its
// assertions end.
#include "lwip/sys.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "nimo_hal/random.h"

extern "C" {

u32_t sys_now(void) {
    return nimo_get_tick();
}

unsigned int lwip_glue_rand(void) {
    uint32_t word = 0;
    nimo_hal_random_fill_buf(reinterpret_cast<uint8_t*>(&word), sizeof(word));
    return word;
}

void lwip_glue_assert(const char* message) {
    nimo_crash(message);
}

}  // extern "C"
