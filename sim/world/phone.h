// A phone in the radio world: a Bluetooth LE central that scans for the
// device, connects, answers the link layer's procedures as the central, and
// speaks ATT as a client and SMP as the pairing initiator, keeping its bond
// so that it reconnects encrypted. Its verbs (phones.h) run on control-socket
// threads and wait for what the air answers; the controller calls the phone
// from the processor's thread. The phone never calls the air with its lock
// held: what it has to send waits in its outbox, which one thread at a time
// empties in order.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ble_air.h"
#include "phone_crypto.h"
#include "phone_gatt.h"
#include "verb_table.h"

namespace sim::world {

// The air as a phone reaches it: the network processor's controller in
// tessarin-sim, a scripted peripheral in tests.
class PhoneAir {
public:
    virtual ~PhoneAir() = default;
    virtual std::optional<np::ble::Advertisement> advertisement() = 0;
    virtual bool connect(np::ble::Central& central, const np::ble::ConnectRequest& request) = 0;
    virtual void send_ll_control(np::ble::Central& central, std::span<const uint8_t> pdu) = 0;
    virtual void send_l2cap(np::ble::Central& central, uint16_t channel, std::span<const uint8_t> sdu) = 0;
    virtual void terminate(np::ble::Central& central, uint8_t reason) = 0;
    // The counter of the connection's next event, for the instants of updates.
    virtual uint16_t next_event_counter(np::ble::Central& central) = 0;
};

// The network processor's controller (sim/np/ble_air.h).
PhoneAir& controller_air();

// IO capabilities, as a Pairing Request carries them.
enum class IoCapability : uint8_t {
    DisplayOnly = 0,
    DisplayYesNo = 1,
    KeyboardOnly = 2,
    None = 3,
    KeyboardDisplay = 4
};

struct PhoneSettings {
    std::string name;
    np::ble::DeviceAddress address;  // its identity address, and InitA of its connections
    uint16_t mtu = 247;
    uint64_t features = 0x120;  // data length extension (bit 5), LE 2M PHY (bit 8)
    IoCapability io = IoCapability::None;
    // How long a verb waits for the air.
    std::chrono::milliseconds patience{5000};
};

class Phone final : public np::ble::Central {
public:
    static constexpr uint16_t kMinMtu = 23;
    static constexpr uint16_t kMaxMtu = 517;

    Phone(PhoneSettings settings, PhoneAir& air, EventSink events);
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    const PhoneSettings& settings() const { return settings_; }

    // The verbs' answers: "ok ..." or "error WHY".
    std::string scan();
    std::string connect(uint16_t interval);
    std::string disconnect();
    std::string pair();
    std::string forget();
    std::string info();
    std::string discover();
    std::string read(uint16_t handle);
    std::string write(uint16_t handle, std::span<const uint8_t> value, bool with_response);
    std::string hold(bool on);
    std::string confirm();
    std::string received();
    // "ADDRESS idle|connected|encrypted bonded|unbonded".
    std::string summary();

    // The controller's calls (processor thread).
    void ll_control(std::span<const uint8_t> pdu) override;
    void l2cap(uint16_t channel, std::span<const uint8_t> sdu) override;
    void disconnected(uint8_t reason) override;

private:
    using Clock = std::chrono::steady_clock;
    using Lock = std::unique_lock<std::mutex>;

    // What the device handed over at pairing.
    struct Bond {
        phone::Block ltk{};
        uint16_t ediv = 0;
        std::array<uint8_t, 8> rand{};
        std::optional<phone::Block> irk;
        std::optional<np::ble::DeviceAddress> identity;
        np::ble::DeviceAddress seen;  // the address it advertised under then
    };
    // The link layer's encryption start, as the central runs it.
    struct Encryption {
        enum class Stage { AwaitResponse, AwaitStart, AwaitCheck } stage = Stage::AwaitResponse;
        phone::Block ltk{};
        std::array<uint8_t, 8> skd_central{};
        phone::Block sk{};
    };
    // LE legacy pairing as the initiator runs it, step by step.
    struct Pairing {
        enum class Stage {
            AwaitResponse,
            AwaitConfirm,
            AwaitRandom,
            AwaitEncryption,
            AwaitKeys
        } stage = Stage::AwaitResponse;
        struct Key {
            uint8_t code;
            size_t size;
        };
        phone::Bytes7 preq{}, pres{};
        phone::Block mrand{}, sconfirm{};
        uint8_t key_size = 0;
        bool bonding = false;
        std::deque<Key> keys;  // what the device is still to hand over, in order
        Bond bond;
        std::optional<std::string> outcome;  // the verb's answer, once it is over
    };
    struct Outgoing {
        enum class Kind { Control, L2cap, Terminate, Event } kind = Kind::Event;
        uint64_t connection = 0;
        uint16_t channel = 0;
        std::vector<uint8_t> bytes;
        std::string event;
    };
    // One connection's state; a fresh one when the link ends.
    struct Link {
        np::ble::DeviceAddress own;   // InitA
        np::ble::DeviceAddress peer;  // AdvA
        uint16_t interval = 0;
        uint16_t att_mtu = kMinMtu;
        bool mtu_exchanged = false;
        uint16_t data_length = 27;
        bool phy_2m = false;
        uint16_t next_event = 0;  // the counter of the connection's next event, as the air last told it
        std::optional<Encryption> encrypting;
        std::optional<uint8_t> encryption_failure;
        bool encrypted = false;
        std::deque<Outgoing> paused;  // L2CAP SDUs held while encryption starts
        bool att_busy = false;        // ATT: one request at a time
        std::optional<std::vector<uint8_t>> att_response;
        bool held = false;  // an indication's confirmation waits for `confirm`
        std::optional<Pairing> pairing;
    };

    // phone.cpp: the connection, the outbox, waiting.
    bool visible(const np::ble::Advertisement& advertisement) const;
    bool bonded_to(const np::ble::DeviceAddress& advertiser) const;
    std::string connection_failure() const;
    // With lock_ held: the link has ended.
    void lost(uint8_t reason);
    void event(const std::string& what);
    void send_control(std::vector<uint8_t> pdu);
    void send_l2cap(uint16_t channel, std::vector<uint8_t> sdu);
    void send_terminate(uint8_t reason);
    // Empties the outbox in order; returns at once when another thread is at it.
    void flush();
    void deliver(const Outgoing& item);
    // Waits until `done`, the end of the connection that runs now, or `deadline`: false when time ran out.
    bool wait(Lock& lock, Clock::time_point deadline, const std::function<bool()>& done);

    // phone_link.cpp: the link layer's control procedures as the central.
    void control(uint8_t opcode, std::span<const uint8_t> ctr);
    void connection_param_request(std::span<const uint8_t> ctr);
    void length_request(std::span<const uint8_t> ctr);
    void phy_request(std::span<const uint8_t> ctr);
    void features(uint8_t opcode, std::span<const uint8_t> ctr);
    // The connection event an update takes effect at.
    uint16_t instant() const;
    void start_encryption(const phone::Block& ltk, uint16_t ediv, std::span<const uint8_t, 8> rand);
    void encryption_pdu(uint8_t opcode, std::span<const uint8_t> ctr);
    void end_encryption(std::optional<uint8_t> failure);
    bool has_feature(unsigned bit) const { return (settings_.features >> bit & 1) != 0; }
    // "" once encryption has started, or why not ("timeout", "encryption 0xNN").
    std::string await_encryption(Lock& lock, Clock::time_point deadline);

    // phone_att.cpp: the ATT bearer, and the few requests the phone's server gets.
    phone::AttResult transact(std::vector<uint8_t> request, Clock::time_point deadline);
    std::string exchange_mtu(Clock::time_point deadline);
    void att(std::span<const uint8_t> pdu);
    void server_request(std::span<const uint8_t> pdu);
    void handle_value(std::span<const uint8_t> pdu, bool indication);
    uint16_t att_mtu();
    // With lock_ held: an MTU exchange either way settled on `offered` and the phone's own.
    void take_mtu(uint16_t offered);

    // phone_smp.cpp: pairing as the initiator.
    void smp_received(std::span<const uint8_t> pdu);
    void pairing_response(std::span<const uint8_t> pdu);
    void pairing_random(const phone::Block& srand);
    void pairing_encrypted(std::optional<uint8_t> failure);
    void key_received(std::span<const uint8_t> pdu);
    void keys_received();
    void smp_failed(uint8_t reason);
    void finish_pairing(const std::string& outcome);

    const PhoneSettings settings_;
    PhoneAir& air_;
    EventSink events_;
    phone::Block own_irk_{};

    std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    std::deque<Outgoing> outbox_;
    bool flushing_ = false;
    std::optional<Bond> bond_;
    bool connected_ = false;
    uint64_t connection_ = 0;  // counts connections, so that a waiter sees its own end
    std::optional<uint8_t> end_reason_;
    Link link_;
    bool hold_ = false;
    // Counted since the last connection began.
    uint64_t notifications_ = 0;
    uint64_t indications_ = 0;
    uint64_t value_bytes_ = 0;
};

}  // namespace sim::world
