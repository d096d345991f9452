// The simulated network processor and chip drivers behind the vendor SDK
// calls: what tests and the simulator's world see of them and set up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rsi_clock.h"
#include "sl_wifi.h"

namespace sim::np {

// The next call of the SDK function named `call` fails with `status`, once.
// "SL_WIFI_SCAN_RESULT_EVENT" names the end of the next scan: its event then
// carries the fail indication and `status`.
void fail_next(const std::string& call, sl_status_t status);
// Consumes the failure waiting for `call`, if any.
std::optional<sl_status_t> take_failure(const char* call);

// What the chip is, kept across resets: made once per state folder (random,
// locally administered addresses) and kept there; without a folder, fixed.
struct Identity {
    sl_mac_address_t wifi_mac;
    std::array<uint8_t, 6> ble_address;  // as the radio keeps it, least significant byte first
    sl_wifi_firmware_version_t firmware;
};
Identity& identity();
// The identity of the chip whose state is in the state folder now.
Identity load_identity();

struct Processor {
    bool running = false;
    unsigned boots = 0;
    sl_wifi_device_configuration_t configuration{};
    std::optional<sl_mac_address_t> configured_mac;  // given by the configuration instead of the chip's
    sl_wifi_event_handler_t event_handler = nullptr;
    void* event_context = nullptr;
};
const Processor& processor();

// What became of the frames of the station's network.
struct StationCounters {
    uint64_t received = 0;      // taken from the receive buffers and handed over
    uint64_t overflowed = 0;    // came while every receive buffer was taken, and were not kept
    uint64_t without_hook = 0;  // of those, dropped as the application has no hook
    uint64_t sent = 0;          // went onto the air
    uint64_t not_stored = 0;    // networks found while the stored scan results were full
};
StationCounters station_counters();
void reset_station_counters();

// The clock tree as the chip drivers left it.
struct Clocks {
    RSI_CLK_M4Source m4_source = M4_CLK_SOURCE_SOC_PLL;
    uint32_t soc_pll_hz = 0;   // 0: off
    uint32_t intf_pll_hz = 0;  // 0: off
    bool xtal_for_m4 = false;
    RSI_CLK_QspiSource qspi_source = QSPI_CLK_SOURCE_ULP_REF;
    bool qspi_swallow = false;
    bool qspi_odd_divider = false;
    uint32_t qspi_divider = 0;
};
const Clocks& clocks();
constexpr uint32_t kUlpReferenceHz = 32'000'000;

// A chip reset: the network processor stops (the station leaves its network,
// what the radio held for the core is gone, profiles, credentials and stored
// scan results with it), the clocks are as the boot loader leaves them (the
// core on the SoC PLL at the simulated core's speed) and no failure waits.
// The identity, the counters and the flash stay.
void reset();
void reset_clocks();
void reset_processor();

// The chip's boot record in flash, mapped at its fixed address so that the
// firmware reads it in place; filled with the record of an unsecured device.
std::span<const uint8_t> boot_record();
void write_boot_record(uint32_t offset, std::span<const uint8_t> bytes);

}  // namespace sim::np
