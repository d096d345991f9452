/*
 * Fills buffers from the hardware generator, which is enabled only during each fill; its bus clock
 * must be on first.
 */
#include "nimo_hal/random.h"

#include <string.h>

#include "nimo/core/log.h"
#include "nimo_hal/bus.h"
#include "nimo_hal/chip/rng.h"

extern "C" {

void nimo_hal_random_init(void) {
    NIMO_LOG_D("RNG", "Initializing RNG");
    nimo_hal_bus_enable(NimoHalBusHWRNG_PCLK);
}

void nimo_hal_random_fill_buf(uint8_t* buf, size_t len) {
    reg_set_bits(HWRNG_CTRL, HWRNG_CTRL_ENABLE);
    for(size_t done = 0; done < len; done += sizeof(uint32_t)) {
        uint32_t word = reg_read(HWRNG_DATA);
        // For len 6, the second pass copies only 2 bytes, ending exactly at the buffer's end.
        size_t take = len - done < sizeof(word) ? len - done : sizeof(word);
        memcpy(buf + done, &word, take);
    }
    reg_write(HWRNG_CTRL, 0);
}

}  // extern "C"
