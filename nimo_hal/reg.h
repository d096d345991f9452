// Register access: the only way the hardware layer touches the chip. On the
// chip a register is a volatile 32-bit word at its address; on the simulated
// board the same call reaches the peripheral model mapped at that address.
#pragma once

#include <stdint.h>

typedef uint32_t RegAddress;

#if defined(TESSARIN_SIM_BOARD)

#ifdef __cplusplus
extern "C" {
#endif
uint32_t sim_bus_read(RegAddress address);
void sim_bus_write(RegAddress address, uint32_t value);
#ifdef __cplusplus
}
#endif

static inline uint32_t reg_read(RegAddress address) {
    return sim_bus_read(address);
}
static inline void reg_write(RegAddress address, uint32_t value) {
    sim_bus_write(address, value);
}

#else

static inline uint32_t reg_read(RegAddress address) {
    return *(volatile uint32_t*)(uintptr_t)address;
}
static inline void reg_write(RegAddress address, uint32_t value) {
    *(volatile uint32_t*)(uintptr_t)address = value;
}

#endif

static inline void reg_set_bits(RegAddress address, uint32_t bits) {
    reg_write(address, reg_read(address) | bits);
}
static inline void reg_clear_bits(RegAddress address, uint32_t bits) {
    reg_write(address, reg_read(address) & ~bits);
}
// Replaces the field `mask` (already shifted) with `value << shift`.
static inline void reg_write_field(RegAddress address, uint32_t mask, uint32_t shift, uint32_t value) {
    reg_write(address, (reg_read(address) & ~mask) | ((value << shift) & mask));
}
// The 32-bit address of a firmware object, as a register or descriptor takes it.
static inline RegAddress reg_address_of(const volatile void* object) {
    return (RegAddress)(uintptr_t)object;
}
