// The simulated network processor and chip drivers behind the vendor SDK.
#include <gtest/gtest.h>

#include <cstring>

#include "core_fixture.h"
#include "nimo_hal/chip/mbr.h"
#include "np.h"
#include "rsi_bt.h"
#include "rsi_clock.h"
#include "sl_wifi.h"

namespace {

// The processor, its clocks and any armed failures are process-wide, so they are reset on both
// sides of each test.
class Np : public ::testing::Test {
protected:
    void SetUp() override { sim::np::reset(); }
    void TearDown() override { sim::np::reset(); }
};

// Returned by value, so a test can change one field, such as the MAC pointer or the coexistence
// mode, without affecting others.
sl_wifi_device_configuration_t configuration() {
    sl_wifi_device_configuration_t config{};
    config.boot_option = 0x31;
    config.band = SL_WIFI_BAND_MODE_2_4GHZ;
    config.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
    config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE;
    return config;
}

struct Queries {
    sl_status_t firmware;
    sl_status_t mac;
    sl_status_t ble;
};

// Each call gets a valid buffer, so the statuses depend on the processor's state and not on the
// arguments. The braces evaluate left to right: firmware, MAC, then Bluetooth address.
Queries query_all() {
    sl_wifi_firmware_version_t version{};
    sl_mac_address_t mac{};
    uint8_t ble[RSI_DEV_ADDR_LEN] = {};
    return Queries{sl_wifi_get_firmware_version(&version), sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac),
                   rsi_bt_get_local_device_address(ble)};
}

// Follows one processor through its life: queries are refused before boot, answered while it runs
// and refused again after deinit.
TEST_F(Np, QueriesNeedTheProcessorRunning) {
    core_test::run([&] {
        Queries before = query_all();
        EXPECT_EQ(before.firmware, SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(before.mac, SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(before.ble, SL_STATUS_NOT_INITIALIZED);

        sl_wifi_device_configuration_t config = configuration();
        ASSERT_EQ(sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
        EXPECT_TRUE(sim::np::processor().running);
        EXPECT_EQ(sim::np::processor().configuration.boot_config.coex_mode, SL_WIFI_SYSTEM_WLAN_BLE_MODE);
        Queries running = query_all();
        EXPECT_EQ(running.firmware, SL_STATUS_OK);
        EXPECT_EQ(running.mac, SL_STATUS_OK);
        EXPECT_EQ(running.ble, SL_STATUS_OK);

        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        EXPECT_EQ(query_all().firmware, SL_STATUS_NOT_INITIALIZED);
        // A second deinit finds nothing running and reports that instead of succeeding quietly.
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_NOT_INITIALIZED);
    });
}

// Compares the driver's answers byte for byte with the identity the simulator holds, so a query
// that returned made-up or reordered bytes would fail.
TEST_F(Np, AnswersComeFromTheIdentity) {
    core_test::run([&] {
        sl_wifi_device_configuration_t config = configuration();
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        sl_wifi_firmware_version_t version{};
        ASSERT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_OK);
        EXPECT_EQ(std::memcmp(&version, &sim::np::identity().firmware, sizeof(version)), 0);
        sl_mac_address_t mac{};
        ASSERT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
        EXPECT_EQ(std::memcmp(mac.octet, sim::np::identity().wifi_mac.octet, 6), 0);
        uint8_t ble[RSI_DEV_ADDR_LEN] = {};
        ASSERT_EQ(rsi_bt_get_local_device_address(ble), SL_STATUS_OK);
        EXPECT_EQ(std::memcmp(ble, sim::np::identity().ble_address.data(), 6), 0);
    });
}

TEST_F(Np, ConfiguredMacReplacesTheChipsOwn) {
    core_test::run([&] {
        sl_mac_address_t own{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
        sl_wifi_device_configuration_t config = configuration();
        config.mac_address = &own;
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        // The configuration carries only a pointer to this address. Changing the last octet from
        // 0x55 to 0 after the boot shows whether the processor still looks through that pointer.
        own.octet[5] = 0;  // the processor keeps its own copy
        sl_mac_address_t mac{};
        ASSERT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
        EXPECT_EQ(mac.octet[5], 0x55);
        EXPECT_EQ(mac.octet[1], 0x11);
    });
}

// The second init comes without a deinit and must still succeed. The boot count goes from 1 to 2,
// and the new coexistence mode replaces the first.
TEST_F(Np, BootingAgainRestartsWithTheNewConfiguration) {
    core_test::run([&] {
        sl_wifi_device_configuration_t config = configuration();
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        config.boot_config.coex_mode = 12;
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_EQ(sim::np::processor().boots, 2u);
        EXPECT_EQ(sim::np::processor().configuration.boot_config.coex_mode, 12u);
    });
}

// Failures are armed by function name and used up by the first call to that function.
TEST_F(Np, InjectedFailureHitsTheNextCallOnly) {
    core_test::run([&] {
        sl_wifi_device_configuration_t config = configuration();
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        sim::np::fail_next("rsi_bt_get_local_device_address", 0x4E02);
        uint8_t ble[RSI_DEV_ADDR_LEN] = {};
        // A call to another function in between must not use up the armed failure. This one fails
        // for its own reason, the null pointer, and the address query below still gets 0x4E02,
        // then succeeds when repeated.
        EXPECT_EQ(sl_wifi_get_firmware_version(nullptr), SL_STATUS_NULL_POINTER);
        EXPECT_EQ(rsi_bt_get_local_device_address(ble), 0x4E02u);
        EXPECT_EQ(rsi_bt_get_local_device_address(ble), SL_STATUS_OK);

        sim::np::fail_next("sl_wifi_init", SL_STATUS_FAIL);
        EXPECT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_FAIL);
        // Armed but never used, so that the reset has something to discard; take_failure then
        // finds nothing.
        sim::np::fail_next("sl_wifi_get_mac_address", 0x21);
        sim::np::reset();
        EXPECT_FALSE(sim::np::take_failure("sl_wifi_get_mac_address"));
    });
}

// The order of calls is the point: a PLL can be retuned only while nothing runs from it, and can
// feed a clock only once it has been set.
TEST_F(Np, ClockDriverKeepsThePllsSafe) {
    EXPECT_EQ(SystemCoreClock, 180'000'000u);
    // The core runs from the SoC PLL after reset: it cannot change under it.
    EXPECT_EQ(RSI_CLK_SetSocPllFreq(100'000'000, 40'000'000), SL_STATUS_INVALID_STATE);
    // The interface PLL stands at 0 Hz after a reset, so it cannot feed the flash clock yet. The
    // same call succeeds below, once the PLL has a frequency.
    EXPECT_EQ(RSI_CLK_QspiClkSource(QSPI_CLK_SOURCE_INTF_PLL, false, true, 0), SL_STATUS_INVALID_STATE);

    // Moving the core to the reference clock frees the SoC PLL. It can then be set to 100 MHz and
    // the core moved back, and SystemCoreClock follows each switch.
    EXPECT_EQ(RSI_CLK_M4ClkSource(M4_CLK_SOURCE_ULP_REF), SL_STATUS_OK);
    EXPECT_EQ(SystemCoreClock, sim::np::kUlpReferenceHz);
    EXPECT_EQ(RSI_CLK_SetSocPllFreq(100'000'000, 40'000'000), SL_STATUS_OK);
    EXPECT_EQ(RSI_CLK_M4ClkSource(M4_CLK_SOURCE_SOC_PLL), SL_STATUS_OK);
    EXPECT_EQ(SystemCoreClock, 100'000'000u);

    EXPECT_EQ(RSI_CLK_SetIntfPllFreq(160'000'000, 40'000'000), SL_STATUS_OK);
    EXPECT_EQ(RSI_CLK_QspiClkSource(QSPI_CLK_SOURCE_INTF_PLL, false, true, 0), SL_STATUS_OK);
    // The flash clock now runs from this PLL, so the change from 160 to 80 MHz is refused, just as
    // the SoC PLL was while the core used it.
    EXPECT_EQ(RSI_CLK_SetIntfPllFreq(80'000'000, 40'000'000), SL_STATUS_INVALID_STATE);

    sim::np::reset();
    EXPECT_EQ(SystemCoreClock, 180'000'000u);
    EXPECT_EQ(sim::np::clocks().intf_pll_hz, 0u);
}

TEST_F(Np, CoreClockVariableUpdatesOnRequest) {
    // SystemCoreClock is a plain variable that anyone can overwrite. The update must work the
    // value out again from the clock state, not keep the 1 written here.
    SystemCoreClock = 1;
    SystemCoreClockUpdate();
    EXPECT_EQ(SystemCoreClock, 180'000'000u);
}

// Firmware reads the boot record through a fixed address, so the simulator has to place it exactly
// there for the pointer cast below to work.
TEST_F(Np, BootRecordIsInFlashAtItsAddress) {
    std::span<const uint8_t> record = sim::np::boot_record();
    ASSERT_EQ(record.size(), MBR_SIZE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record.data()), MBR_ADDRESS);
    const auto* mbr = reinterpret_cast<const NimoHalInfo917Mbr*>(MBR_ADDRESS);
    EXPECT_EQ(mbr_field(mbr, MBR_MBR_VARIANT), 0x02);
    EXPECT_EQ(mbr_field(mbr, MBR_TA_SECURE_BOOT_ENABLE), 0);
    EXPECT_EQ(mbr_field(mbr, MBR_DISABLE_M4_JTAG), 0);

    // The byte 0x30 reads back as 3, so the field starts at bit 4. The read goes through the same
    // pointer as before, which shows that writes land in the mapped record itself.
    const uint8_t bits[] = {0x30};
    sim::np::write_boot_record(MBR_M4_FW_ENCRYPTION_MODE.offset, bits);
    EXPECT_EQ(mbr_field(mbr, MBR_M4_FW_ENCRYPTION_MODE), 3);
    const uint8_t clear[] = {0x00};
    // Clears the byte again so that later readers of the record do not find an encryption mode
    // set.
    sim::np::write_boot_record(MBR_M4_FW_ENCRYPTION_MODE.offset, clear);
}

}  // namespace
