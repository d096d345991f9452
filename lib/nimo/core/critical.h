// Short critical regions usable from threads, interrupts and before the scheduler.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm;  // BASEPRI saved on entry from interrupt context
    bool from_isr;
    bool kernel_running;
} __NimoCriticalInfo;

__NimoCriticalInfo __nimo_critical_enter(void);
void __nimo_critical_exit(__NimoCriticalInfo info);

#ifdef __cplusplus
}

namespace nimo {

// Holds a critical section for the lifetime of the guard.
class CriticalSection {
public:
    CriticalSection() : info_(__nimo_critical_enter()) {}
    ~CriticalSection() { __nimo_critical_exit(info_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    __NimoCriticalInfo info_;
};

}  // namespace nimo
#endif
