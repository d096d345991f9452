# The Cortex-M4F build: the firmware's own folders (lib/, src/ and the
# applications), as the chip compiles them, on the kernel's chip port.
add_compile_options(-Wall -Wextra -Werror -Os -ffunction-sections -fdata-sections)
# Each unit's call graph and frame sizes (.ci beside its object), from which
# scripts/stack_usage.py bounds every thread's stack.
add_compile_options(-fcallgraph-info=su)
set(CMAKE_BUILD_TYPE Release)
# The C library declares its POSIX extensions (strdup) only outside strict mode.
set(CMAKE_CXX_EXTENSIONS ON)

include(${TESSARIN_ROOT}/kernel/sources.cmake)
tessarin_firmware_library(kernel ${TESSARIN_KERNEL_SOURCES})
target_include_directories(kernel PUBLIC ${TESSARIN_KERNEL_INCLUDES} ${TESSARIN_ROOT}/kernel/port/cm4)

# tessarin_print_firmware_size(): prints the size of every firmware library at each build.
function(tessarin_print_firmware_size)
  get_property(libraries GLOBAL PROPERTY TESSARIN_FIRMWARE_LIBRARIES)
  set(size_files "")
  foreach(library IN LISTS libraries)
    list(APPEND size_files $<TARGET_FILE:${library}>)
  endforeach()
  add_custom_target(size ALL
    COMMAND arm-none-eabi-size -t ${size_files}
    DEPENDS ${libraries}
    COMMENT "Cortex-M4F size of the firmware")
endfunction()
