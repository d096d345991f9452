// The air's verbs on tessarin-sim's control socket, as a bench sets up its access points.
#include <gtest/gtest.h>

#include "sim_process.h"

namespace {

// Walks one access point through its life on a fresh simulator: refused additions first, then an
// addition, changes, the listing and the removal. The refusals must leave nothing behind, since
// the later listing counts a single entry.
TEST(Air, AccessPointsAreAddedChangedListedAndRemovedWithoutShowingTheirPassPhrases) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    EXPECT_EQ(control.command("ap list"), "ok 0");
    // "short" has five characters, below the minimum of eight.
    EXPECT_EQ(control.command("ap add lab security wpa2 passphrase short"),
              "error a pass phrase is 8 to 63 printable characters, or 64 hex digits");
    EXPECT_EQ(control.command("ap add lab channel 14"), "error a channel is 1 to 13");
    // The 66 hex digits make 33 bytes, one more than an SSID may have.
    EXPECT_EQ(control.command("ap add hex:414243444546474849404142434445464748494041424344454647484940414243"),
              "error an SSID is 0 to 32 bytes");
    EXPECT_EQ(control.command("ap add \"Lab Net\" bssid 02:00:00:00:00:aa channel 11 security wpa3 passphrase "
                              "\"lab pass phrase\""),
              "ok 02:00:00:00:00:aa");
    EXPECT_EQ(control.command("ap add other bssid 02:00:00:00:00:aa"),
              "error an access point has BSSID 02:00:00:00:00:aa already");
    // An access point is named by its SSID here and by its BSSID in the next command.
    EXPECT_EQ(control.command("ap signal \"Lab Net\" -72"), "ok");
    EXPECT_EQ(control.command("ap off 02:00:00:00:00:aa"), "ok");
    // Shows the changed signal and the off state, but no pass phrase.
    EXPECT_EQ(control.command("ap list"),
              "ok 1 ; 02:00:00:00:00:aa channel 11 signal -72 security wpa3 off tap none out 0 in 0 oversized 0 ssid "
              "\"Lab Net\"");
    // The name has 21 characters.
    EXPECT_EQ(control.command("ap bridge \"Lab Net\" this-name-is-too-long"),
              "error an interface name has 1 to 15 characters");
    EXPECT_EQ(control.command("station"), "ok idle received 0 overflowed 0 without-hook 0 sent 0");
    EXPECT_EQ(control.command("ap remove nowhere"), "error no access point nowhere");
    EXPECT_EQ(control.command("ap remove \"Lab Net\""), "ok");
    EXPECT_EQ(control.command("ap list"), "ok 0");
}

}  // namespace
