#include "crypto_fixture.h"

#include "core_fixture.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto.h"
#include "nimo_hal/random.h"
#include "np.h"
#include "register_access.h"
#include "security.h"
#include "sl_si91x_common_flash.h"
#include "sl_wifi.h"

namespace crypto_test {

void CryptoFixture::SetUp() {
    core.map();
    sim::board::reset_devices();
    sim::np::reset();
    erased_ = false;
}

void CryptoFixture::TearDown() {
    sim::np::reset();
    sim::board::unmap_all();
}

void CryptoFixture::run(const std::function<void()>& body) {
    // Each run is a power-on: the devices start again too.
    sim::board::reset_devices();
    core_test::run([&] {
        nimo_log_set_level(NimoLogLevelDebug);
        nimo_hal_random_init();
        nimo_hal_crypto_init();
        // The processor is booted from a task, as the Wi-Fi service boots it; the flash is erased once per test.
        sl_wifi_device_configuration_t config{};
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        if(!erased_) {
            ASSERT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, SL_SI91X_COMMON_FLASH_SIZE, 1), SL_STATUS_OK);
            erased_ = true;
        }
        body();
    });
}

std::vector<uint8_t> CryptoFixture::flash() {
    return sim::np::common_flash();
}

}  // namespace crypto_test
