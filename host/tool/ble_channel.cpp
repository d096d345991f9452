/*
 * Splits what the BLE device sends into two paths. The link calls receive() for each message:
 * responses are queued for response_to(), and a phone's writes go straight to the callback. A lock
 * guards the queue, while a condition variable and an eventfd both announce it, one for blocking
 * waits and one for poll loops. Since response_to() drops responses that do not match, requests
 * have to be made one at a time.
 */
#include "ble_channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "frame.h"
#include "output.h"
#include "session.h"

namespace tessarin::host::tool {

namespace {

constexpr const char* kCommandNames[] = {"?", "Init", "Enable", "Disable", "GetState", "ForgetPairing"};

void complain(const std::string& text) {
    std::lock_guard guard(output_lock());
    std::fprintf(stderr, "tessarin-host: %s\n", text.c_str());
}

}  // namespace

// A System command indexes kCommandNames, so 4 gives "GetState" and 6, past the end, gives "?".
// For a service, any command but Init is named Update.
std::string request_name(const ble::Frame& request) {
    if(request.source == ble::Source::System) {
        return request.command < std::size(kCommandNames) ? kCommandNames[request.command] : "?";
    }
    auto service = ble::parse_service(request.service_index);
    std::string what = request.command == static_cast<uint8_t>(ble::ServiceCommand::Init) ? "Init" : "Update";
    return what + " of " + (service ? ble::service_info(*service).name : "?");
}

BleChannel::BleChannel(Link& link, const Arguments& args, PhoneWrite on_write)
    : link_(link), sender_(link, ble::kChannel, args), on_write_(std::move(on_write)) {
    // Made before the channel is opened, because receive() may write to it as soon as the link has
    // the callback.
    event_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if(event_fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    // Each frame of the device is one link frame: at most 499 bytes.
    link_.open(ble::kChannel, [this](uint8_t, std::vector<uint8_t> message) { receive(message); },
               Link::Delivery::Frames);
}

BleChannel::~BleChannel() {
    link_.close(ble::kChannel);
    close(event_fd_);
}

// What the device sends of its own accord is a phone's write; everything else answers a request of ours.
void BleChannel::receive(std::span<const uint8_t> message) {
    auto frame = ble::decode(message);
    if(!frame) {
        complain("not a BLE frame (" + std::to_string(message.size()) + " bytes): " + to_hex(message));
        return;
    }
    if(frame->type == ble::FrameType::Response) {
        std::lock_guard guard(lock_);
        responses_.push_back(std::move(*frame));
        // Queue and eventfd change together under lock_, which keeps the descriptor readable while
        // responses wait.
        const uint64_t one = 1;
        [[maybe_unused]] auto ignored = write(event_fd_, &one, sizeof one);
        arrived_.notify_all();
        return;
    }
    auto service = ble::parse_service(frame->service_index);
    const bool phone_write = frame->source == ble::Source::Service &&
                             frame->command == static_cast<uint8_t>(ble::ServiceCommand::Update) && service;
    // Null for a message that is not a phone's write as well as for data that does not decode, so
    // both end in the same complaint.
    auto values = phone_write ? ble::decode_values(*service, frame->data) : std::nullopt;
    if(!values) {
        complain("not a phone's write: " + to_hex(message));
    } else if(on_write_) {
        on_write_(*this, *service, *values);
    } else if(!values->empty()) {
        complain(std::string("a phone wrote to ") + ble::service_info(*service).name +
                 ", which only `ble serial` takes");
    }
}

void BleChannel::no_answer(const ble::Frame& request) const {
    const bool announced = link_.peer_ready(ble::kChannel);
    complain("no answer to " + request_name(request) + " from the BLE service" +
             (announced ? "" : " (it has not announced its channel to this host: the device has none, or "
                               "announced it to an earlier host, and --reset makes it announce again)"));
}

bool BleChannel::send(const ble::Frame& frame) {
    return sender_.send(ble::encode(frame));
}

std::optional<ble::Frame> BleChannel::response_to(const ble::Frame& request,
                                                  std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(lock_);
    for(;;) {
        // The queue is looked at before the clock, so a deadline of now takes a response already
        // there without blocking.
        if(!arrived_.wait_until(guard, deadline, [this] { return !responses_.empty(); })) return std::nullopt;
        ble::Frame response = std::move(responses_.front());
        responses_.pop_front();
        // A read clears the whole eventfd count, so it waits until the last response is taken;
        // with two queued, taking one leaves the descriptor readable.
        if(responses_.empty()) {
            uint64_t count = 0;
            [[maybe_unused]] auto ignored = read(event_fd_, &count, sizeof count);
        }
        if(ble::answers(response, request)) return response;
    }
}

std::optional<ble::Frame> BleChannel::exchange(const ble::Frame& request) {
    if(!send(request)) return std::nullopt;
    auto response = response_to(request, std::chrono::steady_clock::now() + kBleAnswerTimeout);
    if(!response) no_answer(request);
    return response;
}

}  // namespace tessarin::host::tool
