/*
 * Shortens the store's calls for its tests and watches how the store uses its lock. A failed read
 * comes back as an empty optional. The lock hooks count depth, which must go from 0 to 1 and back;
 * lock_misused() reports any departure and clears the record for the next test.
 */
#include "nvm3_fixture.h"

namespace nvm3_test {

namespace {

int depth = 0;
bool misused = false;

}  // namespace

Bytes pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for(uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

Ecode_t write(uint32_t key, const Bytes& bytes) {
    return nvm3_writeData(nvm3_defaultHandle, key, bytes.data(), bytes.size());
}

std::optional<Bytes> read(uint32_t key) {
    uint32_t type = 0;
    size_t length = 0;
    // The length is asked for first, so the buffer fits the whole object; a counter under the key
    // gives none.
    if(nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &length) != ECODE_NVM3_OK) return std::nullopt;
    if(type != NVM3_OBJECTTYPE_DATA) return std::nullopt;
    Bytes bytes(length);
    if(nvm3_readData(nvm3_defaultHandle, key, bytes.data(), length) != ECODE_NVM3_OK) return std::nullopt;
    return bytes;
}

std::optional<uint32_t> counter(uint32_t key) {
    uint32_t value = 0;
    if(nvm3_readCounter(nvm3_defaultHandle, key, &value) != ECODE_NVM3_OK) return std::nullopt;
    return value;
}

bool lock_misused() {
    bool result = misused || depth != 0;
    misused = false;
    depth = 0;
    return result;
}

}  // namespace nvm3_test

extern "C" {

void nvm3_lockBegin(void) {
    if(nvm3_test::depth++ != 0) nvm3_test::misused = true;
}

void nvm3_lockEnd(void) {
    if(--nvm3_test::depth != 0) nvm3_test::misused = true;
}

}  // extern "C"
