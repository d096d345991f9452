// The network processor's own side, shared by the files of sim/np: how long
// its commands take, the lock that queues them, its two threads on the
// application core with the interrupt that wakes them, and the mailbox
// through which the radio's events and frames reach those threads.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "radio.h"
#include "sl_wifi.h"

namespace sim::np {

// What the processor takes for each command, in milliseconds.
constexpr uint32_t kBootMs = 200;
constexpr uint32_t kStopMs = 10;
constexpr uint32_t kQueryMs = 1;
constexpr uint32_t kJoinMs = 1000;
constexpr uint32_t kLeaveMs = 20;
// A scan listens on each channel for this long: the 13 channels take 1.95 s.
constexpr uint32_t kScanDwellMs = 150;

// At most this many networks in one scan's report and in the stored results.
constexpr size_t kMaxNetworks = 128;
// The radio's receive buffers: frames the application core has not taken yet.
constexpr size_t kReceiveBuffers = 32;
constexpr size_t kMinFrame = 14;

// One command to the network processor, from a task. Refused at once when a
// failure waits for `call`; otherwise it holds the processor (commands of
// several tasks queue) until it goes out of scope, and is refused when the
// processor is not running by then and `needs_running`.
class Command {
public:
    explicit Command(const char* call, bool needs_running = true);
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    std::optional<sl_status_t> refused() const { return refused_; }
    // The processor works on the command for `ms`: the caller waits that long.
    static void take(uint32_t ms);

private:
    std::optional<sl_status_t> refused_;
    bool locked_ = false;
};

// Something the radio tells the application core.
struct Event {
    enum class Kind { ScanDone, NetworkLost };
    Kind kind = Kind::ScanDone;
    sl_status_t status = SL_STATUS_OK;
    sl_wifi_scan_type_t scan_type = SL_WIFI_SCAN_TYPE_ACTIVE;
    std::vector<Network> found;
};

// Something the BLE controller tells the firmware: which callback, its
// status argument, the event's bytes.
struct BleEvent {
    enum class Kind {
        Connect,
        EnhanceConnect,
        Disconnect,
        PhyUpdate,
        DataLength,
        ConnUpdate,
        RemoteFeatures,
        MoreData,
        SmpResponse,
        SmpFailed,
        EncryptEnabled,
        LtkRequest,
        SecurityKeys,
        Write,
        Mtu,
        IndicationConfirmation,
    };
    Kind kind = Kind::Connect;
    uint16_t status = 0;
    std::vector<uint8_t> data;
};

// The mailbox (any thread): what goes in raises the processor's interrupt.
void post_event(Event event);
std::optional<Event> take_event();
void post_ble_event(BleEvent event);
std::optional<BleEvent> take_ble_event();
// False when the receive buffers are full: the frame is counted as overflowed.
bool post_frame(std::span<const uint8_t> frame);
std::optional<std::vector<uint8_t>> take_frame();
void clear_mailbox();
void count_sent();
void count_received();
void count_without_hook();
void count_not_stored(size_t networks);

// Creates the processor's threads, lock and interrupt on the core, again
// after a core reset has taken them (the network processor then starts
// afresh, as the chip's reset restarts it).
void ensure_threads();
void stop_processor();

// The scan that runs, if any (scan.cpp).
bool scanning();
uint64_t scan_end_ns();
void cancel_scan();

// The results extended scans keep (scan_results.cpp).
void store_results(const std::vector<Network>& found);
void forget_results();

// The callbacks of the event groups (events.cpp).
void forget_callbacks();

// Profiles and credentials (profiles.cpp).
std::optional<std::vector<uint8_t>> credential(uint32_t id);
void forget_profiles();

// Copies a network name into a scan entry's 34 bytes, NUL-padded.
void copy_ssid(const std::vector<uint8_t>& ssid, uint8_t (&field)[34]);

}  // namespace sim::np
