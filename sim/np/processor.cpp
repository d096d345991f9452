// Start and stop of the network processor.
#include "np.h"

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

}  // namespace sim::np

extern "C" {

sl_status_t sl_wifi_default_event_handler(uint32_t, sl_status_t, void*, uint32_t, void*) {
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* context,
                         sl_wifi_event_handler_t event_handler) {
    if(auto failure = sim::np::take_failure("sl_wifi_init")) return *failure;
    if(configuration == nullptr) return SL_STATUS_NULL_POINTER;
    auto& processor = sim::np::state();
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
    if(auto failure = sim::np::take_failure("sl_wifi_deinit")) return *failure;
    auto& processor = sim::np::state();
    if(!processor.running) return SL_STATUS_NOT_INITIALIZED;
    unsigned boots = processor.boots;
    processor = sim::np::Processor{};
    processor.boots = boots;
    return SL_STATUS_OK;
}

}  // extern "C"
