// The input service: debouncing, the events' bytes on the Input channel and on
// "input_events", the encoder, and a host that is not ready.
#include "nimo/core/kernel.h"
#include "panel_fixture.h"

namespace panel_test {
namespace {

// Bytes 1 (padding) and, for the switch, 3 are not defined on the wire.
Bytes defined(Bytes bytes) {
    if(bytes.size() == 4) {
        bytes[1] = 0;
        if(bytes[0] == InputDeviceSwitch) bytes[3] = 0;
    }
    return bytes;
}

const Bytes kOkPress{0, 0, 0, 0};
const Bytes kOkRelease{0, 0, 0, 1};
const Bytes kBackPress{0, 0, 1, 0};
const Bytes kStartPress{0, 0, 2, 0};

class InputService : public PanelTest {
protected:
    std::vector<Bytes> host_events() const {
        std::vector<Bytes> out;
        for(const Bytes& payload : host_payloads(IntercomChannelIdInput)) out.push_back(defined(payload));
        return out;
    }
    std::vector<Bytes> local() const {
        std::vector<Bytes> out;
        for(const InputCommonEvent& event : local_events) out.push_back(defined(bytes_of(event)));
        return out;
    }
    // Held `low_ms`, then released and left to settle.
    void tap(Key key, uint32_t low_ms) {
        press(key);
        wait_ms(low_ms);
        release(key);
        wait_ms(60);
    }
};

TEST_F(InputService, BouncesOfTenMillisecondsOrLessGiveNothing) {
    run([&] {
        open_host_channel(IntercomChannelIdInput);
        for(uint32_t ms : {1u, 2u, 5u, 10u}) tap(Key::Ok, ms);
        // A chatter of short pulses never settles either.
        for(int i = 0; i < 5; i++) tap(Key::Back, 3);
        EXPECT_TRUE(local().empty());
        EXPECT_TRUE(host_events().empty());
    });
}

TEST_F(InputService, KeyHeldFortyMillisecondsGivesPressThenRelease) {
    run([&] {
        open_host_channel(IntercomChannelIdInput);
        tap(Key::Ok, 40);
        EXPECT_EQ(host_events(), (std::vector<Bytes>{kOkPress, kOkRelease}));
        EXPECT_EQ(local(), (std::vector<Bytes>{kOkPress, kOkRelease}));
        tap(Key::Back, 40);
        EXPECT_EQ(host_events().size(), 4u);
        EXPECT_EQ(host_events()[3], (Bytes{0, 0, 1, 1}));
    });
}

TEST_F(InputService, SwitchMoveGivesExactlyOneSwitchEvent) {
    run(
        [&] {
            open_host_channel(IntercomChannelIdInput);
            ASSERT_TRUE(wait_until([&] { return host_events().size() == 2; }, 200)) << "the held position, twice";
            release(Key::Apps);
            press(Key::Off);
            wait_ms(60);
            const std::vector<Bytes> events = host_events();
            ASSERT_EQ(events.size(), 3u);
            EXPECT_EQ(events.back(), (Bytes{1, 0, InputSwitchPositionOff, 0}));
            const InputAbsoluteState state = input_get_absolute_state(input);
            EXPECT_EQ(state.switch_position, InputSwitchPositionOff);
        },
        {Key::Apps});
}

TEST_F(InputService, OkAndBackTogetherGiveOkFirst) {
    run([&] {
        open_host_channel(IntercomChannelIdInput);
        press(Key::Back);
        wait_ms(3);
        press(Key::Ok);  // later, but lower in the table
        wait_ms(60);
        EXPECT_EQ(host_events(), (std::vector<Bytes>{kOkPress, kBackPress}));
    });
}

TEST_F(InputService, AbsoluteStateWithBackHeldAndSwitchAtStatus) {
    run(
        [&] {
            const InputAbsoluteState state = input_get_absolute_state(input);
            EXPECT_EQ(state.buttons, 0x02);
            EXPECT_EQ(state.switch_position, 1);
        },
        {Key::Back, Key::Status});
}

// The host hears of each key held since power-on twice once its channel opens:
// first every press read at power-on, then every key held as the channel opens.
TEST_F(InputService, KeysHeldAtStartUpAreReportedTwice) {
    run(
        [&] {
            open_host_channel(IntercomChannelIdInput);
            wait_ms(200);
            EXPECT_EQ(host_events(), (std::vector<Bytes>{kOkPress, kStartPress, kOkPress, kStartPress}));
            // The power-on reading went out before any subscriber: only the channel's report is seen here.
            EXPECT_EQ(local(), (std::vector<Bytes>{kOkPress, kStartPress}));
            EXPECT_EQ(input_get_absolute_state(input).buttons, InputButtonMaskOk | InputButtonMaskStart);
        },
        {Key::Ok, Key::Start});
}

TEST_F(InputService, EncoderCounterWrapsToSignedDeltas) {
    struct Case {
        int steps;
        Bytes first;
    };
    const Case cases[] = {{1, {2, 0, 0x01, 0x00}}, {-1, {2, 0, 0xFF, 0xFF}}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        run([&] {
            open_host_channel(IntercomChannelIdInput);
            encoder.turn(c.steps);
            while(encoder.turning()) wait_ms(10);
            wait_ms(200);
            const std::vector<Bytes> events = host_events();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.front(), c.first) << "the first report is the counter read as signed";
            int total = 0;
            for(const Bytes& e : events) {
                EXPECT_EQ(e[0], InputDeviceEncoder);
                total += static_cast<int16_t>(e[2] | (e[3] << 8));
            }
            EXPECT_EQ(total * c.steps > 0, true) << "the deltas add up in the turn's direction";
            EXPECT_EQ(local().size(), events.size());
        });
    }
}

TEST_F(InputService, AHostThatIsNotReadyHoldsNothingUp) {
    run([&] {
        ASSERT_TRUE(wait_until([&] { return host.synced(); }, 1000));
        wait_ms(300);  // the device's side of the channel is open
        // The host never announces the Input channel: the service keeps serving.
        tap(Key::Ok, 40);
        tap(Key::Back, 40);
        const uint32_t before = nimo_get_tick();
        EXPECT_EQ(input_get_absolute_state(input).buttons, 0);
        EXPECT_LE(nimo_get_tick() - before, 1u) << "the service's loop was blocked";
        EXPECT_EQ(local(), (std::vector<Bytes>{kOkPress, kOkRelease, kBackPress, Bytes{0, 0, 1, 1}}));
        EXPECT_TRUE(host_events().empty());
        // Once the host is ready, the held events follow in order.
        open_host_channel(IntercomChannelIdInput);
        ASSERT_TRUE(wait_until([&] { return host_events().size() == 4; }, 300));
        EXPECT_EQ(host_events(), (std::vector<Bytes>{kOkPress, kOkRelease, kBackPress, Bytes{0, 0, 1, 1}}));
    });
}

struct FailureCase {
    const char* what;
    LinkFailure how;
};

const FailureCase kLinkFailures[] = {
    {"the host stops reading", LinkFailure::HostStopsReading},
    {"the host asks for a handshake and falls silent", LinkFailure::HostAsksForAHandshakeAndFallsSilent},
};

// The channel opens from the service's loop: a link that dies first must not take the loop with it.
TEST_F(InputService, KeepsServingWhenTheLinkFailsAsItOpensTheChannel) {
    for(const FailureCase& c : kLinkFailures) {
        SCOPED_TRACE(c.what);
        run([&] {
            fail_link_after_handshake(c.how);
            tap(Key::Ok, 40);
            EXPECT_EQ(local(), (std::vector<Bytes>{kOkPress, kOkRelease}));
        });
    }
}

TEST_F(InputService, OutOfSyncEventsStillReachSubscribers) {
    host.answers_phase1 = false;
    run([&] {
        tap(Key::Ok, 40);
        EXPECT_EQ(local(), (std::vector<Bytes>{kOkPress, kOkRelease}));
    });
}

}  // namespace
}  // namespace panel_test
