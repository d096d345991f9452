// The encoder interface model on its own: how it decodes the knob's phases, and
// what it sees when the pins are not routed to it.
#include <gtest/gtest.h>

#include <functional>

#include "bus.h"
#include "chip.h"
#include "rotary_encoder.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo_hal/chip/qei.h"
#include "nimo_hal/gpio.h"
#include "nimo_hal/qei.h"
#include "nimo_hal/resources.h"
#include "np.h"
#include "register_access.h"

namespace {

// Turns a simulated knob wired to the chip's GPIO model and checks what the encoder interface
// model makes of the edges. Each body runs firmware-side calls and register accesses in simulated
// time; counters, levels and status are compared once it has returned. The tests cover counting
// per encoding mode, pins that are not routed to the block, and velocity windows.
class QeiModel : public ::testing::Test {
protected:
    // Resets devices, network processor and knob first, because the mode table calls this
    // repeatedly on one fixture and each case expects to count from zero.
    void run(const std::function<void()>& body) {
        sim::board::reset_devices();
        sim::np::reset();
        encoder.reset();
        core_test::run(body);
    }
    void turn_fully(int steps) {
        encoder.turn(steps);
        while(encoder.turning()) nimo_delay_ms(5);
    }

    sim::board::Chip chip;
    // Must stay below chip: it is constructed from chip.gpio, and members are initialised in
    // declaration order.
    sim::world::RotaryEncoder encoder{chip.gpio};  // the panel's knob
};

TEST_F(QeiModel, EncodingModeSetsCountsPerDetentAndStatusFollowsTheCounter) {
    struct Case {
        uint32_t mode;
        int steps;
        uint16_t counter;
        uint32_t status;
    };
    // The counter is steps times 1, 2 or 4, kept in 16 bits: one step back in X4 gives -4, read as
    // 0xFFFC. Mode 3 is none of the named modes and counts nothing, though the knob still moves.
    const Case cases[] = {
        {QEI_ENCODING_MODE_X1, +3, 3, QEI_INTR_POSITION_MATCH},
        {QEI_ENCODING_MODE_X1, -3, 0xFFFD, QEI_INTR_POSITION_CNT_RESET},
        {QEI_ENCODING_MODE_X2, +3, 6, QEI_INTR_POSITION_MATCH},
        {QEI_ENCODING_MODE_X4, +3, 12, QEI_INTR_POSITION_MATCH},
        {QEI_ENCODING_MODE_X4, -1, 0xFFFC, QEI_INTR_POSITION_CNT_RESET},
        {3, +3, 0, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " steps " << c.steps);
        uint32_t status = 0;
        run([&] {
            nimo_hal_qei_init();
            // Watched without the driver's handler: every interrupt masked.
            sim::board::write_register(QEI_INTR_MASK_REG, QEI_INTR_ALL);
            sim::board::write_register(QEI_CNTLR_INIT_REG, c.mode);
            turn_fully(c.steps);
            status = sim::board::read_register(QEI_INTR_STS_REG);
        });
        EXPECT_EQ(chip.qei.position(), c.counter);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(encoder.position(), c.steps);
    }
}

TEST_F(QeiModel, UnroutedPhasesCountNothing) {
    bool phase_a_closed = false;
    run([&] {
        // Pulled up, so the phases move, but plain GPIO rather than routed to the block.
        nimo_hal_gpio_init(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedHigh);
        nimo_hal_gpio_init(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedHigh);
        sim::board::write_register(QEI_CNTLR_INIT_REG, QEI_ENCODING_MODE_X4);
        encoder.set_edge_interval_ns(10'000'000);
        encoder.turn(1);
        nimo_delay_ms(15);  // between the first edge and the second
        // A closed phase pulls its pin low. Seeing that proves the edges reached the GPIO, so the
        // zero count comes from the missing routing.
        phase_a_closed = !chip.gpio.level(sim::board::GpioKind::Ulp, 9);
        while(encoder.turning()) nimo_delay_ms(5);
    });
    EXPECT_TRUE(phase_a_closed);
    EXPECT_EQ(encoder.position(), 1);
    EXPECT_EQ(chip.qei.position(), 0u);
}

TEST_F(QeiModel, WindowsEndAtOrAboveTheThresholdOrBelowIt) {
    uint32_t first_status = 0;
    uint32_t first_velocity = 0;
    uint32_t second_status = 0;
    run([&] {
        nimo_hal_qei_init();
        sim::board::write_register(QEI_INTR_MASK_REG, QEI_INTR_ALL);
        const uint64_t window_ms = chip.qei.window_ns() / 1'000'000;  // 28
        sim::board::write_register(QEI_CTRL_REG_SET, START_VELOCITY_CNTR);
        encoder.turn(5);  // a detent every 4 ms: all within the first window
        // The division dropped any fraction of a millisecond; the extra one puts the read after
        // the window's end.
        nimo_delay_ms(static_cast<uint32_t>(window_ms + 1));
        first_status = sim::board::read_register(QEI_INTR_STS_REG);
        first_velocity = sim::board::read_register(QEI_VELOCITY_VALUE_REG);
        // Acknowledges the first window's bits, so the second status shows only the window without
        // motion.
        sim::board::write_register(QEI_INTR_STS_REG, QEI_INTR_ALL);
        nimo_delay_ms(static_cast<uint32_t>(window_ms));
        second_status = sim::board::read_register(QEI_INTR_STS_REG);
    });
    // Turning the knob may set position bits as well, so only the two velocity bits are compared.
    EXPECT_EQ(first_status & (QEI_INTR_VELOCITY_COMPUTATION_OVER | QEI_INTR_VELOCITY_LESS_THAN_THRESHOLD),
              QEI_INTR_VELOCITY_COMPUTATION_OVER);
    EXPECT_EQ(first_velocity, 5u);
    EXPECT_EQ(second_status, QEI_INTR_VELOCITY_LESS_THAN_THRESHOLD);
}

}  // namespace
