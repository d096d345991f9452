// The start-up firmware-update hook: the light it shows with a silent host.
#include <algorithm>

#include "applications/services/startup_dfu_hook/startup_dfu_hook.h"
#include "nimo/core/kernel.h"
#include "panel_fixture.h"

namespace panel_test {
namespace {

const Rgb kOrange{255, 165, 0};
const Rgb kRed{255, 0, 0};

class StartupDfuHook : public PanelTest {
protected:
    // The light sampled every 50 ms for `ms`.
    std::vector<Rgb> watch(uint32_t ms) {
        // The wait comes before the sample, so the first colour is taken at 50 ms and a window
        // gives ms / 50 samples: 20 for 1000, 58 for 2900, 80 for 4000.
        std::vector<Rgb> seen;
        for(uint32_t t = 0; t < ms; t += 50) {
            wait_ms(50);
            seen.push_back(light());
        }
        return seen;
    }
    static size_t count(const std::vector<Rgb>& seen, const Rgb& colour) {
        return static_cast<size_t>(std::count(seen.begin(), seen.end(), colour));
    }
};

// The host is silent but no key is passed to the run, so all 20 samples must be dark.
TEST_F(StartupDfuHook, StartNotHeldChangesNothing) {
    host.answers_phase1 = false;
    run([&] {
        startup_dfu_hook_on_system_start();
        EXPECT_EQ(count(watch(1000), Rgb{}), 20u);
    });
}

TEST_F(StartupDfuHook, OrangeForThreeSecondsThenRedUntilTheHostSyncs) {
    host.answers_phase1 = false;
    run(
        [&] {
            const uint32_t start = nimo_get_tick();
            startup_dfu_hook_on_system_start();
            EXPECT_LE(nimo_get_tick() - start, 5u) << "the hook must not hold up start-up";
            // The window stops 100 ms short of the three seconds. Of its 58 samples at least 25
            // are orange and 25 dark, leaving 8 for the blink's phase; the sum below rules out a
            // third colour.
            const std::vector<Rgb> warning = watch(2900);
            EXPECT_GE(count(warning, kOrange), 25u);
            EXPECT_GE(count(warning, Rgb{}), 25u);
            EXPECT_EQ(count(warning, kOrange) + count(warning, Rgb{}), warning.size());
            const std::vector<Rgb> update = watch(2000);
            // The first sample may fall just before the change to red, so one is allowed to
            // differ. It can only be a dark one, since orange must not appear at all.
            EXPECT_GE(count(update, kRed), update.size() - 1) << "steady red after three seconds";
            EXPECT_EQ(count(update, kOrange), 0u);
            host.answers_phase1 = true;
            ASSERT_TRUE(wait_until([&] { return host.synced(); }, 2000));
            wait_ms(20);
            EXPECT_EQ(light(), Rgb{}) << "off once the host is back";
        },
        {Key::Start});
}

TEST_F(StartupDfuHook, ReleasingStartEarlyCancels) {
    host.answers_phase1 = false;
    run(
        [&] {
            startup_dfu_hook_on_system_start();
            const std::vector<Rgb> warning = watch(1000);
            // Seeing orange first proves that the release cancels a warning already under way.
            EXPECT_GE(count(warning, kOrange), 8u);
            release(Key::Start);
            wait_ms(60);
            // This watch runs to about five seconds after the start, well past the point where red
            // would have appeared.
            EXPECT_EQ(count(watch(4000), Rgb{}), 80u) << "no red, light off";
        },
        {Key::Start});
}

TEST_F(StartupDfuHook, LinkInSyncEndsAtOnce) {
    run(
        [&] {
            // The link must be in sync before the hook runs, so that Start being held is not
            // enough to light anything.
            ASSERT_TRUE(wait_until([&] { return host.synced(); }, 1000));
            wait_ms(20);
            startup_dfu_hook_on_system_start();
            EXPECT_EQ(count(watch(1000), Rgb{}), 20u);
        },
        {Key::Start});
}

}  // namespace
}  // namespace panel_test
