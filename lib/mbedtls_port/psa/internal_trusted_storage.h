// The platform's storage interface (psa_its_*), implemented in
// lib/mbedtls_port/psa_its.cpp; Mbed TLS declares it.
#pragma once

#include "psa_crypto_its.h"
