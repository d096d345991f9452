// Heap figures of the firmware after start-up without services: main, the
// "Init" thread, the hardware layer and the log, then a start-up hook reads the
// heap once everything has settled.
#include <unistd.h>

#include <cstdio>

#include "chip.h"
#include "nimo/core/kernel.h"
#include "nimo/core/memmgr.h"
#include "power_on.h"
#include "ram.h"
#include "sim_cpu.h"

extern "C" int firmware_main(void);

extern "C" void startup_bench_report(void) {
    nimo_delay_ms(100);
    std::printf("heap after start-up without services: total %zu, free %zu, minimum ever free %zu bytes\n",
                memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap());
    std::fflush(stdout);
    _exit(0);
}

int main() {
    sim::ram::snapshot();
    sim::board::Chip chip;
    sim::cpu::reset({});
    sim::power_on_chip();
    return firmware_main();
}
