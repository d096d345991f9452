// Bluetooth LE end to end, in real time: the host drives the device's BLE
// channel with frames built here byte by byte, and phones in the radio world
// (control-socket verbs) find the device, connect, pair, bond, come back
// encrypted after a reset, are forgotten, and use the four GATT services.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_link.h"

namespace tessarin::host::e2e_link {
namespace {

// Plays both sides of the device: BleHost exchanges frames with it over the link, while phone()
// and event() drive and observe simulated phones through the control socket. Incoming frames are
// queued until system() or service() picks out its response; a phone's writes are kept apart and
// answered at once. Tests begin with start_ble(), because the services are registered before
// Enable starts advertising. Log waits between steps keep a test from running ahead of the device.
constexpr uint8_t kBleChannel = 5;
// kSystem and kService are values of a frame's source byte, kRequest and kResponse of its type
// byte.
constexpr uint8_t kSystem = 1;
constexpr uint8_t kService = 2;
constexpr uint8_t kRequest = 1;
constexpr uint8_t kResponse = 2;
enum Command : uint8_t { Init = 1, Enable = 2, Disable = 3, GetState = 4, ForgetPairing = 5 };
// Shares the command byte with Command: 1 is Init in one and ServiceInit in the other, so a
// frame's source has to be compared too.
enum ServiceCommand : uint8_t { ServiceInit = 1, ServiceUpdate = 3 };
enum Service : uint16_t { DeviceInfo = 0, Battery = 1, NordicUart = 2, Hm10Uart = 3 };

// Holds no size field: encode() derives it from data, and decode() checks it against the message
// length.
struct BleFrame {
    uint8_t source = 0;
    uint8_t type = 0;
    uint8_t command = 0;
    uint16_t service = 0;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> encode(const BleFrame& frame) {
    // The header is 12 bytes; bytes 3, 6 and 7 are not set below and stay zero.
    std::vector<uint8_t> bytes(12, 0);
    bytes[0] = frame.source;
    bytes[1] = frame.type;
    bytes[2] = frame.command;
    // Low byte first: service 3 becomes 03 00.
    bytes[4] = static_cast<uint8_t>(frame.service & 0xFF);
    bytes[5] = static_cast<uint8_t>(frame.service >> 8);
    uint32_t size = static_cast<uint32_t>(frame.data.size());
    // The size covers the data without the header, low byte first: 240 bytes of data give f0 00 00
    // 00.
    for(int i = 0; i < 4; i++) bytes[8 + i] = static_cast<uint8_t>(size >> (8 * i));
    bytes.insert(bytes.end(), frame.data.begin(), frame.data.end());
    return bytes;
}

std::optional<BleFrame> decode(const std::vector<uint8_t>& bytes) {
    // Checked before the header bytes are indexed.
    if(bytes.size() < 12) return std::nullopt;
    // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
    uint32_t size = bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<uint32_t>(bytes[11]) << 24;
    // The length must match exactly, so both a cut-off message and one with trailing bytes are
    // refused.
    if(bytes.size() != 12 + size) return std::nullopt;
    return BleFrame{bytes[0], bytes[1], bytes[2], static_cast<uint16_t>(bytes[4] | bytes[5] << 8),
                    std::vector<uint8_t>(bytes.begin() + 12, bytes.end())};
}

// Service data: a count, then {index, size, value} per characteristic.
std::vector<uint8_t> service_data(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& records) {
    // Records {0, {80}} and {1, {1, 2, 3}} become 02 00 01 50 01 03 01 02 03. The count and each
    // size take one byte, so neither may exceed 255.
    std::vector<uint8_t> data{static_cast<uint8_t>(records.size())};
    for(const auto& [index, value] : records) {
        data.push_back(index);
        data.push_back(static_cast<uint8_t>(value.size()));
        data.insert(data.end(), value.begin(), value.end());
    }
    return data;
}

// No terminating zero is added: "rev B" gives five bytes.
std::vector<uint8_t> text_bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string hex(std::span<const uint8_t> bytes) {
    std::string text;
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for(uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::string lower(std::string text) {
    // Taking the character as unsigned char matters: tolower() is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::vector<uint8_t> from_hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    // Takes digits in pairs, so an odd last digit is dropped: "2a4" gives the single byte 2a.
    for(size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The words of a control answer or event.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> all;
    for(std::string word; in >> word;) all.push_back(word);
    return all;
}

// The word after `key` in `line`, or "".
std::string after(const std::string& line, const std::string& key) {
    auto all = words(line);
    // Stops one word early, so a key that is the last word counts as having no value. Writing i +
    // 1 also keeps an empty line from wrapping the bound.
    for(size_t i = 0; i + 1 < all.size(); i++) {
        if(all[i] == key) return all[i + 1];
    }
    return "";
}

// The host's end of the BLE channel: system commands wait for their
// responses; the phone's writes (the device's Update Requests) are answered
// at once and kept.
class BleHost {
public:
    explicit BleHost(Link& link) : link_(link) {
        // decode() needs exactly one whole frame per message, hence delivery by frames.
        link_.open(kBleChannel, [this](uint8_t, std::vector<uint8_t> message) { on_message(std::move(message)); },
                   Link::Delivery::Frames);
    }

    bool send(const BleFrame& frame) {
        auto bytes = encode(frame);
        // True only when the link took the entire frame.
        return link_.send(kBleChannel, bytes, kSendTimeout) == bytes.size();
    }

    // A system request and its response.
    std::optional<BleFrame> system(Command command, std::vector<uint8_t> data = {}) {
        if(!send({kSystem, kRequest, command, 0, std::move(data)})) return std::nullopt;
        // A response that arrives before this wait begins is not lost, because on_message() has
        // queued it. Frames that do not match stay queued and show up in others().
        return next([&](const BleFrame& f) { return f.source == kSystem && f.type == kResponse && f.command == command; });
    }

    // A service request (Init or Update) and its response.
    bool service(Service index, ServiceCommand command, const std::vector<uint8_t>& data) {
        if(!send({kService, kRequest, command, index, data})) return false;
        // The service number is compared as well, so one service's response cannot pass for
        // another's. The response's data is not examined.
        return next([&](const BleFrame& f) {
                   return f.source == kService && f.type == kResponse && f.command == command && f.service == index;
               }).has_value();
    }

    // What the phone wrote to the Rx characteristics so far, in order.
    std::vector<uint8_t> written(Service index) {
        std::lock_guard lock(mutex_);
        // A service without writes gets an empty entry here and yields an empty vector.
        return written_[index];
    }
    size_t update_requests() {
        std::lock_guard lock(mutex_);
        return update_requests_;
    }

    // Everything the device sent that was neither expected nor a phone's write.
    std::vector<BleFrame> others() {
        std::lock_guard lock(mutex_);
        return {frames_.begin(), frames_.end()};
    }

private:
    template <typename Match>
    std::optional<BleFrame> next(Match match) {
        std::unique_lock lock(mutex_);
        std::optional<BleFrame> found;
        // The predicate both finds and removes the frame, under the lock. It is tested before any
        // waiting, so a queued frame is taken at once, and it is not called again after returning
        // true, so one call takes one frame. On timeout the result stays empty.
        cv_.wait_for(lock, kSendTimeout * 2, [&] {
            auto at = std::find_if(frames_.begin(), frames_.end(), match);
            if(at == frames_.end()) return false;
            // Copied before erase() invalidates the iterator.
            found = *at;
            frames_.erase(at);
            return true;
        });
        return found;
    }

    void on_message(std::vector<uint8_t> message) {
        auto frame = decode(message);
        // An undecodable message is dropped and does not appear in others().
        if(!frame) return;
        // Update Requests are taken out before the queue, so neither next() nor others() sees
        // them.
        if(frame->source == kService && frame->type == kRequest && frame->command == ServiceUpdate) {
            take_phone_write(*frame);
            return;
        }
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(*frame));
        cv_.notify_all();
    }

    // Answered from the link's delivery thread: the phone's write request completes once the host has it.
    void take_phone_write(const BleFrame& frame) {
        const auto& data = frame.data;
        uint8_t last_index = 0;
        {
            // The lock is confined to this block and is released before the reply thread starts.
            std::lock_guard lock(mutex_);
            update_requests_++;
            // Starts behind the count byte.
            size_t at = 1;
            // Stops at the announced count or when no index and size bytes are left. With data 02
            // 00 01 41 the first record moves at from 1 to 4; the second would need six bytes, so
            // the loop ends.
            for(uint8_t i = 0; !data.empty() && i < data[0] && at + 2 <= data.size(); i++) {
                uint8_t size = data[at + 1];
                auto& kept = written_[frame.service];
                // Appends the value alone, without its index, and ends it at the end of the data
                // if the size byte claims more.
                kept.insert(kept.end(), data.begin() + static_cast<long>(at) + 2,
                            data.begin() + static_cast<long>(std::min(data.size(), at + 2 + size)));
                last_index = data[at];
                at += 2 + size;
            }
        }
        // A request without records is counted but gets no response.
        if(data.empty() || data[0] == 0) return;
        // The delivery thread returns without waiting for send(). The service number and index are
        // copied because frame belongs to the caller.
        std::thread([this, service = frame.service, last_index] {
            // The response data is a count of one and the index of the last record read.
            send({kService, kResponse, ServiceUpdate, service, {1, last_index}});
        }).detach();
    }

    Link& link_;
    // Guards frames_, written_ and update_requests_, which the link's delivery thread and the test
    // threads share.
    std::mutex mutex_;
    std::condition_variable cv_;
    // Kept in arrival order until next() takes them.
    std::deque<BleFrame> frames_;
    // Keyed by service number; values for different characteristics of a service run together.
    std::map<uint16_t, std::vector<uint8_t>> written_;
    size_t update_requests_ = 0;
};

// Adds the control connection and the BLE host to a device whose link is already synced. SetUp()
// returns once the channel is ready and the start-up hooks have been announced in the log.
class BleEndToEnd : public SyncedDevice {
protected:
    void SetUp() override {
        SyncedDevice::SetUp();
        // A failed ASSERT in the base SetUp() returns from that function alone, so the failure has
        // to be checked before its members are used.
        if(HasFatalFailure()) return;
        control = std::make_unique<e2e::Control>(sim.control_path());
        // Opens the host's end of the channel before the wait for the device's end.
        host = std::make_unique<BleHost>(*link);
        ASSERT_TRUE(link->wait_peer_ready(kBleChannel, kSyncTimeout)) << sim.log();
        ASSERT_TRUE(sim.wait_for_log("startup hooks", 1, kLogTimeout)) << sim.log();
    }

    // Init, the four services with their values, then Enable: the device advertises.
    void start_ble() {
        // The ASSERTs here return from start_ble() only, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        auto init = host->system(Init);
        ASSERT_TRUE(init) << sim.log();
        ASSERT_TRUE(host->service(DeviceInfo, ServiceInit,
                                  service_data({{0, text_bytes("TS-000123")}, {1, text_bytes("rev B")},
                                                {2, text_bytes("1.4.2")}})))
            << sim.log();
        // The level 80 is 0x50, which a phone later reads as "50".
        ASSERT_TRUE(host->service(Battery, ServiceInit, service_data({{0, {80}}, {1, {1, 2, 3}}}))) << sim.log();
        ASSERT_TRUE(host->service(NordicUart, ServiceInit, service_data({{0, {0}}, {1, {0}}}))) << sim.log();
        ASSERT_TRUE(host->service(Hm10Uart, ServiceInit, service_data({{0, {0}}, {1, {0}}}))) << sim.log();
        auto state = host->system(GetState);
        ASSERT_TRUE(state);
        ASSERT_EQ(state->data, std::vector<uint8_t>{2}) << "Ready once the four services are registered";
        ASSERT_TRUE(host->system(Enable));
        // Scans and connections need a device that is advertising, so the log line is awaited in
        // addition to Enable's response.
        ASSERT_TRUE(sim.wait_for_log("Start advertising...", 1, kLogTimeout)) << sim.log();
    }

    std::string phone(const std::string& words) { return control->command("phone " + words); }

    // The next event naming `what`, skipping others.
    std::string event(const std::string& what, std::chrono::milliseconds timeout = 5s) {
        // One deadline covers the whole search: each wait gets the time that is left, so skipped
        // events do not prolong it. Skipped events are consumed, and a later call cannot find
        // them.
        auto until = std::chrono::steady_clock::now() + timeout;
        while(std::chrono::steady_clock::now() < until) {
            std::string line = control->next_event(std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now()));
            if(line.find(what) != std::string::npos) return line;
        }
        return "";
    }

    // The value handle of the characteristic `uuid` in `phone discover`'s answer.
    static uint16_t value_handle(const std::string& discovered, const std::string& uuid) {
        std::istringstream parts(discovered);
        for(std::string part; std::getline(parts, part, ';');) {
            auto w = words(part);
            // The word count is checked before words 2 and 4, the value handle and the UUID, are
            // used.
            if(w.size() >= 5 && w[0] == "characteristic" && lower(w[4]) == lower(uuid)) {
                // Base 0 accepts decimal as well as 0x-prefixed handles.
                return static_cast<uint16_t>(std::stoul(w[2], nullptr, 0));
            }
        }
        // Zero stands for "not found"; callers check for it.
        return 0;
    }

    // Commands and events share this connection. Where a test runs a second thread, just one of
    // the two threads uses it at a time.
    std::unique_ptr<e2e::Control> control;
    std::unique_ptr<BleHost> host;
};

// The advertising payload, byte for byte, as a phone hears it, up to the company identifier's two bytes.
constexpr const char* kPayloadHead = "02010603198008" "0a0954657373617269" "6e00" "03ff";
// Compared with the payload's last eight hex digits, which are four bytes.
constexpr const char* kPayloadTail = "03028a30";

TEST_F(BleEndToEnd, APhoneFindsConnectsPairsIsForgottenAndPairsAgain) {
    ASSERT_NO_FATAL_FAILURE(start_ble());
    std::string alice = phone("add alice");
    // rfind() with position 0 tests for a prefix; the answer carries more text after "ok ".
    ASSERT_EQ(alice.rfind("ok ", 0), 0u) << alice;
    ASSERT_EQ(phone("add bob").rfind("ok ", 0), 0u);

    std::string seen = phone("scan alice");
    ASSERT_EQ(seen.rfind("ok adv-ind ", 0), 0u) << seen;
    std::string payload = lower(after(seen, "ad"));
    // 52 hex digits are 26 bytes: 20 in the head, two of company identifier and four in the tail.
    EXPECT_EQ(payload.size(), 52u) << seen;
    EXPECT_EQ(payload.rfind(kPayloadHead, 0), 0u) << seen;
    EXPECT_EQ(payload.substr(payload.size() - 8), kPayloadTail) << seen;
    // The name's final zero byte is part of the payload and appears escaped in the answer.
    EXPECT_NE(seen.find("name \"Tessarin\\x00\""), std::string::npos) << seen;

    ASSERT_EQ(phone("connect alice"), "ok") << sim.log();
    EXPECT_TRUE(sim.wait_for_log("Connected, str_remote_address", 1, kLogTimeout));
    EXPECT_EQ(phone("connect bob").rfind("error", 0), 0u) << "one phone at a time";
    EXPECT_EQ(phone("scan bob"), "ok none") << "the device does not advertise while connected";

    // Awaited before the phone is asked for its MTU, so that the value read is the one the device
    // has logged.
    ASSERT_TRUE(sim.wait_for_log("Max payload size: ", 1, kLogTimeout)) << sim.log();
    std::string info = phone("info alice");
    unsigned mtu = static_cast<unsigned>(std::stoul(after(info, "mtu")));
    // Three bytes of the MTU go to the opcode and handle of a notification, so an MTU of 120
    // leaves 117 for the value.
    EXPECT_TRUE(sim.wait_for_log("Max payload size: " + std::to_string(mtu - 3), 1, kLogTimeout)) << info << sim.log();

    ASSERT_EQ(phone("pair alice"), "ok bonded") << sim.log();
    // The steps after the disconnection and the reset rely on the stored bond, so its saving is
    // awaited first.
    EXPECT_TRUE(sim.wait_for_log("Security data saved", 1, kLogTimeout)) << sim.log();
    ASSERT_EQ(phone("disconnect alice"), "ok");

    // Bonded: the device advertises towards alice only, under a private address she resolves.
    ASSERT_TRUE(sim.wait_for_log("Start advertising...", 2, kLogTimeout)) << sim.log();
    seen = phone("scan alice");
    EXPECT_EQ(seen.rfind("ok adv-direct-ind ", 0), 0u) << seen;
    EXPECT_NE(seen.find(" resolved"), std::string::npos) << seen;
    EXPECT_EQ(phone("scan bob"), "ok none");

    // The bond is in the persistent store: it survives a reset of the chip.
    ASSERT_TRUE(link->reset_device());
    ASSERT_TRUE(link->wait_state(LinkState::Synced, kSyncTimeout)) << sim.log();
    ASSERT_TRUE(link->wait_peer_ready(kBleChannel, kSyncTimeout));
    ASSERT_TRUE(sim.wait_for_log("startup hooks", 2, kLogTimeout)) << sim.log();
    // The log still holds the lines from before the reset, so the wait inside start_ble() is
    // already satisfied by them. Counting first lets the next wait ask for a new line.
    size_t advertised = count("Start advertising...");
    ASSERT_NO_FATAL_FAILURE(start_ble());
    ASSERT_TRUE(sim.wait_for_log("Start advertising...", advertised + 1, kLogTimeout));
    seen = phone("scan alice");
    EXPECT_EQ(seen.rfind("ok adv-direct-ind ", 0), 0u) << seen;

    ASSERT_EQ(phone("connect alice"), "ok") << sim.log();
    // No pair command was given on this connection.
    EXPECT_NE(phone("info alice").find(" encrypted"), std::string::npos) << "she comes back with her stored keys";
    EXPECT_TRUE(sim.wait_for_log("Paired device", 1, kLogTimeout)) << sim.log();
    ASSERT_EQ(phone("disconnect alice"), "ok");
    // The first line beyond the count came from start_ble(), the second comes after this
    // disconnection.
    ASSERT_TRUE(sim.wait_for_log("Start advertising...", advertised + 2, kLogTimeout));

    // Forgotten while advertising: advertising restarts undirected, and anyone may pair.
    auto forgot = host->system(ForgetPairing);
    ASSERT_TRUE(forgot);
    // The answer is one byte: 1 when a bond was removed, 0 when there was none.
    EXPECT_EQ(forgot->data, std::vector<uint8_t>{1});
    EXPECT_TRUE(sim.wait_for_log("Security data removed", 1, kLogTimeout));
    seen = phone("scan bob");
    EXPECT_EQ(seen.rfind("ok adv-ind ", 0), 0u) << seen;
    // The phone drops its own keys too, so the pairing below starts afresh on both sides.
    ASSERT_EQ(phone("forget alice"), "ok");
    ASSERT_EQ(phone("connect alice"), "ok") << sim.log();
    EXPECT_EQ(phone("pair alice"), "ok bonded") << sim.log();
    expect_no_link_failure(sim);
}

TEST_F(BleEndToEnd, ForgetPairingWithoutABondAnswersZeroAndAHostResponseGetsNothingBack) {
    ASSERT_NO_FATAL_FAILURE(start_ble());
    auto forgot = host->system(ForgetPairing);
    ASSERT_TRUE(forgot);
    EXPECT_EQ(forgot->data, std::vector<uint8_t>{0});
    // The response is expected to carry the request's data back unchanged.
    auto echoed = host->system(Enable, {7, 8, 9});
    ASSERT_TRUE(echoed) << "Enable while advertising is still answered";
    EXPECT_EQ(echoed->data, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_TRUE(sim.wait_for_log("BLE not in Idle state, skip advertise start", 1, kLogTimeout));
    ASSERT_TRUE(host->send({kSystem, kResponse, GetState, 0, {}}));
    // Silence has no event to wait for, so the device gets 300 ms in which a wrong reply would
    // arrive.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(host->others().empty());
}

TEST_F(BleEndToEnd, APhoneUsesTheFourServicesThroughTheHost) {
    ASSERT_NO_FATAL_FAILURE(start_ble());
    // An ATT MTU of 120: a 237-byte value goes as indications of 117, 117 and 3 bytes.
    ASSERT_EQ(phone("add carol mtu 120").rfind("ok ", 0), 0u);
    ASSERT_EQ(phone("connect carol"), "ok") << sim.log();
    // Awaited before discovery, so the connection's set-up is finished on the device.
    ASSERT_TRUE(sim.wait_for_log("Buffer configuration done", 1, kLogTimeout)) << sim.log();

    std::string discovered = phone("discover carol");
    ASSERT_EQ(discovered.rfind("ok ", 0), 0u) << discovered;
    std::vector<std::string> services;
    std::istringstream parts(discovered);
    for(std::string part; std::getline(parts, part, ';');) {
        auto w = words(part);
        if(w.size() >= 4 && w[0] == "service") services.push_back(lower(w[3]));
    }
    // Skips the first two services; the bound keeps the range valid if fewer were found, and the
    // comparison then fails normally.
    std::vector<std::string> ours(services.begin() + std::min<size_t>(2, services.size()), services.end());
    EXPECT_EQ(ours, (std::vector<std::string>{"180a", "180f", "6e400001-b5a3-f393-e0a9-e50e24dcca9e",
                                              "0000ffe0-0000-1000-8000-00805f9b34fb"}))
        << "the GAP and GATT services, then exactly the four, in the host's order:\n" << discovered;

    uint16_t serial = value_handle(discovered, "2a25");
    uint16_t level = value_handle(discovered, "2a19");
    uint16_t uart_rx = value_handle(discovered, "6e400002-b5a3-f393-e0a9-e50e24dcca9e");
    uint16_t uart_tx = value_handle(discovered, "6e400003-b5a3-f393-e0a9-e50e24dcca9e");
    // A missing characteristic has handle 0, which makes the product zero.
    ASSERT_NE(serial * level * uart_rx * uart_tx, 0) << discovered;
    EXPECT_EQ(lower(phone("read carol " + std::to_string(serial))), "ok " + hex(text_bytes("TS-000123")));
    EXPECT_EQ(lower(phone("read carol " + std::to_string(level))), "ok 50");

    // Battery level: notified once subscribed.
    ASSERT_EQ(phone("subscribe carol " + std::to_string(level + 1) + " notify"), "ok") << sim.log();
    ASSERT_TRUE(host->service(Battery, ServiceUpdate, service_data({{0, {42}}})));
    std::string note = event("notification");
    // The level 42 arrives as the hex value 2a.
    EXPECT_EQ(words(lower(note)), (std::vector<std::string>{"phone", "carol", "notification", std::to_string(level), "2a"}))
        << note;

    // The phone writes the serial service: the host gets the bytes in order.
    std::vector<uint8_t> typed;
    for(int i = 0; i < 5; i++) {
        auto chunk = text_bytes("line " + std::to_string(i) + "\n");
        typed.insert(typed.end(), chunk.begin(), chunk.end());
        ASSERT_EQ(phone("write carol " + std::to_string(uart_rx) + " " + hex(chunk)), "ok") << sim.log();
    }
    // No wait is needed: take_phone_write() stores the bytes before it answers, and a write's "ok"
    // follows that answer.
    EXPECT_EQ(host->written(NordicUart), typed);

    // An indication goes again only after the phone's confirmation.
    ASSERT_EQ(phone("subscribe carol " + std::to_string(uart_tx + 1) + " indicate"), "ok");
    // Holds back the phone's confirmations until they are released below.
    ASSERT_EQ(phone("hold carol on"), "ok");
    std::vector<uint8_t> long_value(237, 0x5A);
    // service() blocks until its response comes, so it runs beside the test, which confirms the
    // parts meanwhile. Only EXPECT checks stand between here and join(), so a failed one cannot
    // skip the join.
    std::thread update([&] { host->service(NordicUart, ServiceUpdate, service_data({{1, long_value}})); });
    std::vector<size_t> sizes;
    auto indicated = [&](std::chrono::milliseconds timeout) {
        std::string line = event("indication", timeout);
        // The event's last word is the value in hex; its byte count is recorded.
        if(!line.empty()) sizes.push_back(from_hex(words(line).back()).size());
        return !line.empty();
    };
    EXPECT_TRUE(indicated(5s));
    EXPECT_FALSE(indicated(500ms)) << "the second part waits for the confirmation";
    EXPECT_EQ(phone("confirm carol"), "ok");
    EXPECT_TRUE(indicated(5s));
    // The second part's confirmation is still held, and releasing it lets the third part out.
    EXPECT_EQ(phone("hold carol off"), "ok") << "lets the held confirmation go";
    EXPECT_TRUE(indicated(5s));
    update.join();
    EXPECT_EQ(sizes, (std::vector<size_t>{117, 117, 3}));

    // A disconnection clears every subscription: nothing is notified to the next connection.
    ASSERT_EQ(phone("disconnect carol"), "ok");
    ASSERT_TRUE(sim.wait_for_log("Start advertising...", 2, kLogTimeout));
    ASSERT_EQ(phone("connect carol"), "ok");
    // The level 41 is 0x29: it must not be notified, yet the read below has to return it.
    ASSERT_TRUE(host->service(Battery, ServiceUpdate, service_data({{0, {41}}})));
    EXPECT_EQ(event("notification", 700ms), "");
    EXPECT_EQ(lower(phone("read carol " + std::to_string(level))), "ok 29");
    expect_no_link_failure(sim);
}

TEST_F(BleEndToEnd, TenKibibytesFromTheHostReachThePhoneInOrder) {
    ASSERT_NO_FATAL_FAILURE(start_ble());
    ASSERT_EQ(phone("add dave").rfind("ok ", 0), 0u);
    ASSERT_EQ(phone("connect dave"), "ok") << sim.log();
    ASSERT_TRUE(sim.wait_for_log("Buffer configuration done", 1, kLogTimeout)) << sim.log();
    uint16_t hm10_tx = 0;
    std::string discovered = phone("discover dave");
    std::istringstream parts(discovered);
    for(std::string part; std::getline(parts, part, ';');) {
        auto w = words(part);
        // The two HM10 characteristics share a UUID: the notifying one comes second.
        if(w.size() >= 5 && w[0] == "characteristic" && lower(w[4]) == "0000ffe1-0000-1000-8000-00805f9b34fb") {
            // Overwritten on each match, so the last one stays; value_handle() would return the
            // first.
            hm10_tx = static_cast<uint16_t>(std::stoul(w[2], nullptr, 0));
        }
    }
    ASSERT_NE(hm10_tx, 0) << discovered;
    ASSERT_EQ(phone("subscribe dave " + std::to_string(hm10_tx + 1) + " notify"), "ok");

    std::vector<uint8_t> sent;
    // The i / 256 term shifts the pattern by one every 256 bytes: byte 0 is 0 and byte 256 is 1. A
    // lost or repeated block of that size therefore shows in the comparison.
    for(size_t i = 0; i < 10 * 1024; i++) sent.push_back(static_cast<uint8_t>(i * 7 + i / 256));
    std::vector<uint8_t> got;
    // Collects while the pieces are still being sent. Ten seconds without a notification end it
    // early, and the comparison then fails.
    std::thread collect([&] {
        while(got.size() < sent.size()) {
            std::string line = event("notification", 10s);
            if(line.empty()) return;
            auto value = from_hex(words(line).back());
            got.insert(got.end(), value.begin(), value.end());
        }
    });
    // 10240 bytes go out as 102 pieces of 100 and a last one of 40, within the one-byte size of a
    // record.
    for(size_t at = 0; at < sent.size(); at += 100) {
        std::vector<uint8_t> piece(sent.begin() + static_cast<long>(at),
                                   sent.begin() + static_cast<long>(std::min(sent.size(), at + 100)));
        ASSERT_TRUE(host->service(Hm10Uart, ServiceUpdate, service_data({{1, piece}}))) << sim.log();
    }
    // The collector writes got, so it is compared only after the join.
    collect.join();
    EXPECT_EQ(got, sent);
    expect_no_link_failure(sim);
}

}  // namespace
}  // namespace tessarin::host::e2e_link
