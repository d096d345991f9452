// The encoder driver on the simulated encoder interface, with the knob turned in
// virtual time: its interrupt handler decides when movement starts, goes on and stops.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "bus.h"
#include "chip.h"
#include "rotary_encoder.h"
#include "clock_gates.h"
#include "core_fixture.h"
#include "nimo/core/critical.h"
#include "nimo/core/kernel.h"
#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/chip/qei.h"
#include "nimo_hal/cortex.h"
#include "nimo_hal/qei.h"
#include "nimo_hal/vectors.h"
#include "np.h"
#include "register_access.h"
#include "sim_cpu.h"
#include "vectors.h"

namespace {

namespace cg = chip::gpio;
using sim::board::GpioKind;

constexpr uint32_t kQeiGate = 1u << 8;  // NimoHalBusQEI_PCLK in the first gate pair
// 512 * 10000 cycles of the 180 MHz bus clock.
constexpr uint64_t kWindowNs = 28'444'444;
constexpr uint64_t kDetentNs = 4 * sim::world::RotaryEncoder::kDefaultEdgeIntervalNs;
constexpr double kHandlerNs = 10'000;
constexpr uint32_t kRestMask = QEI_INTR_VELOCITY_LESS_THAN_THRESHOLD | QEI_INTR_VELOCITY_COMPUTATION_OVER;
constexpr uint32_t kMovingMask = QEI_INTR_POSITION_CNT_RESET | QEI_INTR_POSITION_MATCH;

struct Report {
    int16_t delta;
    uint16_t counter;  // the hardware counter when the report came
    uint64_t at_ns;
};

class Qei : public ::testing::Test {
protected:
    // A freshly booted chip with the encoder driver initialised and reporting into `reports`.
    void run(const std::function<void()>& body) {
        sim::board::reset_devices();
        sim::np::reset();
        encoder.reset();
        reports.clear();
        core_test::run([&] {
            nimo_hal_cortex_init();
            sim::board::install_vectors(nimo_hal_vectors, NIMO_HAL_VECTOR_COUNT);
            nimo_hal_qei_init();
            nimo_hal_qei_set_delta_pos_callback(record, this);
            body();
        });
    }

    // Turns and waits until the knob has come to rest and the movement has been seen to stop.
    void turn_and_settle(int steps) {
        encoder.turn(steps);
        settle();
    }
    void settle() {
        while(encoder.turning()) nimo_delay_ms(10);
        nimo_delay_ms(3 * kWindowNs / 1'000'000);
    }

    static void record(int16_t delta, void* context) {
        auto* self = static_cast<Qei*>(context);
        self->reports.push_back({delta, self->chip.qei.position(), sim::cpu::now_ns()});
    }

    std::vector<int> deltas() const {
        std::vector<int> out;
        for(const Report& r : reports) out.push_back(r.delta);
        return out;
    }
    int total() const {
        return std::accumulate(reports.begin(), reports.end(), 0, [](int sum, const Report& r) { return sum + r.delta; });
    }

    sim::board::Chip chip;
    sim::world::RotaryEncoder encoder{chip.gpio};  // the panel's knob
    std::vector<Report> reports;
};

uint32_t function_of(const sim::board::Gpio& gpio, GpioKind kind, unsigned pin) {
    return (gpio.config(kind, pin) & cg::kModeMask) >> cg::kModeShift;
}

TEST_F(Qei, InitRoutesThePhasesAndProgramsTheBlock) {
    uint32_t mask = 0;
    run([&] { mask = sim::board::read_register(QEI_INTR_MASK_REG); });
    EXPECT_EQ(chip.core.clocks.gates.enabled(0) & kQeiGate, kQeiGate);
    struct Pin {
        GpioKind kind;
        unsigned pin;
        uint32_t function;
    };
    for(const Pin& p : {Pin{GpioKind::Ulp, 9, 6}, Pin{GpioKind::Ulp, 10, 6}, Pin{GpioKind::Hp, 73, 3},
                        Pin{GpioKind::Hp, 74, 3}}) {
        SCOPED_TRACE(p.pin);
        EXPECT_EQ(function_of(chip.gpio, p.kind, p.pin), p.function);
        EXPECT_NE(chip.gpio.config(p.kind, p.pin) & cg::kDirection, 0u) << "an input";
    }
    EXPECT_TRUE(chip.gpio.level(GpioKind::Ulp, 9)) << "pulled up at rest";
    EXPECT_TRUE(chip.gpio.level(GpioKind::Ulp, 10)) << "pulled up at rest";
    EXPECT_EQ(sim::board::read_register(QEI_CNTLR_INIT_REG) & QEI_ENCODING_MODE_MASK, QEI_ENCODING_MODE_X1);
    EXPECT_EQ(sim::board::read_register(QEI_CLK_FREQ_REG), 511u);
    EXPECT_EQ(sim::board::read_register(QEI_DELTA_TIME_REG), 10000u);
    EXPECT_EQ(sim::board::read_register(QEI_POSITION_MATCH_REG), 1u);
    EXPECT_EQ(sim::board::read_register(QEI_VELOCITY_REG), 1u);
    EXPECT_EQ(mask, kRestMask);
    EXPECT_EQ(chip.qei.window_ns(), kWindowNs);
}

TEST_F(Qei, FirstReportFromRestIsTheCounterAsASignedNumber) {
    struct Case {
        int steps;
        int16_t delta;
        uint16_t counter;
    };
    for(const Case& c : {Case{+1, +1, 0x0001}, Case{-1, -1, 0xFFFF}}) {
        SCOPED_TRACE(c.steps);
        uint64_t turned_at = 0;
        run([&] {
            turned_at = sim::cpu::now_ns();
            turn_and_settle(c.steps);
        });
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].delta, c.delta);
        EXPECT_EQ(reports[0].counter, c.counter);
        // As the knob reaches its detent, plus the few cycles the handler takes.
        EXPECT_NEAR(static_cast<double>(reports[0].at_ns - turned_at), kDetentNs, kHandlerNs);
    }
}

TEST_F(Qei, ReportsOncePerVelocityWindowWhileTurning) {
    struct Case {
        int steps;
        std::vector<int> deltas;
    };
    // A detent every 4 ms: the first one at once, then seven per 28.4 ms window.
    const Case cases[] = {
        {+20, {1, 7, 7, 5}},
        {-20, {-1, -7, -7, -5}},
        {+8, {1, 7}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        uint32_t mask_while_moving = 0;
        bool velocity_while_moving = false;
        run([&] {
            encoder.turn(c.steps);
            nimo_delay_ms(10);
            mask_while_moving = sim::board::read_register(QEI_INTR_MASK_REG);
            velocity_while_moving = chip.qei.velocity_running();
            settle();
        });
        EXPECT_EQ(deltas(), c.deltas);
        EXPECT_EQ(total(), c.steps);
        for(size_t i = 2; i < reports.size(); i++) EXPECT_EQ(reports[i].at_ns - reports[i - 1].at_ns, kWindowNs) << i;
        EXPECT_EQ(mask_while_moving, kMovingMask);
        EXPECT_TRUE(velocity_while_moving);
    }
}

TEST_F(Qei, MovementThatStopsResetsTheCounterToZero) {
    uint16_t counter_after_first = 0xAAAA;
    uint32_t mask_after_first = 0;
    bool velocity_after_first = true;
    std::vector<int> first;
    run([&] {
        turn_and_settle(5);
        counter_after_first = chip.qei.position();
        mask_after_first = sim::board::read_register(QEI_INTR_MASK_REG);
        velocity_after_first = chip.qei.velocity_running();
        first = deltas();
        reports.clear();
        turn_and_settle(-3);
    });
    EXPECT_EQ(first, (std::vector<int>{1, 4}));
    EXPECT_EQ(counter_after_first, 0u);
    EXPECT_EQ(mask_after_first, kRestMask);
    EXPECT_FALSE(velocity_after_first);
    // The next movement starts from 0 again: its first report is the counter itself.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].delta, -1);
    EXPECT_EQ(reports[0].counter, 0xFFFF);
    EXPECT_EQ(total(), -3);
    EXPECT_EQ(chip.qei.position(), 0u);
}

TEST_F(Qei, SlowTurnsStartAgainAtEveryDetent) {
    run([&] {
        // A detent every 40 ms: each window after one sees nothing, so each detent is a movement of its own.
        encoder.set_edge_interval_ns(10'000'000);
        turn_and_settle(3);
    });
    EXPECT_EQ(deltas(), (std::vector<int>{1, 1, 1}));
    for(const Report& r : reports) EXPECT_EQ(r.counter, 1u);
}

TEST_F(Qei, StepsMadeWhileTheStopWaitsAreNotLost) {
    // The window that finds the knob at rest ends while the interrupt is held off; the
    // knob moves on before the handler runs, and that step must still be reported.
    int64_t knob = 0;
    run([&] {
        encoder.turn(1);
        nimo_delay_ms(10);
        {
            nimo::CriticalSection held_off;
            sim::cpu::advance_ns(kWindowNs);
            sim::cpu::step();
            EXPECT_NE(sim::board::read_register(QEI_INTR_STS_REG) & QEI_INTR_VELOCITY_LESS_THAN_THRESHOLD, 0u);
            encoder.turn(1);
            sim::cpu::advance_ns(2 * kDetentNs);
            sim::cpu::step();
            EXPECT_EQ(chip.qei.position(), 2u);
        }
        settle();
        knob = encoder.position();
    });
    EXPECT_EQ(deltas(), (std::vector<int>{1, 1}));
    EXPECT_EQ(total(), knob);
    EXPECT_EQ(chip.qei.position(), 0u);
}

TEST_F(Qei, NullCallbackIsFatal) {
    sim::board::reset_devices();
    EXPECT_EQ(core_test::crash_message([] { nimo_hal_qei_set_delta_pos_callback(nullptr, nullptr); }),
              "NimoHalQei callback pointer NULL");
}

}  // namespace
