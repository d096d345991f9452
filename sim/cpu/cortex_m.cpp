// Core registers of the simulated processor.
#include "cortex_m.h"

#include "sim_cpu.h"

extern "C" {

uint32_t cm_get_ipsr(void) {
    return sim::cpu::ipsr();
}

bool cm_get_primask(void) {
    return sim::cpu::primask();
}

void cm_disable_irq(void) {
    sim::cpu::set_primask(true);
}

void cm_enable_irq(void) {
    sim::cpu::set_primask(false);
}

uint32_t cm_get_basepri(void) {
    return sim::cpu::basepri();
}

void cm_set_basepri(uint32_t value) {
    sim::cpu::set_basepri(value);
}

void cm_barrier(void) {
    // Stepping the core gives work that is already due, such as a DMA service scheduled by a
    // register write, its chance to run here.
    sim::cpu::step();
}

bool cm_debugger_attached(void) {
    return false;
}

uint32_t cm_cycle_count(void) {
    // In virtual time this read itself advances the clock by 1 µs.
    return sim::cpu::read_cycle_counter();
}

void cm_halt(bool) {
    sim::cpu::halt();
}

}  // extern "C"
