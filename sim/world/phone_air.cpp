// The phones' air in tessarin-sim: the network processor's controller.
#include "ble_air.h"
#include "phone.h"

namespace sim::world {

namespace {

// Forwards every PhoneAir call unchanged to the np::ble function of the same name. It keeps no
// state, so one object can serve all phones.
class ControllerAir final : public PhoneAir {
public:
    std::optional<np::ble::Advertisement> advertisement() override { return np::ble::advertisement(); }
    bool connect(np::ble::Central& central, const np::ble::ConnectRequest& request) override {
        return np::ble::connect(central, request);
    }
    void send_ll_control(np::ble::Central& central, std::span<const uint8_t> pdu) override {
        np::ble::send_ll_control(central, pdu);
    }
    void send_l2cap(np::ble::Central& central, uint16_t channel, std::span<const uint8_t> sdu) override {
        np::ble::send_l2cap(central, channel, sdu);
    }
    void terminate(np::ble::Central& central, uint8_t reason) override { np::ble::terminate(central, reason); }
    uint16_t next_event_counter(np::ble::Central& central) override { return np::ble::next_event_counter(central); }
};

}  // namespace

PhoneAir& controller_air() {
    // Built on the first call and kept until the program ends, so the reference stays valid for
    // the phones that hold it. C++ guarantees a single construction even when threads race here.
    static ControllerAir air;
    return air;
}

}  // namespace sim::world
