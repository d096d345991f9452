# The kernel layer's portable part, shared by the simulated and the chip builds.
set(TESSARIN_KERNEL_SOURCES
  ${TESSARIN_ROOT}/kernel/src/tasks.cpp
  ${TESSARIN_ROOT}/kernel/src/task_priority.cpp
  ${TESSARIN_ROOT}/kernel/src/task_notify.cpp
  ${TESSARIN_ROOT}/kernel/src/task_info.cpp
  ${TESSARIN_ROOT}/kernel/src/queue.cpp
  ${TESSARIN_ROOT}/kernel/src/event_groups.cpp
  ${TESSARIN_ROOT}/kernel/src/stream_buffer.cpp
  ${TESSARIN_ROOT}/kernel/src/timers.cpp
  ${TESSARIN_ROOT}/kernel/src/configuration.cpp)
set(TESSARIN_KERNEL_INCLUDES ${TESSARIN_ROOT}/kernel/include ${TESSARIN_ROOT}/src/config)
