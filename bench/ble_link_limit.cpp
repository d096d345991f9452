// The BLE link's own limit, as the simulated controller models the air: ATT
// notification payload bytes per second for a connection's parameters.
//
// Usage: ble_link_limit INTERVAL PHY DATA_LENGTH MTU BUFFERS
//   INTERVAL in 1.25 ms units, PHY 1 or 2 (LE 1M, LE 2M), DATA_LENGTH the
//   peripheral's PDU octets (27 to 251), MTU the ATT MTU (notifications of
//   MTU - 3 bytes), BUFFERS the controller's notification buffers.
#include <cstdio>
#include <cstdlib>

#include "ble_timing.h"

int main(int argc, char** argv) {
    if(argc != 6) {
        std::fprintf(stderr, "usage: ble_link_limit INTERVAL PHY DATA_LENGTH MTU BUFFERS\n");
        return 2;
    }
    auto number = [&](int i) { return static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)); };
    auto phy = number(2) == 2 ? sim::np::ble::Phy::Le2M : sim::np::ble::Phy::Le1M;
    double limit = sim::np::ble::link_payload_limit(static_cast<uint16_t>(number(1)), phy,
                                                    static_cast<uint16_t>(number(3)),
                                                    static_cast<uint16_t>(number(4)), number(5));
    std::printf("%.0f bytes/s\n", limit);
    return 0;
}
