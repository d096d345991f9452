// The network processor's side on the application core: its event thread
// (the radio's events, Wi-Fi and BLE) and receive thread, the interrupt by
// which it wakes them, and the lock that queues commands. All are kernel
// objects, made on first use and made again after a core reset has dropped
// them.
#include <cstring>

#include "FreeRTOS.h"
#include "ble_controller.h"
#include "nimo_hal/chip/irq_system.h"
#include "np.h"
#include "nwp.h"
#include "semphr.h"
#include "sim_cpu.h"
#include "sl_net.h"
#include "task.h"

// The SDK's handle of a received frame: the radio's descriptor, then the frame.
struct sl_wifi_buffer {
    uint16_t length;  // descriptor and frame
    uint8_t bytes[16 + sim::np::kMaxFrame];
};

namespace sim::np {

namespace {

constexpr uint32_t kStackWords = 1024;
constexpr UBaseType_t kThreadPriority = 17;  // above the services, as the SDK's own threads
// Kernel calls are allowed from it (configMAX_SYSCALL_INTERRUPT_PRIORITY and
// below), and it is above PendSV, which the firmware puts at its lowest level
// (15 << 2): a task switch never happens inside it.
constexpr uint8_t kInterruptPriority = 10 << 2;
constexpr size_t kDescriptorBytes = 16;
// The receiving side reads a short frame as 60 bytes, zeros after it.
constexpr size_t kPaddedFrame = 60;

StaticSemaphore_t lock_buffer;
SemaphoreHandle_t command_lock = nullptr;
StaticTask_t event_tcb;
StaticTask_t receive_tcb;
// Below 4 GiB, as every task stack of the board.
StackType_t event_stack[kStackWords];
StackType_t receive_stack[kStackWords];
TaskHandle_t event_task = nullptr;
TaskHandle_t receive_task = nullptr;

// What the event callbacks and the receive hook read, in the processor's memory.
alignas(8) uint8_t event_data[sizeof(sl_wifi_scan_result_t) + kMaxNetworks * sizeof(sl_wifi_scan_info_t)];
alignas(8) sl_wifi_buffer receive_buffer;

void interrupt() {
    BaseType_t woken = pdFALSE;
    vTaskNotifyGiveFromISR(event_task, &woken);
    vTaskNotifyGiveFromISR(receive_task, &woken);
    portYIELD_FROM_ISR(woken);
}

bool installed() {
    return cpu::handler(cpu::kIrqBase + TASS_P2P_IRQn) == interrupt;
}

uint32_t scan_report(const std::vector<Network>& found) {
    auto* result = reinterpret_cast<sl_wifi_scan_result_t*>(event_data);
    size_t count = std::min(found.size(), kMaxNetworks);
    std::memset(event_data, 0, sizeof event_data);
    result->scan_count = static_cast<uint32_t>(count);
    for(size_t i = 0; i < count; i++) {
        sl_wifi_scan_info_t& entry = result->scan_info[i];
        entry.rf_channel = static_cast<uint8_t>(found[i].channel);
        entry.security_mode = static_cast<uint8_t>(found[i].security);
        entry.rssi_val = static_cast<uint8_t>(-found[i].signal_dbm);
        entry.network_type = 1;
        copy_ssid(found[i].ssid, entry.ssid);
        std::memcpy(entry.bssid, found[i].bssid.data(), 6);
    }
    return static_cast<uint32_t>(sizeof(sl_wifi_scan_result_t) + count * sizeof(sl_wifi_scan_info_t));
}

void tell(sl_wifi_event_t event, sl_status_t status, void* data, uint32_t length) {
    const Processor& p = processor();
    if(p.running && p.event_handler) p.event_handler(event, status, data, length, p.event_context);
}

void tell_failure(sl_wifi_event_t event, sl_status_t status) {
    std::memcpy(event_data, &status, sizeof status);
    tell(event | SL_WIFI_EVENT_FAIL_INDICATION, status, event_data, sizeof status);
}

void deliver(const Event& event) {
    if(event.kind == Event::Kind::NetworkLost) return tell_failure(SL_WIFI_JOIN_EVENT, event.status);
    if(event.status != SL_STATUS_OK) return tell_failure(SL_WIFI_SCAN_RESULT_EVENT, event.status);
    if(event.scan_type == SL_WIFI_SCAN_TYPE_EXTENDED) {
        store_results(event.found);
        return tell(SL_WIFI_SCAN_RESULT_EVENT, SL_STATUS_OK, nullptr, 0);
    }
    uint32_t length = scan_report(event.found);
    tell(SL_WIFI_SCAN_RESULT_EVENT, SL_STATUS_OK, event_data, length);
}

void hand_over(const std::vector<uint8_t>& frame) {
    std::memset(receive_buffer.bytes, 0, kDescriptorBytes + kPaddedFrame);
    uint16_t length = static_cast<uint16_t>(frame.size() & 0x0FFF);
    receive_buffer.bytes[0] = static_cast<uint8_t>(length);
    receive_buffer.bytes[1] = static_cast<uint8_t>(length >> 8);
    std::memcpy(receive_buffer.bytes + kDescriptorBytes, frame.data(), frame.size());
    receive_buffer.length = static_cast<uint16_t>(kDescriptorBytes + frame.size());
    count_received();
    sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &receive_buffer);
}

[[noreturn]] void event_thread(void*) {
    for(;;) {
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        while(std::optional<Event> event = take_event()) deliver(*event);
        ble::deliver_events();
    }
}

[[noreturn]] void receive_thread(void*) {
    for(;;) {
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        while(std::optional<std::vector<uint8_t>> frame = take_frame()) {
            if(processor().running) hand_over(*frame);
        }
    }
}

}  // namespace

void ensure_threads() {
    vTaskSuspendAll();
    if(!installed()) {
        stop_processor();
        reset_processor();
        command_lock = xSemaphoreCreateMutexStatic(&lock_buffer);
        event_task = xTaskCreateStatic(event_thread, "NwpEvent", kStackWords, nullptr, kThreadPriority, event_stack,
                                       &event_tcb);
        receive_task = xTaskCreateStatic(receive_thread, "NwpRx", kStackWords, nullptr, kThreadPriority,
                                         receive_stack, &receive_tcb);
        cpu::set_handler(cpu::kIrqBase + TASS_P2P_IRQn, interrupt);
        cpu::set_priority(cpu::kIrqBase + TASS_P2P_IRQn, kInterruptPriority);
        cpu::enable_irq(TASS_P2P_IRQn);
    }
    xTaskResumeAll();
}

Command::Command(const char* call, bool needs_running) {
    refused_ = take_failure(call);
    if(refused_) return;
    ensure_threads();
    xSemaphoreTake(command_lock, portMAX_DELAY);
    locked_ = true;
    if(needs_running && !processor().running) refused_ = SL_STATUS_NOT_INITIALIZED;
}

Command::~Command() {
    if(locked_) xSemaphoreGive(command_lock);
}

void Command::take(uint32_t ms) {
    if(ms > 0) vTaskDelay(pdMS_TO_TICKS(ms));
}

}  // namespace sim::np

extern "C" {

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
    if(buffer == nullptr || offset > buffer->length) {
        if(data_length) *data_length = 0;
        return nullptr;
    }
    if(data_length) *data_length = static_cast<uint16_t>(buffer->length - offset);
    return buffer->bytes + offset;
}

}  // extern "C"
