#pragma once

#include "applications/services/nvm/nvm.h"
#include "nimo/core/mutex.h"

struct Nvm {
    NimoMutex* lock;  // held by every store operation, through the store's lock hooks
};

extern Nvm nvm_instance;
