# Firmware code: the same sources build for the simulated board and the chip;
# the C++ flags leave the C sources (lwIP) alone.
set(TESSARIN_FIRMWARE_FLAGS "")
set(TESSARIN_FIRMWARE_CXX_FLAGS -fno-exceptions -fno-rtti)
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Generic")
  # The firmware heap aligns to 8 bytes, not to the host's 16: the compiler must
  # not assume more of malloc or new than the chip gives.
  list(APPEND TESSARIN_FIRMWARE_FLAGS -fno-builtin-malloc -fno-builtin-calloc -fno-builtin-realloc
       -fno-builtin-free)
  list(APPEND TESSARIN_FIRMWARE_CXX_FLAGS -faligned-new=8)
endif()

# tessarin_firmware_library(name [STATIC|OBJECT|INTERFACE] sources...): firmware
# code. On the simulated board its C library entry points are renamed in the
# built archive (see sim/firmware_symbols.txt), so that firmware allocation and
# console output reach the firmware's own heap and log while the simulation's
# machinery keeps the host's. Its statics move to sections of their own, which
# a simulated reset restores (sim/board/ram.h).
function(tessarin_firmware_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${TESSARIN_FIRMWARE_FLAGS} $<$<COMPILE_LANGUAGE:CXX>:${TESSARIN_FIRMWARE_CXX_FLAGS}>)
  set_property(GLOBAL APPEND PROPERTY TESSARIN_FIRMWARE_LIBRARIES ${name})
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Generic")
    # Registers are reached through the simulated bus (nimo_hal/reg.h).
    target_compile_definitions(${name} PRIVATE TESSARIN_SIM_BOARD)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${TESSARIN_ROOT}/sim/firmware_symbols.txt
              --rename-section .data=fw_data --rename-section .bss=fw_bss $<TARGET_FILE:${name}>
      COMMENT "Firmware symbols of ${name}")
  endif()
endfunction()

# tessarin_link_firmware(target libraries...): links firmware libraries into a
# program as one group, since the kernel, the system core and the hardware
# layer call into each other.
function(tessarin_link_firmware target)
  target_link_libraries(${target} PRIVATE -Wl,--start-group ${ARGN} kernel_core kernel_port -Wl,--end-group)
endfunction()
