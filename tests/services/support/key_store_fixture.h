// The key store's services on the simulated chip (the TLS crypto server, the
// crypto backup server), beside the panel's, with the network processor
// running, its common flash erased and a stand-in "wifi" record (the Wi-Fi
// service owns the processor and publishes it).
#pragma once

#include <cstring>
#include <functional>

#include "panel_fixture.h"

namespace key_store_test {

using panel_test::Bytes;

class KeyStoreServices : public panel_test::PanelTest {
protected:
    // A fresh chip with the services up and the host's ends of both channels open, then `body`.
    void run_services(const std::function<void()>& body);
    // Waits until the host has `count` payloads on `channel`.
    bool wait_for_payloads(IntercomChannelId channel, size_t count, uint32_t timeout_ms);
};

template <typename T>
Bytes bytes_of(const T& value) {
    Bytes bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

}  // namespace key_store_test
