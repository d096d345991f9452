// The host's end of the cable buffers what the device sends as a host's UART
// driver does: a host busy elsewhere for a second loses nothing and the
// device does not notice.
#include <gtest/gtest.h>

#include "device_link.h"
#include "input.h"

namespace tessarin::host::e2e_link {
namespace {

TEST(CableBuffer, HostPausingForASecondWithAFramePendingKeepsTheLink) {
    e2e::SimProcess sim;
    auto link = connect_link(sim);
    ASSERT_TRUE(link) << "the device does not listen";
    link->open(input::kChannel);
    ASSERT_TRUE(link->sync(kSyncTimeout)) << link->last_error() << "\n" << sim.log();
    // The switch's position comes first, twice (read at power-on, and again as the channel opened).
    for(int i = 0; i < 2; i++) ASSERT_TRUE(link->receive(input::kChannel, kLogTimeout)) << sim.log();

    e2e::Control control(sim.control_path());
    const auto pause = 1500ms;
    link->pause_reading(pause);
    const auto paused = std::chrono::steady_clock::now();
    ASSERT_EQ(control.command("key back press"), "ok");
    auto message = link->receive(input::kChannel, kLogTimeout + pause);
    ASSERT_TRUE(message) << sim.log();
    EXPECT_GE(std::chrono::steady_clock::now() - paused, pause - 100ms) << "read only after the pause";
    auto event = input::decode(*message);
    ASSERT_TRUE(event);
    EXPECT_EQ(input::describe(*event), "button Back press");
    // The device gives a frame a second to leave; by now it would have said so.
    expect_no_link_failure(sim);
}

}  // namespace
}  // namespace tessarin::host::e2e_link
