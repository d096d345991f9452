/*
 * Exercises interrupt installation, priorities, time accounting, exception names and fault reports
 * on a simulated Cortex-M core. The fixture maps the core's registers, and the bodies run inside a
 * kernel session that first calls boot_chip to install the vector table. Ordinary interrupts are
 * made pending and then delivered by stepping the simulated CPU. Cases that must halt the firmware
 * run through run_crashing, which hands back an exit code and the printed output for comparison.
 * Tables supply the cases, and handlers record their calls in a Calls object on the test's stack,
 * so they are removed before it goes away.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "chip_core.h"
#include "register_access.h"
#include "core_fixture.h"
#include "cortex_m.h"
#include "nimo/core/kernel.h"
#include "nimo_hal/chip/core.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/cortex.h"
#include "nimo_hal/interrupt.h"
#include "nimo_hal/vectors.h"
#include "sim_cpu.h"
#include "vectors.h"

namespace {

class Interrupt : public ::testing::Test {
protected:
    void SetUp() override {
        core.map();
        sim::board::reset_devices();
    }
    void TearDown() override { sim::board::unmap_all(); }

    // Kept as a member because the fault test drives the core's fault registers through it.
    sim::board::ChipCore core;
};

// What every body does first: the chip as the firmware's start-up leaves it.
void boot_chip() {
    nimo_hal_cortex_init();
    // Replaces the vectors but keeps the kernel's PendSV entry, which
    // VectorTableLeavesPendSVToTheKernel verifies.
    sim::board::install_vectors(nimo_hal_vectors, NIMO_HAL_VECTOR_COUNT);
}

// Filled by count_call; exception holds the number that was active during the latest call and
// stays 0 if the handler never ran.
struct Calls {
    int count = 0;
    uint32_t exception = 0;
};

void count_call(void* context) {
    auto* calls = static_cast<Calls*>(context);
    calls->count++;
    calls->exception = sim::cpu::ipsr();
}

// Pending and delivery are separate steps. If the interrupt is disabled or masked, the step
// delivers nothing and the request stays pending.
void raise(uint32_t irqn) {
    sim::cpu::raise_irq(irqn);
    sim::cpu::step();
}

TEST_F(Interrupt, InstalledHandlerRunsWithItsContextInInterruptContext) {
    core_test::run([] {
        boot_chip();
        Calls calls;
        nimo_hal_interrupt_set_isr(NimoHalInterruptIdTimer0, count_call, &calls);
        EXPECT_TRUE(sim::cpu::irq_enabled(TIMER0_IRQn));
        raise(TIMER0_IRQn);
        EXPECT_EQ(calls.count, 1);
        // The active exception number counts the sixteen system exceptions first, so it is the
        // interrupt number plus that base; TIMER0 shows up as 18 in kNames.
        EXPECT_EQ(calls.exception, sim::cpu::kIrqBase + TIMER0_IRQn);
        // Removal also matters for what follows: the handler holds a pointer to a local, and
        // installing over an existing handler is fatal.
        nimo_hal_interrupt_set_isr(NimoHalInterruptIdTimer0, nullptr, nullptr);
    });
}

TEST_F(Interrupt, InstallRemoveAndInstallAgain) {
    core_test::run([] {
        boot_chip();
        Calls first;
        Calls second;
        nimo_hal_interrupt_set_isr(NimoHalInterruptIdQEI, count_call, &first);
        raise(QEI_IRQn);
        EXPECT_EQ(first.count, 1);

        nimo_hal_interrupt_set_isr(NimoHalInterruptIdQEI, nullptr, nullptr);
        EXPECT_FALSE(sim::cpu::irq_enabled(QEI_IRQn));
        // Removal has disabled the line, so this request reaches no handler and is merely
        // remembered as pending.
        raise(QEI_IRQn);
        EXPECT_EQ(first.count, 1);
        EXPECT_TRUE(sim::cpu::is_pending(sim::cpu::kIrqBase + QEI_IRQn));

        // What was pending while nothing was installed is dropped on install.
        nimo_hal_interrupt_set_isr(NimoHalInterruptIdQEI, count_call, &second);
        sim::cpu::step();
        EXPECT_EQ(second.count, 0);
        EXPECT_FALSE(sim::cpu::is_pending(sim::cpu::kIrqBase + QEI_IRQn));
        raise(QEI_IRQn);
        // The first context must not change any more, which shows that the second install replaced
        // the context along with the handler.
        EXPECT_EQ(first.count, 1);
        EXPECT_EQ(second.count, 1);
        nimo_hal_interrupt_set_isr(NimoHalInterruptIdQEI, nullptr, nullptr);
    });
}

TEST_F(Interrupt, RemovingDropsWhatIsPending) {
    core_test::run([] {
        boot_chip();
        Calls calls;
        nimo_hal_interrupt_set_isr(NimoHalInterruptIdTimer2, count_call, &calls);
        // Masking holds the request back, so the handler is removed between the request and its
        // delivery. Once unmasked, neither a late call nor a leftover pending bit may remain.
        cm_disable_irq();
        sim::cpu::raise_irq(TIMER2_IRQn);
        nimo_hal_interrupt_set_isr(NimoHalInterruptIdTimer2, nullptr, nullptr);
        cm_enable_irq();
        EXPECT_EQ(calls.count, 0);
        EXPECT_FALSE(sim::cpu::is_pending(sim::cpu::kIrqBase + TIMER2_IRQn));
    });
}

struct PriorityCase {
    NimoHalInterruptId id;
    uint32_t irqn;
    NimoHalInterruptPriority priority;
    uint8_t hardware;  // pre-emption priority
};

// One step up in priority lowers the hardware level by one, from 13 for Lowest through 10 for
// Normal to 7 for Highest; KamiSama jumps to 4. On this architecture a lower number pre-empts a
// higher one.
const PriorityCase kPriorities[] = {
    {NimoHalInterruptIdTimer0, TIMER0_IRQn, NimoHalInterruptPriorityLowest, 13},
    {NimoHalInterruptIdTimer1, TIMER1_IRQn, NimoHalInterruptPriorityLower, 12},
    {NimoHalInterruptIdTimer2, TIMER2_IRQn, NimoHalInterruptPriorityLow, 11},
    {NimoHalInterruptIdTimer3, TIMER3_IRQn, NimoHalInterruptPriorityNormal, 10},
    {NimoHalInterruptIdQEI, QEI_IRQn, NimoHalInterruptPriorityHigh, 9},
    {NimoHalInterruptIdTimer0, TIMER0_IRQn, NimoHalInterruptPriorityHigher, 8},
    {NimoHalInterruptIdTimer1, TIMER1_IRQn, NimoHalInterruptPriorityHighest, 7},
    {NimoHalInterruptIdQEI, QEI_IRQn, NimoHalInterruptPriorityKamiSama, 4},
};

TEST_F(Interrupt, PriorityAndInterruptNumberOfEachInstall) {
    core_test::run([] {
        boot_chip();
        Calls calls;
        for(const PriorityCase& c : kPriorities) {
            SCOPED_TRACE(c.hardware);
            EXPECT_EQ(nimo_hal_interrupt_irqn(c.id), c.irqn);
            nimo_hal_interrupt_set_isr_ex(c.id, c.priority, count_call, &calls);
            // The level sits above two lower bits in the value read back, so level 10 reads as 40
            // and level 4 as 16.
            EXPECT_EQ(sim::cpu::priority(sim::cpu::kIrqBase + c.irqn), c.hardware << 2);
            EXPECT_TRUE(sim::cpu::irq_enabled(c.irqn));
            // Some ids occur twice in the table, and a second install without this removal would
            // stop the run.
            nimo_hal_interrupt_set_isr(c.id, nullptr, nullptr);
        }
    });
}

struct MisuseCase {
    const char* name;
    void (*body)();
    const char* message;
};

// A non-null handler is needed for the misuse cases, since null asks for removal.
void noop(void*) {}

const MisuseCase kMisuse[] = {
    {"installed twice",
     [] {
         nimo_hal_interrupt_set_isr(NimoHalInterruptIdTimer3, noop, nullptr);
         // The first call is valid; this second one, on an id that already has a handler, triggers
         // the check.
         nimo_hal_interrupt_set_isr(NimoHalInterruptIdTimer3, noop, nullptr);
     },
     "[TestMain] nimo_check failed"},
    {"id past the last", [] { nimo_hal_interrupt_set_isr(NimoHalInterruptIdMax, noop, nullptr); },
     "[TestMain] nimo_check failed"},
    {"priority above Highest",
     [] { nimo_hal_interrupt_set_isr_ex(NimoHalInterruptIdTimer0, static_cast<NimoHalInterruptPriority>(4), noop, nullptr); },
     "[TestMain] nimo_check failed"},
    {"priority below Lowest",
     [] {
         nimo_hal_interrupt_set_isr_ex(NimoHalInterruptIdTimer0, static_cast<NimoHalInterruptPriority>(-4), noop, nullptr);
     },
     "[TestMain] nimo_check failed"},
    {"managed interrupt without handler",
     [] {
         // Enables the line behind the installer's back, so the vector runs and finds no handler
         // to call. The fatal message then carries the interrupt's name.
         sim::cpu::enable_irq(TIMER1_IRQn);
         raise(TIMER1_IRQn);
     },
     "[ISR TIMER1] Fatal Error"},
};

TEST_F(Interrupt, MisuseIsFatal) {
    for(const MisuseCase& misuse : kMisuse) {
        SCOPED_TRACE(misuse.name);
        // Each misuse gets its own crashing run, so one halt doesn't prevent the remaining cases
        // from being tried.
        auto result = core_test::run_crashing([&misuse] {
            boot_chip();
            misuse.body();
        });
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_NE(result.output.find(misuse.message), std::string::npos) << result.output;
    }
}

// Moves simulated time forward inside the handler, giving the accounting a known amount of work to
// measure.
void busy_50us(void* context) {
    sim::cpu::advance_ns(50'000);
    count_call(context);
}

TEST_F(Interrupt, TimeInManagedInterruptsAccumulates) {
    core_test::run([] {
        boot_chip();
        Calls calls;
        nimo_hal_interrupt_set_isr(NimoHalInterruptIdTimer1, busy_50us, &calls);
        uint32_t before = nimo_hal_interrupt_get_time_in_isr_total();
        raise(TIMER1_IRQn);
        raise(TIMER1_IRQn);
        // Unsigned subtraction gives the right difference even if the counter wraps between the
        // two readings.
        uint32_t spent = nimo_hal_interrupt_get_time_in_isr_total() - before;
        EXPECT_EQ(calls.count, 2);
        // 50 us of work each, plus the counter reads around it.
        EXPECT_GE(spent, 2 * 50 * 180u);
        EXPECT_LT(spent, 2 * 60 * 180u);
        nimo_hal_interrupt_set_isr(NimoHalInterruptIdTimer1, nullptr, nullptr);
    });
}

TEST_F(Interrupt, TheTickIsTimedAndReachesTheKernel) {
    core_test::run([] {
        boot_chip();
        uint32_t before = nimo_hal_interrupt_get_time_in_isr_total();
        uint32_t tick = nimo_get_tick();
        nimo_delay_ms(5);
        // A 5 ms delay moves the count by exactly six, one more than the number of milliseconds
        // asked for.
        EXPECT_EQ(nimo_get_tick() - tick, 6u);
        // The system tick adds to the same total as the managed interrupts, although no handler
        // was installed for it.
        EXPECT_GT(nimo_hal_interrupt_get_time_in_isr_total() - before, 0u);
    });
}

TEST_F(Interrupt, VectorTableLeavesPendSVToTheKernel) {
    core_test::run([] {
        // Read before boot_chip, when the kernel's own entry is in place, so that the later
        // comparison can tell whether it survived.
        sim::cpu::Handler pendsv = sim::cpu::handler(sim::cpu::kPendSV);
        boot_chip();
        EXPECT_EQ(sim::cpu::handler(sim::cpu::kPendSV), pendsv);
        EXPECT_EQ(sim::cpu::handler(sim::cpu::kSysTick), &SysTick_Handler);
        EXPECT_EQ(sim::cpu::handler(EXCEPTION_BUS_FAULT), &BusFault_Handler);
        EXPECT_EQ(sim::cpu::handler(sim::cpu::kIrqBase + QEI_IRQn), &QEI_IRQHandler);
        // An interrupt without a handler of its own goes to the shared default.
        EXPECT_EQ(sim::cpu::handler(sim::cpu::kIrqBase + 0), &nimo_hal_default_handler);
    });
}

TEST_F(Interrupt, InitSetsKernelPrioritiesAndEnablesFaults) {
    core_test::run([] {
        boot_chip();
        nimo_hal_interrupt_init();
        EXPECT_EQ(sim::cpu::priority(EXCEPTION_SVCALL), 0u);
        // Level 15 is less urgent than the 13 given to the lowest managed interrupt, so a context
        // switch waits until those handlers are done, while SVCall at 0 comes first.
        EXPECT_EQ(sim::cpu::priority(EXCEPTION_PENDSV), 15u << 2);
        // Compared for equality, so a missing enable bit fails the test just as an extra one
        // would.
        EXPECT_EQ(sim::board::read_register(SCB_SHCSR), SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA);
    });
    EXPECT_NE(core_test::log_output().find("[NimoHalInterrupt] "), std::string::npos);
}

struct NameCase {
    uint32_t exception;
    const char* name;
};

// Numbers are exception numbers, not interrupt numbers, so TIMER0 is 18 rather than 2. Null marks
// numbers that must have no name, among them 11, which is a real system exception, and numbers
// beyond the named range.
const NameCase kNames[] = {
    {2, "NMI"},           {3, "HardFault"},   {4, "MemMgmt"},       {5, "BusFault"},      {6, "UsageFault"},
    {12, "DebugMon"},     {14, "PendSV"},     {15, "SysTick"},      {18, "TIMER0"},       {21, "TIMER3"},
    {28, "ULPSS_UART"},   {49, "UDMA0"},      {54, "USART0"},       {55, "UART1"},        {59, "QSPI"},
    {65, "QEI"},          {68, "EGPIO_PIN_0"}, {75, "EGPIO_PIN_7"}, {78, "TASS_P2P"},     {0, nullptr},
    {11, nullptr},        {16, nullptr},      {79, nullptr},        {116, nullptr},
};

TEST(InterruptNames, ByExceptionNumber) {
    for(const NameCase& c : kNames) {
        const char* name = nimo_hal_interrupt_get_name(c.exception);
        if(c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << c.exception;
        } else {
            ASSERT_NE(name, nullptr) << c.exception;
            EXPECT_STREQ(name, c.name);
        }
    }
}

struct FaultCase {
    const char* name;
    unsigned exception;
    // One register packs the causes of three faults: bits 0 to 7 for memory management, 8 to 15
    // for bus and 16 to 31 for usage. Thus 0x3F00 sets six bus causes and 0x030F0000 six usage
    // causes, matching the lines expected in the reports.
    uint32_t cfsr;
    uint32_t address;
    bool faults_enabled;
    const char* report;  // written before the crash dump, or empty
    const char* crash;
};

// A memory fault with a valid address below 0x100000 counts as a null pointer: 0xFFFFF still does,
// 0x100000 is reported as an MPU fault. Without a valid address the cause bits decide the text. A
// bus fault prints its address line only when the valid bit is set. The final case shows
// escalation: with the bus fault handler disabled, HardFault runs and no bus report is expected.
const FaultCase kFaults[] = {
    {"NMI", EXCEPTION_NMI, 0, 0, true, "", "[ISR NMI] NMIHandler"},
    {"HardFault", EXCEPTION_HARD_FAULT, 0, 0, true, "", "[ISR HardFault] HardFault"},
    {"MemManage, null", EXCEPTION_MEM_MANAGE, SCB_CFSR_DACCVIOL | SCB_CFSR_MMARVALID, 0x24, true, "",
     "[ISR MemMgmt] NULL pointer dereference"},
    {"MemManage, last null page", EXCEPTION_MEM_MANAGE, SCB_CFSR_DACCVIOL | SCB_CFSR_MMARVALID, 0xFFFFF, true, "",
     "[ISR MemMgmt] NULL pointer dereference"},
    {"MemManage, MPU", EXCEPTION_MEM_MANAGE, SCB_CFSR_DACCVIOL | SCB_CFSR_MMARVALID, 0x100000, true, "",
     "[ISR MemMgmt] MPU fault, possibly stack overflow"},
    {"MemManage, stacking", EXCEPTION_MEM_MANAGE, SCB_CFSR_MSTKERR, 0, true, "",
     "[ISR MemMgmt] MemManage fault, possibly stack overflow"},
    {"MemManage, other", EXCEPTION_MEM_MANAGE, SCB_CFSR_IACCVIOL, 0, true, "", "[ISR MemMgmt] MemManage"},
    {"BusFault, null", EXCEPTION_BUS_FAULT, SCB_CFSR_PRECISERR | SCB_CFSR_BFARVALID, 0, true,
     "\r\n\033[0;31mBus fault:\r\n - precise data access\r\n -- at 0x0\r\n -- NULL pointer dereference\033[0m\r\n",
     "[ISR BusFault] BusFault"},
    {"BusFault, every cause", EXCEPTION_BUS_FAULT, 0x3F00 | SCB_CFSR_BFARVALID, 0x2000ABC0, true,
     "\r\n\033[0;31mBus fault:\r\n - lazy stacking for exception entry\r\n - stacking for exception entry\r\n"
     " - unstacking for exception return\r\n - imprecise data access\r\n - precise data access\r\n"
     " - instruction\r\n -- at 0x2000abc0\r\n\033[0m\r\n",
     "[ISR BusFault] BusFault"},
    {"BusFault, no address", EXCEPTION_BUS_FAULT, SCB_CFSR_IMPRECISERR, 0, true,
     "\r\n\033[0;31mBus fault:\r\n - imprecise data access\r\n\033[0m\r\n", "[ISR BusFault] BusFault"},
    {"UsageFault", EXCEPTION_USAGE_FAULT, SCB_CFSR_DIVBYZERO | SCB_CFSR_UNALIGNED, 0, true,
     "\r\n\033[0;31mUsage fault\r\n - division by zero\r\n - unaligned access\r\npossible stack overflow\r\n\033[0m",
     "[ISR UsageFault] UsageFault"},
    {"UsageFault, every cause", EXCEPTION_USAGE_FAULT, 0x030F0000, 0, true,
     "\r\n\033[0;31mUsage fault\r\n - division by zero\r\n - unaligned access\r\n - no coprocessor\r\n"
     " - invalid PC\r\n - invalid state\r\n - undefined instruction\r\npossible stack overflow\r\n\033[0m",
     "[ISR UsageFault] UsageFault"},
    {"BusFault before its handler is enabled", EXCEPTION_BUS_FAULT, SCB_CFSR_PRECISERR, 0, false, "",
     "[ISR HardFault] HardFault"},
};

TEST_F(Interrupt, FaultHandlersExplainAndStop) {
    for(const FaultCase& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        auto result = core_test::run_crashing([this, &fault] {
            boot_chip();
            // Enables the separate fault handlers; skipping it leaves them off, so the fault ends
            // up in HardFault.
            if(fault.faults_enabled) nimo_hal_interrupt_init();
            core.scb.raise_fault(fault.exception, fault.cfsr, fault.address);
            sim::cpu::step();
        });
        EXPECT_EQ(result.exit_code, 3);
        // Joining both texts demands that the explanation comes directly before the crash line;
        // searching for them apart would miss output in between.
        std::string expected = std::string(fault.report) + "\r\n\033[0;31m[CRASH]" + fault.crash + "\r\n";
        EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
    }
}

}  // namespace

namespace {

// Reads through `address` as a bad pointer would.
void read_at(uintptr_t address) {
    // The volatile copy hides the constant from the compiler, and the volatile read may not be
    // dropped, so a real access happens even though its result is unused.
    volatile uintptr_t where = address;
    (void)*reinterpret_cast<volatile uint32_t*>(where);
}

// Calls code at `address` as a bad function pointer would.
void jump_to(uintptr_t address) {
    // Read back through a volatile so that the compiler can't see a call to a fixed bad address
    // and treat it specially.
    volatile uintptr_t where = address;
    reinterpret_cast<void (*)()>(where)();
}

// A page in the firmware's address range that is there but may not be reached.
uintptr_t guard_page() {
    // PROT_NONE makes the host refuse the access although the page exists. MAP_32BIT keeps the
    // address low enough to fit the 32-bit registers of the simulated chip.
    return reinterpret_cast<uintptr_t>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
}

// One with nothing behind it.
uintptr_t freed_page() {
    uintptr_t page = guard_page();
    // Unmapping a page just obtained yields an address with nothing mapped there, which must be
    // reported as a bus fault instead of an MPU fault.
    munmap(reinterpret_cast<void*>(page), 4096);
    return page;
}

// Unlike FaultCase, this gives no register values: the fault has to arise from the access itself.
struct RefusedAccess {
    const char* name;
    void (*access)();
    bool faults_enabled;
    const char* report;  // written before the crash dump, or empty
    const char* crash;
};

// Which fault results depends on what lies at the address: the null range and the guard page give
// memory faults, a missing page or device a bus fault. The jump to 0x40 is reported as plain
// MemManage, without the null pointer text a read from that range gets. With interrupts masked, or
// before the fault handlers are enabled, the same read at 0x24 escalates to HardFault.
const RefusedAccess kRefusedAccesses[] = {
    {"null pointer plus an offset", [] { read_at(0x24); }, true, "", "[ISR MemMgmt] NULL pointer dereference"},
    {"guard page", [] { read_at(guard_page()); }, true, "", "[ISR MemMgmt] MPU fault, possibly stack overflow"},
    {"no memory", [] { read_at(freed_page()); }, true, "\r\n\033[0;31mBus fault:\r\n - precise data access\r\n -- at 0x",
     "[ISR BusFault] BusFault"},
    {"register where no device answers", [] { (void)sim::board::read_register(0x4F000000u); }, true,
     "\r\n\033[0;31mBus fault:\r\n - precise data access\r\n -- at 0x4f000000\r\n\033[0m\r\n", "[ISR BusFault] BusFault"},
    {"instruction fetch", [] { jump_to(0x40); }, true, "",
     "[ISR MemMgmt] MemManage"},
    {"with interrupts masked", [] { cm_disable_irq(); read_at(0x24); }, true, "", "[ISR HardFault] HardFault"},
    {"before the fault handlers are enabled", [] { read_at(0x24); }, false, "", "[ISR HardFault] HardFault"},
};

}  // namespace

TEST_F(Interrupt, RefusedAccessesRaiseTheirFault) {
    for(const RefusedAccess& refused : kRefusedAccesses) {
        SCOPED_TRACE(refused.name);
        auto result = core_test::run_crashing([&refused] {
            boot_chip();
            // Has to come before the access, because the access ends the run.
            if(refused.faults_enabled) nimo_hal_interrupt_init();
            refused.access();
        });
        EXPECT_EQ(result.exit_code, 3);
        // Explanation and crash line are searched separately here, since the freed page's address
        // isn't known in advance and its expected text stops at 0x. An empty explanation matches
        // trivially.
        EXPECT_NE(result.output.find(refused.report), std::string::npos) << result.output;
        std::string dump = std::string("\r\n\033[0;31m[CRASH]") + refused.crash + "\r\n";
        EXPECT_NE(result.output.find(dump), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("System halted. Connect debugger for more info\r\n"), std::string::npos);
    }
}
