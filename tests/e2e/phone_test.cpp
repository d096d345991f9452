// The phones' verbs on tessarin-sim's control socket, before the firmware
// has the radio advertise.
#include <gtest/gtest.h>

#include "sim_process.h"

namespace {

TEST(Phone, PhonesAreAddedListedAndRemovedAndFindNothingWhileTheDeviceIsSilent) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    EXPECT_EQ(control.command("phone list"), "ok 0");
    // alice states an address type and an MTU while bob states neither, so bob shows the defaults:
    // a public address and, further down, an MTU of 23.
    EXPECT_EQ(control.command("phone add alice address c0:00:00:00:00:01 random mtu 185"), "ok c0:00:00:00:00:01 random");
    EXPECT_EQ(control.command("phone add bob address 00:11:22:33:44:55 io display"), "ok 00:11:22:33:44:55 public");
    EXPECT_EQ(control.command("phone list"),
              "ok 2 ; alice c0:00:00:00:00:01 random idle unbonded ; bob 00:11:22:33:44:55 public idle unbonded");
    // A scan that hears nobody still succeeds with an empty result, while connecting and reading
    // are errors, each with its own reason.
    EXPECT_EQ(control.command("phone scan alice"), "ok none");
    EXPECT_EQ(control.command("phone connect alice"), "error not-advertising");
    EXPECT_EQ(control.command("phone read alice 3"), "error not-connected");
    EXPECT_EQ(control.command("phone info bob"), "ok idle plain mtu 23 interval 0 phy 1M data-length 27 unbonded");
    EXPECT_EQ(control.command("phone remove bob"), "ok");
    // Removing bob must leave alice's entry as it was, and the count falls from 2 to 1.
    EXPECT_EQ(control.command("phone list"), "ok 1 ; alice c0:00:00:00:00:01 random idle unbonded");
    EXPECT_EQ(control.command("help phone").rfind("ok phone add NAME", 0), 0u);
}

}  // namespace
