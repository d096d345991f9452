// The true random generator: checked, keyed, then read; its bytes come from
// the host's entropy.
#include <openssl/rand.h>

#include <mutex>

#include "nwp.h"
#include "security.h"

namespace sim::np {

namespace {

// Models the random generator as two marks and a counter behind a lock. sl_si91x_trng_entropy sets
// the checked mark and sl_si91x_trng_program_key the keyed one, in either order; reads are refused
// until both are set, and again after reset_security.
constexpr uint32_t kTrngMs = 1;

struct Generator {
    // Needed beside the command lock, because trng_busy_for and reset_security change the state
    // without a Command.
    std::mutex lock;
    bool checked = false;
    bool keyed = false;
    unsigned busy_calls = 0;
};

Generator& generator() {
    static auto* state = new Generator;
    return *state;
}

}  // namespace

void trng_busy_for(unsigned calls) {
    std::lock_guard guard(generator().lock);
    generator().busy_calls = calls;
}

void reset_security() {
    Generator& state = generator();
    std::lock_guard guard(state.lock);
    state.checked = false;
    state.keyed = false;
    state.busy_calls = 0;
}

}  // namespace sim::np

extern "C" {

sl_status_t sl_si91x_trng_entropy(void) {
    sim::np::Command command("sl_si91x_trng_entropy");
    if(auto refused = command.refused()) return *refused;
    {
        // The block ends before the delay below, so no other thread waits on this mutex while
        // simulated time passes.
        std::lock_guard guard(sim::np::generator().lock);
        sim::np::generator().checked = true;
    }
    sim::np::Command::take(sim::np::kTrngMs);
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_trng_program_key(const uint32_t* key, uint16_t key_length) {
    sim::np::Command command("sl_si91x_trng_program_key");
    if(auto refused = command.refused()) return *refused;
    if(key == nullptr) return SL_STATUS_NULL_POINTER;
    if(key_length != SL_SI91X_TRNG_KEY_WORDS) return SL_STATUS_INVALID_PARAMETER;
    {
        std::lock_guard guard(sim::np::generator().lock);
        // Only the fact that a key was given is kept; its words have no effect on the bytes read
        // later.
        sim::np::generator().keyed = true;
    }
    sim::np::Command::take(sim::np::kTrngMs);
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_data, uint16_t length) {
    sim::np::Command command("sl_si91x_trng_get_random_num");
    if(auto refused = command.refused()) return *refused;
    if(random_data == nullptr) return SL_STATUS_NULL_POINTER;
    if(length == 0 || length > SL_SI91X_TRNG_MAX_LENGTH) return SL_STATUS_INVALID_PARAMETER;
    sim::np::Generator& state = sim::np::generator();
    sl_status_t status = SL_STATUS_OK;
    {
        std::lock_guard guard(state.lock);
        // Tested first, so a read refused here uses up no busy call. With both marks set and
        // busy_calls at 2, two reads fail and the third fills the buffer.
        if(!state.checked || !state.keyed) {
            status = SL_STATUS_INVALID_STATE;
        } else if(state.busy_calls > 0) {
            state.busy_calls--;
            status = SL_STATUS_TRNG_DUPLICATE_ENTROPY;
        } else {
            RAND_bytes(random_data, length);
        }
    }
    sim::np::Command::take(sim::np::kTrngMs);
    return status;
}

}  // extern "C"
