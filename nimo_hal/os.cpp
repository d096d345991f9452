#include "nimo_hal/os.h"

#include "FreeRTOS.h"
#include "nimo/core/log.h"
#include "nimo_hal/ram_code.h"
#include "task.h"

extern "C" {

void nimo_hal_os_init(void) {
    NIMO_LOG_I("NimoHalOs", "Init OK");
}

NIMO_HAL_RAM_CODE void nimo_hal_os_tick(void) {
    // The clock set-up starts SysTick before the kernel has anything to count.
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

}  // extern "C"
