// Firmware runs as host code on the simulated board, so its bad pointers meet
// the host's memory protection: SIGSEGV or SIGBUS. On the thread that executes
// firmware they become the processor's fault exceptions; on any other thread
// (the simulation's own machinery) they stay the host's.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core_state.h"

namespace sim::cpu {

namespace {

// The fault handler and the whole crash dump run on it, sanitizers' frames included.
constexpr size_t kSignalStackBytes = 1024 * 1024;
constexpr int kCaught[] = {SIGSEGV, SIGBUS};

std::atomic<pthread_t> firmware_thread;
std::once_flag handlers_installed;
struct sigaction previous[2];
thread_local bool has_signal_stack = false;

int index_of(int signal) {
    return signal == SIGSEGV ? 0 : 1;
}

bool fetching(const siginfo_t* info, const void* context) {
#if defined(__x86_64__)
    const auto* registers = &static_cast<const ucontext_t*>(context)->uc_mcontext;
    return registers->gregs[REG_RIP] == reinterpret_cast<greg_t>(info->si_addr);
#else
    (void)info;
    (void)context;
    return false;
#endif
}

void on_host_fault(int signal, siginfo_t* info, void* context) {
    if(!pthread_equal(pthread_self(), firmware_thread.load())) {
        // The access runs again on return and meets the host's own handling.
        sigaction(signal, &previous[index_of(signal)], nullptr);
        return;
    }
    AccessFault fault;
    fault.instruction = fetching(info, context);
    fault.protection = signal == SIGSEGV && info->si_code == SEGV_ACCERR;
    fault.address = reinterpret_cast<uintptr_t>(info->si_addr);
    std::fprintf(stderr, "simulated CPU: firmware's access to 0x%llx refused\n",
                 static_cast<unsigned long long>(fault.address));
    access_fault(fault);
}

// A fault may come from a task stack that overflowed into its guard page.
void give_signal_stack() {
    if(has_signal_stack) return;
    stack_t stack{};
    stack.ss_size = kSignalStackBytes;
    stack.ss_sp = mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if(stack.ss_sp == MAP_FAILED || sigaltstack(&stack, nullptr) != 0) {
        std::perror("simulated CPU: signal stack");
        std::abort();
    }
    has_signal_stack = true;
}

void install_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_host_fault;
    // Never returns to the faulting code: the signal must not stay blocked.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for(int signal : kCaught) sigaction(signal, &action, &previous[index_of(signal)]);
}

}  // namespace

void core_state::catch_host_faults() {
    firmware_thread.store(pthread_self());
    give_signal_stack();
    std::call_once(handlers_installed, install_handlers);
}

}  // namespace sim::cpu
