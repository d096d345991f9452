# The Cortex-M4F build: compiles the portable layers and prints their size.
add_compile_options(-Wall -Wextra -Werror -Os -ffunction-sections -fdata-sections)
set(CMAKE_BUILD_TYPE Release)
# The C library declares its POSIX extensions (strdup) only outside strict mode.
set(CMAKE_CXX_EXTENSIONS ON)

include(${TESSARIN_ROOT}/kernel/sources.cmake)
tessarin_firmware_library(kernel_layer ${TESSARIN_KERNEL_SOURCES})
target_include_directories(kernel_layer PUBLIC ${TESSARIN_KERNEL_INCLUDES} ${TESSARIN_ROOT}/kernel/port/cm4)

# The firmware's layers, as the chip compiles them.
set(TESSARIN_TARGET_LIBRARIES kernel_layer)
set(TESSARIN_TARGET_FOLDERS nimo_core:lib/nimo/core nimo_print:lib/print nimo_toolbox:lib/toolbox nimo_hal:nimo_hal
    nimo_containers:lib/containers nimo_cli:lib/cli nimo_cli_shell:lib/cli/shell
    firmware:src)
file(GLOB service_folders LIST_DIRECTORIES true RELATIVE ${TESSARIN_ROOT} ${TESSARIN_ROOT}/applications/services/*)
foreach(folder ${service_folders})
  get_filename_component(name ${folder} NAME)
  list(APPEND TESSARIN_TARGET_FOLDERS ${name}:${folder})
endforeach()
foreach(entry ${TESSARIN_TARGET_FOLDERS})
  string(REPLACE ":" ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 folder)
  file(GLOB sources CONFIGURE_DEPENDS ${TESSARIN_ROOT}/${folder}/*.cpp)
  if(sources)
    tessarin_firmware_library(${name} ${sources})
    target_include_directories(${name} PUBLIC ${TESSARIN_ROOT}/lib ${TESSARIN_ROOT} ${TESSARIN_ROOT}/src)
    target_link_libraries(${name} PUBLIC kernel_layer sdk)
    list(APPEND TESSARIN_TARGET_LIBRARIES ${name})
  endif()
endforeach()

set(size_files "")
foreach(library ${TESSARIN_TARGET_LIBRARIES})
  list(APPEND size_files $<TARGET_FILE:${library}>)
endforeach()
add_custom_target(size ALL
  COMMAND arm-none-eabi-size -t ${size_files}
  DEPENDS ${TESSARIN_TARGET_LIBRARIES}
  COMMENT "Cortex-M4F size of the portable layers")
