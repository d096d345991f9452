// The controller's state, its lock and its clearing at a processor restart.
#include <openssl/rand.h>

#include <cstring>

#include "ble_controller.h"
#include "np.h"

namespace sim::np::ble {

namespace {

Controller fresh() {
    Controller c;
    c.local_irk = random_key();
    reset_database(c);
    return c;
}

}  // namespace

std::mutex& host_lock() {
    // Allocated and never freed, so a thread still running at exit finds a live mutex; the same
    // holds for the state below.
    static auto* lock = new std::mutex;
    return *lock;
}

Controller& controller() {
    static auto* state = new Controller(fresh());
    return *state;
}

Key random_key() {
    Key key{};
    RAND_bytes(key.data(), static_cast<int>(key.size()));
    return key;
}

const std::array<uint8_t, 6>& public_address() {
    return identity().ble_address;
}

void fill_address(const DeviceAddress& address, uint8_t* out) {
    std::memcpy(out, address.bytes.data(), address.bytes.size());
}

Connection* connection_with(Controller& c, const uint8_t* address) {
    if(!c.connection || address == nullptr) return nullptr;
    Connection& link = *c.connection;
    // A link that is ending already counts as gone for the firmware's calls.
    if(link.ending) return nullptr;
    bool identity = std::memcmp(address, link.identity.bytes.data(), 6) == 0;
    bool used = std::memcmp(address, link.peer.bytes.data(), 6) == 0;
    // Firmware may name the phone by its identity or by the address it connected with; the address
    // type is not compared.
    return identity || used ? &link : nullptr;
}

void stop_controller() {
    Central* central = nullptr;
    {
        std::lock_guard guard(host_lock());
        Controller& c = controller();
        // Must precede fresh(), which replaces the connection.
        central = drop_connection(c);
        c = fresh();
    }
    // Called after the lock is released, because the central may call back in and would block on
    // it.
    if(central) central->disconnected(kReasonSupervisionTimeout);
}

}  // namespace sim::np::ble
