#pragma once

#include <stdint.h>

#include "applications/services/nvm/nvm.h"
#include "applications/system/nvm_test/nvm_test.h"

struct NvmTestApp {
    Nvm* nvm;
};

// The self-test's objects: a data key and a counter key that no service uses.
constexpr uint32_t kNvmTestDataKey = 0x10000;
constexpr uint32_t kNvmTestCounterKey = 0x10002;

void nvm_test_read(PipeSide* pipe, NimoString* args, void* context);
void nvm_test_write(PipeSide* pipe, NimoString* args, void* context);
void nvm_test_delete(PipeSide* pipe, NimoString* args, void* context);
void nvm_test_erase(PipeSide* pipe, NimoString* args, void* context);
void nvm_test_self_test(PipeSide* pipe, NimoString* args, void* context);
