/*
 * Plays a Bluetooth LE phone that looks at the device's advertisement, connects, encrypts if it
 * holds a bond, exchanges the MTU and ends the link. State changes under lock_, and what is to be
 * sent or reported is queued in outbox_ meanwhile. flush() then delivers it in order with the lock
 * released, since the air and the event sink may call back in. Items carry their connection's
 * number, so that those of an earlier connection are dropped once the next has begun, events
 * excepted.
 */
#include "phone.h"

#include <algorithm>
#include <cstdio>

#include "phone_text.h"

namespace sim::world {

namespace {

constexpr uint8_t kReasonLocalUser = np::ble::kReasonRemoteUser;  // what the device hears when the phone ends it
constexpr uint16_t kMaxTimeout = 3200;                            // 32 s, in 10 ms
constexpr uint16_t kMinTimeout = 200;

const char* pdu_name(np::ble::AdvertisingPdu pdu) {
    switch(pdu) {
    case np::ble::AdvertisingPdu::AdvInd:
        return "adv-ind";
    case np::ble::AdvertisingPdu::AdvDirectInd:
        return "adv-direct-ind";
    case np::ble::AdvertisingPdu::AdvNonconnInd:
        return "adv-nonconn-ind";
    case np::ble::AdvertisingPdu::AdvScanInd:
        return "adv-scan-ind";
    }
    return "?";
}

// The supervision time-out must outlast two connection intervals, with room to spare.
uint16_t supervision_timeout(uint16_t interval) {
    // Read as 10 ms steps, an interval given in Bluetooth's 1.25 ms units yields eight times its
    // length: 400 is 500 ms and gives 4 s. A short one such as 24 gets the minimum, 2 s.
    return static_cast<uint16_t>(std::clamp<unsigned>(interval, kMinTimeout, kMaxTimeout));
}

}  // namespace

Phone::Phone(PhoneSettings settings, PhoneAir& air, EventSink events)
    : settings_(std::move(settings)), air_(air), events_(std::move(events)) {
    phone::random_bytes(own_irk_);
}

bool Phone::visible(const np::ble::Advertisement& advertisement) const {
    if(!advertisement.target) return true;
    return *advertisement.target == settings_.address || phone::resolves(own_irk_, *advertisement.target);
}

bool Phone::bonded_to(const np::ble::DeviceAddress& advertiser) const {
    if(!bond_) return false;
    if(advertiser == bond_->seen || (bond_->identity && advertiser == *bond_->identity)) return true;
    return bond_->irk && phone::resolves(*bond_->irk, advertiser);
}

std::string Phone::scan() {
    std::optional<np::ble::Advertisement> heard = air_.advertisement();
    Lock lock(lock_);
    if(!heard || !visible(*heard)) return "ok none";
    std::string answer = std::string("ok ") + pdu_name(heard->pdu) + " " + phone::address_text(heard->advertiser);
    if(heard->target) answer += " target " + phone::address_text(*heard->target);
    if(bond_ && bond_->irk && phone::resolves(*bond_->irk, heard->advertiser)) answer += " resolved";
    return answer + " ad " + phone::value_text(heard->data) + phone::ad_structures(heard->data);
}

std::string Phone::connect(uint16_t interval) {
    // Taken once at the start, so that encryption and the MTU exchange share one allowance of
    // patience.
    const auto deadline = Clock::now() + settings_.patience;
    std::optional<np::ble::Advertisement> heard = air_.advertisement();
    Lock lock(lock_);
    if(connected_) return "error connected already";
    if(!heard || !visible(*heard)) return "error not-advertising";
    if(heard->pdu != np::ble::AdvertisingPdu::AdvInd && heard->pdu != np::ble::AdvertisingPdu::AdvDirectInd) {
        return "error not-connectable";
    }
    // Ready before the controller can call in.
    connection_++;
    const uint64_t mine = connection_;
    connected_ = true;
    end_reason_.reset();
    link_ = Link{};
    // A phone that has handed its IRK to a device connects from private
    // addresses only, as the device's privacy expects of it.
    link_.own = bond_ ? phone::private_address(own_irk_) : settings_.address;
    link_.peer = heard->advertiser;
    link_.interval = interval;
    notifications_ = indications_ = value_bytes_ = 0;
    // disconnected() takes the lock too, so holding it across the call could block a controller
    // that reports back at once.
    lock.unlock();
    np::ble::ConnectRequest request{link_.own, heard->advertiser, interval, 0, supervision_timeout(interval)};
    bool accepted = air_.connect(*this, request);
    lock.lock();
    if(!accepted) {
        // While the lock was free another connection may have begun; its state must stay.
        if(connection_ == mine) connected_ = false;
        return "error refused";
    }
    event("connected");
    std::vector<uint8_t> features{0x08};
    // Lowest byte first: features 0x0123 go out as 23 01 and six zero bytes.
    for(unsigned byte = 0; byte < 8; byte++) features.push_back(static_cast<uint8_t>(settings_.features >> 8 * byte));
    send_control(features);
    // Kept, because once the lock is released a lost link clears link_.peer and forget() clears
    // bond_, and the test could come out differently.
    const bool bonded = bonded_to(link_.peer);
    if(bonded) start_encryption(bond_->ltk, bond_->ediv, bond_->rand);
    lock.unlock();
    flush();
    lock.lock();
    if(bonded) {
        if(std::string failed = await_encryption(lock, deadline); !failed.empty()) return "error " + failed;
    }
    lock.unlock();
    return exchange_mtu(deadline);
}

std::string Phone::disconnect() {
    {
        Lock lock(lock_);
        if(!connected_) return "error not-connected";
        // Queued before lost() adds its event. lost() leaves connection_ as it is, so flush()
        // still lets this through.
        send_terminate(kReasonLocalUser);
        lost(np::ble::kReasonLocalHost);
    }
    flush();
    return "ok";
}

std::string Phone::forget() {
    Lock lock(lock_);
    bond_.reset();
    return "ok";
}

std::string Phone::info() {
    Lock lock(lock_);
    return std::string("ok ") + (connected_ ? "connected" : "idle") + (link_.encrypted ? " encrypted" : " plain") +
           " mtu " + std::to_string(link_.att_mtu) + " interval " + std::to_string(link_.interval) + " phy " +
           (link_.phy_2m ? "2M" : "1M") + " data-length " + std::to_string(link_.data_length) +
           (bond_ ? " bonded" : " unbonded");
}

// Holding no more lets a held confirmation go.
std::string Phone::hold(bool on) {
    {
        Lock lock(lock_);
        hold_ = on;
        if(on || !link_.held) return "ok";
    }
    return confirm();
}

std::string Phone::confirm() {
    {
        Lock lock(lock_);
        if(!link_.held) return "error no indication waits for its confirmation";
        link_.held = false;
        send_l2cap(np::ble::kAttChannel, {phone::att::kConfirmation});
    }
    flush();
    return "ok";
}

std::string Phone::received() {
    Lock lock(lock_);
    // Counted since the last connect() that got as far as zeroing them; the end of a connection
    // leaves them readable.
    return "ok notifications " + std::to_string(notifications_) + " indications " + std::to_string(indications_) +
           " bytes " + std::to_string(value_bytes_);
}

std::string Phone::summary() {
    Lock lock(lock_);
    const char* state = !connected_ ? "idle" : link_.encrypted ? "encrypted" : "connected";
    return phone::address_text(settings_.address) + " " + state + (bond_ ? " bonded" : " unbonded");
}

void Phone::disconnected(uint8_t reason) {
    {
        Lock lock(lock_);
        // Does nothing if disconnect() came first, so the end is reported once.
        lost(reason);
    }
    flush();
}

void Phone::lost(uint8_t reason) {
    if(!connected_) return;
    connected_ = false;
    end_reason_ = reason;
    // Has to be read before link_ is replaced; the reason then goes into the fresh one, where it
    // outlives the reset.
    bool was_encrypting = link_.encrypting.has_value();
    link_ = Link{};
    if(was_encrypting) link_.encryption_failure = reason;
    event("disconnected " + phone::byte_hex(reason));
    changed_.notify_all();
}

std::string Phone::connection_failure() const {
    return end_reason_ ? "disconnected " + phone::byte_hex(*end_reason_) : "not-connected";
}

void Phone::event(const std::string& what) {
    outbox_.push_back(Outgoing{Outgoing::Kind::Event, connection_, 0, {}, what});
}

void Phone::send_control(std::vector<uint8_t> pdu) {
    outbox_.push_back(Outgoing{Outgoing::Kind::Control, connection_, 0, std::move(pdu), {}});
}

// Data waits while encryption starts, as the link layer pauses it.
void Phone::send_l2cap(uint16_t channel, std::vector<uint8_t> sdu) {
    // The paused data belongs to link_, so a lost link discards it with the rest. Control PDUs do
    // not wait there, since the encryption handshake is made of them.
    Outgoing item{Outgoing::Kind::L2cap, connection_, channel, std::move(sdu), {}};
    (link_.encrypting ? link_.paused : outbox_).push_back(std::move(item));
}

void Phone::send_terminate(uint8_t reason) {
    outbox_.push_back(Outgoing{Outgoing::Kind::Terminate, connection_, 0, {reason}, {}});
}

void Phone::flush() {
    Lock lock(lock_);
    // One caller delivers at a time, which keeps the order. A call from another thread or from
    // within deliver() returns at once and the running loop takes its items, so a return does not
    // mean they have gone.
    if(flushing_) return;
    flushing_ = true;
    while(!outbox_.empty()) {
        Outgoing item = std::move(outbox_.front());
        outbox_.pop_front();
        // What a connection left behind never reaches the next one.
        if(item.kind != Outgoing::Kind::Event && item.connection != connection_) continue;
        lock.unlock();
        deliver(item);
        lock.lock();
    }
    // Cleared under the same hold of the lock that found the queue empty, so that no item can slip
    // in between and be left lying.
    flushing_ = false;
}

void Phone::deliver(const Outgoing& item) {
    switch(item.kind) {
    case Outgoing::Kind::Control:
        air_.send_ll_control(*this, item.bytes);
        break;
    case Outgoing::Kind::L2cap:
        air_.send_l2cap(*this, item.channel, item.bytes);
        break;
    case Outgoing::Kind::Terminate:
        air_.terminate(*this, item.bytes[0]);
        break;
    case Outgoing::Kind::Event:
        if(events_) events_("phone " + settings_.name + " " + item.event);
        break;
    }
}

// True also when the connection ended or a new one took its place, so callers must check which it
// was; false means the deadline passed first. `done` runs with the lock held.
bool Phone::wait(Lock& lock, Clock::time_point deadline, const std::function<bool()>& done) {
    const uint64_t mine = connection_;
    return changed_.wait_until(lock, deadline, [&] { return !connected_ || connection_ != mine || done(); });
}

}  // namespace sim::world
