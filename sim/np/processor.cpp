// Start and stop of the network processor.
#include "ble_controller.h"
#include "np.h"
#include "nwp.h"

namespace sim::np {

namespace {

Processor& state() {
    static auto* processor = new Processor;
    return *processor;
}

}  // namespace

const Processor& processor() {
    return state();
}

void reset_processor() {
    state() = Processor{};
}

// Whatever the processor was doing ends with it: the station's network, a
// scan, what it held for the application core, the BLE controller's
// advertising, link, database and callbacks.
void stop_processor() {
    air().leave();
    cancel_scan();
    clear_mailbox();
    ble::stop_controller();
}

}  // namespace sim::np

extern "C" {

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* context,
                         sl_wifi_event_handler_t event_handler) {
    sim::np::Command command("sl_wifi_init", false);
    if(auto refused = command.refused()) return *refused;
    if(configuration == nullptr) return SL_STATUS_NULL_POINTER;
    auto& processor = sim::np::state();
    if(processor.running) sim::np::stop_processor();
    processor.running = false;
    sim::np::Command::take(sim::np::kBootMs);
    processor.running = true;
    processor.boots++;
    processor.configuration = *configuration;
    processor.configuration.mac_address = nullptr;
    processor.configured_mac.reset();
    if(configuration->mac_address) processor.configured_mac = *configuration->mac_address;
    processor.event_handler = event_handler;
    processor.event_context = context;
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_deinit(void) {
    sim::np::Command command("sl_wifi_deinit");
    if(auto refused = command.refused()) return *refused;
    auto& processor = sim::np::state();
    sim::np::stop_processor();
    processor.running = false;
    sim::np::Command::take(sim::np::kStopMs);
    unsigned boots = processor.boots;
    processor = sim::np::Processor{};
    processor.boots = boots;
    return SL_STATUS_OK;
}

}  // extern "C"
