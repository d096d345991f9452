// PSA's random numbers come from the chip's generator: it is fast, needs no
// call to the network processor and is ready from start-up.
#include "psa/crypto.h"

#include "nimo_hal/random.h"

extern "C" psa_status_t mbedtls_psa_external_get_random(mbedtls_psa_external_random_context_t*, uint8_t* output,
                                                        size_t output_size, size_t* output_length) {
    nimo_hal_random_fill_buf(output, output_size);
    *output_length = output_size;
    return PSA_SUCCESS;
}
