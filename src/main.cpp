// Reset entry of the firmware.
#include <stdio.h>

#include "FreeRTOS.h"
#include "task.h"

namespace {

StaticTask_t init_tcb;
StackType_t init_stack[512];

void init_task(void*) {
    printf("Init OK\r\n");
    for(;;) vTaskDelay(portMAX_DELAY);
}

}  // namespace

int main(void) {
    xTaskCreateStatic(init_task, "Init", 512, nullptr, 16, init_stack, &init_tcb);
    vTaskStartScheduler();
    return 1;
}
