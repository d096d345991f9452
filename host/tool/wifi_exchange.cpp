/*
 * Carries one Wi-Fi request to the device and its answer back over the control channel. An empty
 * result stands for a failed send, a timeout or a message that does not decode, each already
 * reported on standard error.
 */
#include "wifi_exchange.h"

#include <cstdio>

#include "session.h"

namespace tessarin::host::tool {

void open_wifi_control(Link& link) {
    link.open(wifi::kControlChannel);
}

std::optional<wifi::Response> wifi_exchange(Link& link, const wifi::Request& request, std::chrono::milliseconds timeout,
                                            const Arguments& args) {
    if(!send_to_service(link, wifi::kControlChannel, request, args)) return std::nullopt;
    // The next message on the channel is taken as the answer.
    auto message = link.receive(wifi::kControlChannel, timeout);
    if(!message) {
        std::fprintf(stderr, "tessarin-host: no answer from the Wi-Fi service\n");
        return std::nullopt;
    }
    auto response = wifi::decode(*message);
    if(!response) std::fprintf(stderr, "tessarin-host: not a Wi-Fi response (%zu bytes)\n", message->size());
    return response;
}

}  // namespace tessarin::host::tool
