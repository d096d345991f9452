// The SDK's routing of the processor's events to the callbacks of their groups.
#include <array>

#include "np.h"
#include "nwp.h"

namespace sim::np {

namespace {

struct Callback {
    sl_wifi_callback_function_t function = nullptr;
    void* context = nullptr;
};

// Allocated once and never freed, so the table outlives static destruction at program exit.
std::array<Callback, SL_WIFI_EVENT_GROUP_COUNT>& callbacks() {
    static auto* table = new std::array<Callback, SL_WIFI_EVENT_GROUP_COUNT>{};
    return *table;
}

std::optional<sl_wifi_event_group_t> group_of(uint32_t event) {
    // The fail bit is masked off for the choice only: a failed scan reaches the same group as a
    // good one, and its callback still gets the event with the bit set.
    switch(event & ~SL_WIFI_EVENT_FAIL_INDICATION) {
    case SL_WIFI_SCAN_RESULT_EVENT:
        return SL_WIFI_SCAN_RESULT_EVENTS;
    case SL_WIFI_JOIN_EVENT:
        return SL_WIFI_JOIN_EVENTS;
    default:
        return std::nullopt;
    }
}

}  // namespace

void forget_callbacks() {
    callbacks().fill(Callback{});
}

}  // namespace sim::np

extern "C" {

sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* context) {
    if(auto failure = sim::np::take_failure("sl_wifi_set_callback")) return *failure;
    // The cast turns a negative group into a huge number, so one comparison guards both ends of
    // the table.
    if(static_cast<unsigned>(group) >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_INVALID_PARAMETER;
    sim::np::callbacks()[group] = {function, context};
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_default_event_handler(uint32_t event, sl_status_t, void* data, uint32_t data_length, void*) {
    std::optional<sl_wifi_event_group_t> group = sim::np::group_of(event);
    if(!group) return SL_STATUS_NOT_SUPPORTED;
    const sim::np::Callback& callback = sim::np::callbacks()[*group];
    // A group without a callback, or one set to null, drops the event and still answers OK.
    if(callback.function) callback.function(event, data, data_length, callback.context);
    return SL_STATUS_OK;
}

}  // extern "C"
