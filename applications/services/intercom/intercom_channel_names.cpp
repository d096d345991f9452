// The channels' names in log lines.
#include <array>

#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/check.h"

namespace {

// A name's place is its channel id, so the order must follow the enum: id 10 gives "Meta".
constexpr std::array<const char*, IntercomChannelIdMax> intercom_channel_names = {
    "Input", "Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto", "Matter", "Debug", "Meta",
};

}  // namespace

extern "C" const char* intercom_channel_id_name(IntercomChannelId channel_id) {
    // Ids from the host must be range-checked before they reach here.
    nimo_check(channel_id < IntercomChannelIdMax);
    return intercom_channel_names[channel_id];
}
