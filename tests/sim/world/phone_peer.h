// A peripheral on the phones' side of the air, for tests of the phone alone:
// it advertises what a test sets, takes one connection, serves a small
// attribute table, answers LE legacy pairing as the responder (Just Works)
// and starts encryption with the short-term key or the long-term key it
// handed out. It answers at once, inside the phone's call, and can be told
// to misbehave in the ways a test needs.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "phone.h"

namespace phone_test {

using sim::np::ble::DeviceAddress;
using sim::world::phone::Block;

struct Attribute {
    uint16_t handle;
    std::vector<uint8_t> type;  // 2 or 16 bytes, least significant first
    std::vector<uint8_t> value;
};

class Peer : public sim::world::PhoneAir {
public:
    Peer();

    // PhoneAir.
    std::optional<sim::np::ble::Advertisement> advertisement() override;
    bool connect(sim::np::ble::Central& central, const sim::np::ble::ConnectRequest& request) override;
    void send_ll_control(sim::np::ble::Central& central, std::span<const uint8_t> pdu) override;
    void send_l2cap(sim::np::ble::Central& central, uint16_t channel, std::span<const uint8_t> sdu) override;
    void terminate(sim::np::ble::Central& central, uint8_t reason) override;
    uint16_t next_event_counter(sim::np::ble::Central& central) override;

    // What the peripheral sends the connected phone, as its controller would.
    void control(std::vector<uint8_t> pdu);
    void att(std::vector<uint8_t> pdu);
    void end_link(uint8_t reason);

    // Advertises undirected under `address`, or directed to `target`.
    void advertise(const DeviceAddress& address, std::optional<DeviceAddress> target = std::nullopt);

    std::optional<sim::np::ble::Advertisement> advertising;
    sim::np::ble::Central* central = nullptr;
    sim::np::ble::ConnectRequest request;
    std::vector<std::vector<uint8_t>> control_from_phone;
    std::vector<std::vector<uint8_t>> att_from_phone;
    std::vector<std::vector<uint8_t>> smp_from_phone;
    std::optional<uint8_t> terminated;
    std::vector<Attribute> attributes;
    uint16_t mtu = 247;
    uint16_t next_event = 40;  // the connection event the link is at
    uint8_t io = 0x03;         // its IO capability; it always asks for protection against a man in the middle
    // The keys it hands out at pairing.
    Block ltk{};
    uint16_t ediv = 0x2474;
    std::array<uint8_t, 8> rand{};
    Block irk{};
    DeviceAddress identity;
    // Whether it still knows the phone's long-term key.
    bool bonded = false;
    // What a test breaks.
    bool refuse = false;
    bool silent = false;  // answers no ATT request
    bool wrong_confirm = false;
    bool wrong_check = false;
    std::optional<uint8_t> fail_pairing;
    // What the phone handed over.
    std::optional<Block> phone_irk;
    std::optional<DeviceAddress> phone_identity;

private:
    void serve(std::span<const uint8_t> pdu);
    void read_by_group(uint16_t start, uint16_t end);
    void read_by_type(uint16_t start, uint16_t end, std::span<const uint8_t> type);
    void find_information(uint16_t start, uint16_t end);
    void read(uint16_t handle, uint16_t offset);
    void error(uint8_t request, uint16_t handle, uint8_t code);
    Attribute* find(uint16_t handle);
    void smp(std::span<const uint8_t> pdu);
    void encryption(std::span<const uint8_t> pdu);
    void distribute_keys();

    uint16_t att_mtu_ = 23;
    std::array<uint8_t, 7> preq_{}, pres_{};
    Block mconfirm_{}, srand_{}, stk_{};
    bool pairing_ = false;
    Block sk_{};
};

// Every event line the phones sent, in order.
class Events {
public:
    sim::world::EventSink sink();
    std::vector<std::string> lines();

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace phone_test
