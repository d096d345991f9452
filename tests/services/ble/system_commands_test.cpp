// The system commands as the host drives them: the radio side created once,
// switched on and off, queried, and its bond forgotten; commands that need
// the radio side before BleCommandInit are answered without it.
#include "ble_fixture.h"
#include "scripted_radio.h"

namespace ble_test {
namespace {

// Clears the scripted radio before each test, so the call counts checked below belong to that test
// alone.
class SystemCommandsTest : public BleTest {
protected:
    void SetUp() override { reset_radio(); }
};

// The co-processor answers with the request itself, source System and type
// Response, reserved bytes as they came.
void expect_echo(const Bytes& request, const std::optional<Frame>& answer) {
    // Ends just this helper when there is no answer; the calling test goes on, already marked as
    // failed.
    ASSERT_TRUE(answer.has_value());
    Bytes expected = request;
    // Only the source and type bytes differ between request and answer, so any payload must come
    // back byte for byte.
    expected[0] = kSystem;
    expected[1] = kResponse;
    EXPECT_EQ(answer->raw, expected);
}

TEST_F(SystemCommandsTest, StateIsResetUntilAllFourServicesAreInitialisedThenReady) {
    run([&] {
        EXPECT_EQ(get_state(), 0);
        ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
        for(uint8_t service : {kDeviceInfo, kBattery, kNordicUart}) {
            ASSERT_TRUE(exchange(service_frame(kRequest, kServiceInit, service, default_init_data(service))));
            // Asked after each service, so that a state turning ready too early is caught at the
            // service that caused it.
            EXPECT_EQ(get_state(), 0) << "after service " << int{service};
        }
        ASSERT_TRUE(exchange(service_frame(kRequest, kServiceInit, kHm10Uart, default_init_data(kHm10Uart))));
        EXPECT_EQ(get_state(), 2);
        // The log must show the change once: the three earlier registrations may not announce it.
        EXPECT_EQ(log_count("State changed to: 2"), 1u);
        EXPECT_EQ(radio.registered.size(), 4u);
    });
}

// The payloads differ in length, and Disable has none, so the echo is checked with and without
// extra bytes. Each command must reach the radio exactly once.
TEST_F(SystemCommandsTest, InitEnableAndDisableReachTheRadioAndEchoTheRequest) {
    run([&] {
        const Bytes init = system_frame(kRequest, kInit, {1, 2});
        expect_echo(init, exchange(init));
        const Bytes enable = system_frame(kRequest, kEnable, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x7F});
        expect_echo(enable, exchange(enable));
        const Bytes disable = system_frame(kRequest, kDisable);
        expect_echo(disable, exchange(disable));
        EXPECT_EQ(radio.inits, 1);
        EXPECT_EQ(radio.starts, 1);
        EXPECT_EQ(radio.stops, 1);
    });
}

// Asked with no bond and then with one. The answer's data byte is what the worker returned, 0 or
// 1, so this command is not a plain echo.
TEST_F(SystemCommandsTest, ForgetPairingAnswersWhetherABondWasDeleted) {
    run([&] {
        ASSERT_TRUE(exchange(system_frame(kRequest, kInit)).has_value());
        std::optional<Frame> answer = exchange(system_frame(kRequest, kForgetPairing));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->data, Bytes{0});
        radio.bond = true;
        answer = exchange(system_frame(kRequest, kForgetPairing));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->data, Bytes{1});
    });
}

// A response from the host must not be taken for a command. The sum of the counters is 0 only if
// none of them moved.
TEST_F(SystemCommandsTest, ASystemResponseFromTheHostProducesNothing) {
    run([&] {
        for(uint8_t command : {kInit, kEnable, kDisable, kGetState, kForgetPairing}) {
            EXPECT_FALSE(exchange(system_frame(kResponse, command, {4}), 200).has_value()) << int{command};
        }
        EXPECT_EQ(radio.inits + radio.starts + radio.stops + radio.forgets, 0);
        // Also shows that the service still answers requests after the five frames it ignored.
        EXPECT_EQ(get_state(), 0);
    });
}

// Before BleCommandInit there is no radio side to switch: each command is
// answered as usual and the radio is left alone.
TEST_F(SystemCommandsTest, CommandsBeforeInitAreAnsweredWithoutTheRadio) {
    run([&] {
        const Bytes enable = system_frame(kRequest, kEnable, {9});
        expect_echo(enable, exchange(enable));
        const Bytes disable = system_frame(kRequest, kDisable);
        expect_echo(disable, exchange(disable));
        // With a bond present, an answer of 0 can only mean that the worker was not asked.
        radio.bond = true;
        const std::optional<Frame> forget = exchange(system_frame(kRequest, kForgetPairing));
        ASSERT_TRUE(forget.has_value());
        EXPECT_EQ(forget->data, Bytes{0}) << "nothing was deleted";
        const std::optional<Frame> init =
            exchange(service_frame(kRequest, kServiceInit, kBattery, default_init_data(kBattery)));
        ASSERT_TRUE(init.has_value());
        EXPECT_EQ(init->raw, device_frame(kResponse, kServiceInit, kBattery));
        EXPECT_EQ(radio.starts + radio.stops + radio.forgets, 0);
        EXPECT_TRUE(radio.registered.empty());
        EXPECT_EQ(ble()->services[kBattery]->state, BleServiceStateReset);
        // One line each for Enable, Disable and Forget Pairing. The service's Init is refused
        // further down, with its own message, counted next.
        EXPECT_EQ(log_count("Radio not initialised"), 3u);
        EXPECT_EQ(log_count("Battery Service - radio not initialised"), 1u);
    });
}

// Sent after everything is registered, when creating the radio side again would do the most harm:
// the services, their handles and the ready state must survive it.
TEST_F(SystemCommandsTest, ASecondInitIsAnsweredAndCreatesNothing) {
    run([&] {
        init_all();
        const Bytes again = system_frame(kRequest, kInit, {3});
        expect_echo(again, exchange(again));
        EXPECT_EQ(radio.inits, 1);
        EXPECT_EQ(radio.registered.size(), 4u);
        EXPECT_EQ(get_state(), 2);
    });
}

}  // namespace
}  // namespace ble_test
