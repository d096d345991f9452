# Mbed TLS as the firmware compiles it: the sources of Debian's package that
# scripts/setup fetches, with our configuration (lib/mbedtls_port), for both
# boards. Its code is third-party and is not held to our warnings; what it
# allocates comes from the firmware heap (the configuration names the system
# core's calloc and free).
set(TESSARIN_MBEDTLS_DIR ${TESSARIN_ROOT}/.cache/third_party/mbedtls)
if(NOT EXISTS ${TESSARIN_MBEDTLS_DIR}/library/psa_crypto.c)
  message(FATAL_ERROR "Mbed TLS sources missing in ${TESSARIN_MBEDTLS_DIR}: run scripts/setup")
endif()
file(GLOB mbedtls_sources ${TESSARIN_MBEDTLS_DIR}/library/*.c)
tessarin_firmware_library(mbedtls ${mbedtls_sources})
target_include_directories(mbedtls SYSTEM PUBLIC ${TESSARIN_MBEDTLS_DIR}/include ${TESSARIN_ROOT}/lib/mbedtls_port)
target_include_directories(mbedtls PRIVATE ${TESSARIN_MBEDTLS_DIR}/library)
target_compile_definitions(mbedtls PUBLIC "MBEDTLS_CONFIG_FILE=\"mbedtls_config.h\"")
target_compile_options(mbedtls PRIVATE -w)
