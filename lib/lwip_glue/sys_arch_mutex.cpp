// lwIP's mutexes, its core lock among them: normal (not recursive) mutexes.
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "nimo/core/check.h"
#include "nimo/core/mutex.h"

extern "C" {

err_t sys_mutex_new(sys_mutex_t* mutex) {
    nimo_check(mutex != nullptr && mutex->mut == nullptr);
    mutex->mut = nimo_mutex_alloc(NimoMutexTypeNormal);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    nimo_check(mutex != nullptr);
    nimo_check(nimo_mutex_acquire(mutex->mut, NimoWaitForever) == NimoStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    nimo_check(mutex != nullptr);
    nimo_check(nimo_mutex_release(mutex->mut) == NimoStatusOk);
}

// Until tcpip_init has made the core lock, lwIP is being set up by one thread
// and nothing else can reach it.
void lwip_glue_assert_core_locked(void) {
    if(lock_tcpip_core.mut == nullptr) return;
    nimo_check(nimo_mutex_get_owner(lock_tcpip_core.mut) == nimo_thread_get_current_id(),
               "lwIP used without its core lock");
}

}  // extern "C"
