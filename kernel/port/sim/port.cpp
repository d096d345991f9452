// Kernel port for the simulated processor (sim/cpu). Like the chip's single
// core, one host thread executes every task: each task has a stack of its own
// and a context switch swaps stacks. Stacks lie below 4 GiB, like every other
// memory the firmware uses.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

// GCC and clang announce AddressSanitizer differently.
#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif

#if defined(SIM_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#include "port_contract.h"
#include "sim_cpu.h"
#include "task.h"

namespace {

static_assert(1'000'000'000ull % configTICK_RATE_HZ == 0, "the SysTick period is a whole number of nanoseconds");
static_assert(configMAX_SYSCALL_INTERRUPT_PRIORITY != 0 && (configMAX_SYSCALL_INTERRUPT_PRIORITY & ~0xFCu) == 0,
              "BASEPRI 0 masks nothing, and the core implements six priority bits");

constexpr size_t kHostStackBytes = 512 * 1024;
constexpr size_t kGuardBytes = 4096;
// Host code uses far more stack than the chip's Thumb code; watermarks are scaled by this.
constexpr size_t kHostBytesPerTargetByte = 4;
constexpr uint8_t kPaint = 0xA5;

extern "C" void port_context_switch(void** save_sp, void* next_sp);

struct Fiber {
    void* sp = nullptr;
    uint8_t* stack = nullptr;  // lowest usable byte
    void* fake_stack = nullptr;
    TaskFunction_t code = nullptr;
    void* parameter = nullptr;
    bool started = false;
};

// The context that started the scheduler, and where the run ends.
struct MainContext {
    void* sp = nullptr;
    void* fake_stack = nullptr;
    const void* stack_bottom = nullptr;
    size_t stack_size = 0;
} main_context;

// Never destroyed: task stacks outlive static destruction at exit.
std::vector<Fiber*>& spare_fibers = *new std::vector<Fiber*>;
std::vector<Fiber*>& live_fibers = *new std::vector<Fiber*>;
Fiber* running = nullptr;    // null while the main context runs
Fiber* retiring = nullptr;   // ended on its own stack; recycled by whoever runs next
uint32_t critical_nesting = 0;

Fiber* running_fiber() {
    return static_cast<Fiber*>(kernel::running_context());
}

void recycle(Fiber* fiber) {
    std::erase(live_fibers, fiber);
    spare_fibers.push_back(fiber);
}

void finish_switch(void* fake_stack) {
#if defined(SIM_ASAN)
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    if(main_context.stack_bottom == nullptr) {
        main_context.stack_bottom = bottom;
        main_context.stack_size = size;
    }
#else
    (void)fake_stack;
#endif
    if(retiring != nullptr) {
        recycle(retiring);
        retiring = nullptr;
    }
}

void start_switch(void** fake_stack_save, const void* bottom, size_t size) {
#if defined(SIM_ASAN)
    __sanitizer_start_switch_fiber(fake_stack_save, bottom, size);
#else
    (void)fake_stack_save;
    (void)bottom;
    (void)size;
#endif
}

// Leaves the running context for `next` (null: the main context). A context
// that `dies` is never resumed and its stack goes back to the spares.
void switch_to(Fiber* next, bool dies) {
    Fiber* self = running;
    running = next;
    if(self == next) return;
    void** save = nullptr;
    if(!dies) save = self ? &self->fake_stack : &main_context.fake_stack;
    if(dies && self) retiring = self;
    const void* bottom = next ? next->stack : main_context.stack_bottom;
    size_t size = next ? kHostStackBytes : main_context.stack_size;
    start_switch(save, bottom, size);
    port_context_switch(self ? &self->sp : &main_context.sp, next ? next->sp : main_context.sp);
    finish_switch(self ? self->fake_stack : main_context.fake_stack);
}

[[noreturn]] void fiber_entry() {
    finish_switch(nullptr);
    sim::cpu::return_to_thread_mode();
    running->started = true;
    running->code(running->parameter);
    // A task function must never return.
    configASSERT(false);
    std::abort();
}

Fiber* new_fiber() {
    auto* fiber = new Fiber;
    void* memory = mmap(nullptr, kHostStackBytes + kGuardBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
    if(memory == MAP_FAILED) {
        std::perror("simulated CPU: task stack");
        std::abort();
    }
    mprotect(memory, kGuardBytes, PROT_NONE);
    fiber->stack = static_cast<uint8_t*>(memory) + kGuardBytes;
    return fiber;
}

Fiber* take_fiber() {
    Fiber* fiber = nullptr;
    if(spare_fibers.empty()) {
        fiber = new_fiber();
    } else {
        fiber = spare_fibers.back();
        spare_fibers.pop_back();
    }
    live_fibers.push_back(fiber);
    return fiber;
}

void prepare(Fiber* fiber, TaskFunction_t code, void* parameter) {
#if defined(SIM_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(fiber->stack, kHostStackBytes);
#endif
    std::memset(fiber->stack, kPaint, kHostStackBytes);
    fiber->code = code;
    fiber->parameter = parameter;
    fiber->fake_stack = nullptr;
    fiber->started = false;
    // The first switch to the fiber pops six zero registers and "returns"
    // into fiber_entry with the stack aligned as after a call.
    auto* top = reinterpret_cast<uintptr_t*>(fiber->stack + kHostStackBytes);
    top[-1] = 0;
    top[-2] = reinterpret_cast<uintptr_t>(&fiber_entry);
    for(int i = 3; i <= 8; i++) top[-i] = 0;
    fiber->sp = &top[-8];
}

__attribute__((no_sanitize_address)) size_t host_stack_used(const Fiber* fiber) {
    const volatile uint8_t* byte = fiber->stack;
    const volatile uint8_t* top = fiber->stack + kHostStackBytes;
    while(byte < top && *byte == kPaint) byte++;
    return static_cast<size_t>(top - byte);
}

bool in_isr() {
    return sim::cpu::ipsr() != 0;
}

void pendsv_handler() {
    kernel::switch_context();
    switch_to(running_fiber(), false);
}

void (*after_leaving)() = nullptr;  // what the main context does once the run ends

// Every task ends; the kernel and the processor start afresh and the main
// context takes over again.
[[noreturn]] void leave_scheduler() {
    for(Fiber* fiber : std::vector<Fiber*>(live_fibers)) {
        if(fiber != running) recycle(fiber);
    }
    kernel::reset_state();
    critical_nesting = 0;
    sim::cpu::reset(sim::cpu::options());
    if(running == nullptr) {
        if(void (*then)() = std::exchange(after_leaving, nullptr)) then();
        sim::cpu::block_for_ever();
    }
    switch_to(nullptr, true);
    std::abort();
}

// The processor's way out of the run, on a halt or a reset.
[[noreturn]] void leave_for(void (*then)()) {
    after_leaving = then;
    leave_scheduler();
}

// Installed before main, so that a reset is honoured from the first instruction on.
[[maybe_unused]] const bool run_exit_installed = (sim::cpu::set_run_exit(leave_for), true);

}  // namespace

namespace port {

void* create_task_context(TaskFunction_t code, void* parameter) {
    Fiber* fiber = take_fiber();
    prepare(fiber, code, parameter);
    return fiber;
}

void release_task_context(void* context) {
    auto* fiber = static_cast<Fiber*>(context);
    if(fiber == nullptr || fiber == running) return;
    recycle(fiber);
}

void start_first_task() {
    sim::cpu::set_handler(sim::cpu::kPendSV, pendsv_handler);
    if(sim::cpu::handler(sim::cpu::kSysTick) == nullptr) sim::cpu::set_handler(sim::cpu::kSysTick, xPortSysTickHandler);
    sim::cpu::set_priority(sim::cpu::kPendSV, 0xFF);
    sim::cpu::set_priority(sim::cpu::kSysTick, 0xFF);
    sim::cpu::systick_start(1'000'000'000ull / configTICK_RATE_HZ);
    critical_nesting = 0;
    sim::cpu::set_basepri(0);
    switch_to(running_fiber(), false);
    if(void (*then)() = std::exchange(after_leaving, nullptr)) then();
}

void end_scheduler() {
    leave_scheduler();
}

void exit_current_task() {
    kernel::switch_context();
    switch_to(running_fiber(), true);
    std::abort();
}

uint32_t run_time_counter() {
    return sim::cpu::cycle_count();
}

uint32_t stack_high_water_mark(const void* context, uint32_t depth) {
    const auto* fiber = static_cast<const Fiber*>(context);
    if(fiber == nullptr || !fiber->started) return depth;
    size_t used_words = (host_stack_used(fiber) / kHostBytesPerTargetByte + 3) / 4;
    return used_words >= depth ? 0 : static_cast<uint32_t>(depth - used_words);
}

void wait_for_interrupt() {
    sim::cpu::wait_for_interrupt(sim::cpu::tick_time_ns(kernel::next_unblock_tick()));
}

}  // namespace port

extern "C" {

void vPortEnterCritical(void) {
    sim::cpu::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    critical_nesting++;
    if(critical_nesting == 1) configASSERT(!in_isr());
}

void vPortExitCritical(void) {
    configASSERT(critical_nesting > 0);
    if(--critical_nesting == 0) sim::cpu::set_basepri(0);
}

uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t previous = sim::cpu::basepri();
    sim::cpu::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return previous;
}

void vPortSetBASEPRI(uint32_t basepri) {
    sim::cpu::set_basepri(basepri);
}

void vPortYield(void) {
    sim::cpu::set_pending(sim::cpu::kPendSV);
    sim::cpu::step();
}

void vPortDisableInterrupts(void) {
    sim::cpu::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
}

void vPortEnableInterrupts(void) {
    sim::cpu::set_basepri(0);
}

void xPortSysTickHandler(void) {
    uint32_t mask = ulPortRaiseBASEPRI();
    // Periods that passed while nothing could run are taken in one step, up
    // to the tick before the next task wakes.
    uint64_t backlog = sim::cpu::systick_backlog();
    uint64_t next_wake = kernel::next_unblock_tick();
    uint64_t now = kernel::tick_now();
    uint64_t room = next_wake > now + 1 ? next_wake - now - 1 : 0;
    uint64_t jump = std::min(backlog, room);
    if(jump > 0 && !kernel::scheduler_suspended()) {
        kernel::step_ticks(jump);
        sim::cpu::systick_consume(jump);
    }
    if(xTaskIncrementTick() != pdFALSE) sim::cpu::set_pending(sim::cpu::kPendSV);
    vPortSetBASEPRI(mask);
}

}  // extern "C"
