// What every subcommand does with the link: connect, synchronise, send to a
// service.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "arguments.h"
#include "link.h"

namespace tessarin::host::tool {

// Exits with status 1 when the sockets cannot be reached. Traces frames with --trace.
std::unique_ptr<Link> open_link(const Arguments& args);
// Resets the device first with --reset; says why on standard error when it fails.
bool synchronise(Link& link, const Arguments& args);
// Sends `message` to the service behind `channel`, announced or not; says why
// on standard error when it does not all go.
bool send_to_service(Link& link, uint8_t channel, std::span<const uint8_t> message, const Arguments& args);
// The same for a stream of messages: the announcement is waited for once,
// by the first of them, not by every one.
class ServiceSender {
public:
    ServiceSender(Link& link, uint8_t channel, const Arguments& args) : link_(link), channel_(channel), args_(args) {}
    bool send(std::span<const uint8_t> message);

private:
    Link& link_;
    uint8_t channel_;
    const Arguments& args_;
    std::once_flag waited_;
};

}  // namespace tessarin::host::tool
