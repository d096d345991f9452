// Arbitrary bytes from the host as the link's receive path meets them: each
// input is one received 1024-byte frame (shorter inputs are padded with zeros).
// The first input byte, when odd, makes the frame's check value right, so that
// valid frames with any header and payload are reached as often as broken
// ones. Valid frames go to their channel, invalid ones to the frame dump, as
// the receive thread does; every run starts on a freshly reset chip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "FreeRTOS.h"
#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/log.h"
#include "nimo/core/nimo.h"
#include "nimo/core/thread.h"
#include "ram.h"
#include "sim_cpu.h"
#include "task.h"

namespace {

IntercomFrame received;
alignas(Intercom) unsigned char link_storage[sizeof(Intercom)];
size_t delivered_bytes;

void count_payload(const uint8_t* data, size_t data_size, void*) {
    // Touch every byte the link hands over: a size beyond the frame shows up here.
    for(size_t i = 0; i < data_size; i++) delivered_bytes += data[i] != 0;
}

void discard(const uint8_t*, size_t, void*) {}

Intercom* make_link() {
    auto* link = new(link_storage) Intercom{};
    for(IntercomChannel& channel : link->handles) intercom_channel_init(&channel, link);
    // A few channels with a receiver, as services open them; the others have none.
    for(IntercomChannelId id : {IntercomChannelIdWifiControl, IntercomChannelIdCli, IntercomChannelIdBle}) {
        intercom_channel_set_callback(&link->handles[id], count_payload, nullptr);
    }
    return link;
}

int32_t receive(void*) {
    Intercom* intercom = make_link();
    if(intercom_frame_is_valid(&received)) {
        intercom_deliver_frame(intercom, &received);
    } else {
        intercom_dump_frame(&received);
    }
    vTaskEndScheduler();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sim::ram::snapshot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    const bool fix_check = data[0] & 1;
    data++;
    size--;
    sim::ram::restore();
    sim::cpu::Options options;
    options.halt = sim::cpu::HaltAction::Exit;  // a crash is a finding
    sim::cpu::reset(options);
    std::memset(&received, 0, sizeof received);
    std::memcpy(&received, data, std::min(size, sizeof received));
    if(fix_check) received.check = intercom_frame_get_checksum(&received);
    nimo_init();
    nimo_log_set_level(NimoLogLevelDebug);
    nimo_log_add_handler(NimoLogHandler{discard, nullptr});
    nimo_thread_start(nimo_thread_alloc_ex("IntercomRxSrv", 2048, receive, nullptr));
    nimo_run();
    return 0;
}
