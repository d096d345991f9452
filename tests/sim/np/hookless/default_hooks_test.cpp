// An application that defines none of the network layer's hooks: its
// interfaces answer not supported, and what the station receives is dropped
// and counted.
#include <gtest/gtest.h>

#include "air.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "np.h"
#include "sl_net.h"

namespace {

// The sl_net calls run first and must all fail without booting anything. The station is then
// booted and joined through the sl_wifi calls, which do not go through the hooks, so that frames
// have somewhere to arrive.
TEST(DefaultHooks, InterfacesAnswerNotSupportedAndFramesAreCounted) {
    sim::np::reset();
    sim::np::reset_station_counters();
    sim::world::Air air;
    sim::world::VerbTable verbs;
    air.register_verbs(verbs);
    ASSERT_EQ(verbs.answer("ap add lab bssid 02:00:00:00:00:aa"), "ok 02:00:00:00:00:aa");
    core_test::run([&] {
        sl_wifi_device_configuration_t config{};
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &config, nullptr, nullptr), SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0), SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(sl_net_up(SL_NET_WIFI_AP_1_INTERFACE, SL_NET_PROFILE_ID_0), SL_STATUS_NOT_SUPPORTED);

        ASSERT_EQ(sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
        sl_wifi_client_configuration_t lab{};
        lab.ssid.value[0] = 'l';
        lab.ssid.value[1] = 'a';
        lab.ssid.value[2] = 'b';
        lab.ssid.length = 3;
        ASSERT_EQ(sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &lab, 0), SL_STATUS_OK);
        std::vector<uint8_t> frame(60, 0xFF);
        // The address is the BSSID given to "ap add" above. Sending the same frame twice makes the
        // expected count 2, which a flag set once could not pass.
        air.from_segment({0x02, 0, 0, 0, 0, 0xAA}, frame);
        air.from_segment({0x02, 0, 0, 0, 0, 0xAA}, frame);
        // Blocks this task so that others can take the frames before the run ends and the counters
        // are read.
        nimo_delay_ms(1);
    });
    // Both counters must reach 2: a dropped frame still counts as received.
    EXPECT_EQ(sim::np::station_counters().received, 2u);
    EXPECT_EQ(sim::np::station_counters().without_hook, 2u);
    EXPECT_NE(verbs.answer("station").find("without-hook 2"), std::string::npos);
    sim::np::reset();
}

}  // namespace
