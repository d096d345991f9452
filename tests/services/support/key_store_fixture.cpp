/*
 * Brings up what the key store tests need inside one kernel run, then hands control to the test
 * body. Wi-Fi and its flash come first, then the random and crypto layers and the "wifi" record,
 * and after those the two servers and their host channels.
 */
#include "key_store_fixture.h"

#include "applications/services/tls_crypto/tls_crypto_server.h"
#include "applications/system/crypto_backup/crypto_backup_server.h"
#include "nimo/core/record.h"
#include "nimo/core/thread.h"
#include "nimo_hal/crypto.h"
#include "nimo_hal/random.h"
#include "np.h"
#include "sl_si91x_common_flash.h"
#include "sl_wifi.h"

namespace key_store_test {

namespace {

int32_t backup_hook(void*) {
    crypto_backup_server_init();
    return 0;
}

// Only its address is used, as a non-null value for the "wifi" record.
int wifi_stand_in;

}  // namespace

void KeyStoreServices::run_services(const std::function<void()>& body) {
    run([&] {
        sl_wifi_device_configuration_t config{};
        ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
        // Erases the whole common flash, so that each run starts with no stored keys.
        ASSERT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, SL_SI91X_COMMON_FLASH_SIZE, 1), SL_STATUS_OK);
        nimo_hal_random_init();
        nimo_hal_crypto_init();
        nimo_record_create("wifi", &wifi_stand_in);
        nimo_thread_start(nimo_thread_alloc_service("TlsCryptoServer", 1024, tls_crypto_server_init, nullptr));
        NimoThread* hook = nimo_thread_alloc_ex("BackupHook", 2048, backup_hook, nullptr);
        nimo_thread_start(hook);
        open_host_channel(IntercomChannelIdTlsCrypto);
        open_host_channel(IntercomChannelIdCryptoBackup);
        // The body must not start before the backup server's initialisation has returned.
        nimo_thread_join(hook);
        nimo_thread_free(hook);
        body();
    });
}

bool KeyStoreServices::wait_for_payloads(IntercomChannelId channel, size_t count, uint32_t timeout_ms) {
    // More payloads than asked for also end the wait.
    return wait_until([&] { return host_payloads(channel).size() >= count; }, timeout_ms);
}

}  // namespace key_store_test
