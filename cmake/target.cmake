# The Cortex-M4F build: compiles the portable layers and prints their size.
add_compile_options(-Wall -Wextra -Werror -Os -ffunction-sections -fdata-sections)
set(CMAKE_BUILD_TYPE Release)

include(${TESSARIN_ROOT}/kernel/sources.cmake)
tessarin_firmware_library(kernel_layer ${TESSARIN_KERNEL_SOURCES})
target_include_directories(kernel_layer PUBLIC ${TESSARIN_KERNEL_INCLUDES} ${TESSARIN_ROOT}/kernel/port/cm4)

set(TESSARIN_TARGET_LIBRARIES kernel_layer)
add_custom_target(size ALL
  COMMAND arm-none-eabi-size -t $<TARGET_FILE:kernel_layer>
  DEPENDS ${TESSARIN_TARGET_LIBRARIES}
  COMMENT "Cortex-M4F size of the portable layers")
