/*
 * Mounts the default NVM3 store and supplies the lock hooks NVM3 calls around its operations. The
 * mutex must exist before the mount, because the hooks take it, and the record comes last, so
 * whoever opens it finds a mounted store.
 */
#include "applications/services/nvm/nvm_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"
#include "nvm3.h"

#define TAG "Nvm"

Nvm nvm_instance;

extern "C" {

void nvm3_lockBegin(void) {
    nimo_check(nimo_mutex_acquire(nvm_instance.lock, NimoWaitForever) == NimoStatusOk);
}

void nvm3_lockEnd(void) {
    nimo_check(nimo_mutex_release(nvm_instance.lock) == NimoStatusOk);
}

void nvm_on_system_start(void) {
    // The store starts only once the Wi-Fi service has started the radio.
    nimo_record_open("wifi");
    nimo_check(nvm_instance.lock == nullptr);
    nvm_instance.lock = nimo_mutex_alloc(NimoMutexTypeNormal);
    nimo_check(nvm3_initDefault() == ECODE_NVM3_OK);
    nimo_record_create(RECORD_NVM, &nvm_instance);
    NIMO_LOG_I(TAG, "Init OK");
}

}  // extern "C"
