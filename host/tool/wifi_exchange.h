// One request on the Wi-Fi control channel and its one response, as the
// wifi and netdev subcommands make them.
#pragma once

#include <chrono>
#include <optional>

#include "arguments.h"
#include "link.h"
#include "wifi.h"

namespace tessarin::host::tool {

// Opens the control channel (before the link is synchronised).
void open_wifi_control(Link& link);
// Sends `request` and waits `timeout` for the response; says why on standard error when none comes.
std::optional<wifi::Response> wifi_exchange(Link& link, const wifi::Request& request, std::chrono::milliseconds timeout,
                                            const Arguments& args);

}  // namespace tessarin::host::tool
