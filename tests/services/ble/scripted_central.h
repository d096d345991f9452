// A phone reduced to what these tests need of one, speaking the air's own
// bytes: it connects to what the controller advertises, answers the
// peripheral's link-layer procedures with LL_UNKNOWN_RSP and its MTU exchange
// with `mtu`, confirms each indication, writes attributes, discovers the
// GATT database, and keeps every ATT PDU it receives.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "ble_air.h"

namespace ble_test {

class ScriptedCentral : public sim::np::ble::Central {
public:
    // Answers the current advertisement with a CONNECT_IND; false when nothing connectable is advertised.
    bool connect();
    void write_request(uint16_t handle, const std::vector<uint8_t>& value);
    // Sends an ATT request and waits (virtual time) for the next PDU that is
    // not a notification or indication; empty when none comes.
    std::vector<uint8_t> request(const std::vector<uint8_t>& pdu);
    // Every entry of a Read By Group Type (services) or Read By Type
    // (characteristic declarations) discovery over the whole database:
    // {handle, then the entry's value bytes as the air carries them}.
    std::vector<std::vector<uint8_t>> discover(uint8_t opcode, uint16_t type);

    uint16_t mtu = 247;

    // ATT PDUs from the peripheral, in order (opcode first).
    std::vector<std::vector<uint8_t>> att() const;
    bool connected() const;

    void ll_control(std::span<const uint8_t> pdu) override;
    void l2cap(uint16_t channel, std::span<const uint8_t> sdu) override;
    void disconnected(uint8_t reason) override;

private:
    mutable std::mutex mutex_;
    bool connected_ = false;
    std::vector<std::vector<uint8_t>> att_;
};

}  // namespace ble_test
