// The encoder's interrupt handler: movement starts, once per velocity window
// while it goes on, and stops.
#include "nimo_hal/chip/qei.h"
#include "nimo_hal/qei_i.h"
#include "nimo_hal/ram_code.h"

namespace {

using nimo_hal_qei::nimo_hal_qei;

constexpr uint32_t kStartBits = QEI_INTR_POSITION_CNT_RESET | QEI_INTR_POSITION_MATCH;
constexpr uint32_t kWindowBits = QEI_INTR_VELOCITY_LESS_THAN_THRESHOLD | QEI_INTR_VELOCITY_COMPUTATION_OVER;

NIMO_HAL_RAM_CODE uint16_t position_counter() {
    return static_cast<uint16_t>(reg_read(QEI_POSITION_CNT_REG) & QEI_POSITION_MASK);
}

NIMO_HAL_RAM_CODE void report(uint16_t counter) {
    if(nimo_hal_qei.state == HalQeiStateIDLE) {
        nimo_hal_qei.pos = 0;
        return;
    }
    // The counter wraps at 16 bits, so the signed difference is the movement either way.
    const int16_t delta = static_cast<int16_t>(static_cast<uint16_t>(counter - nimo_hal_qei.pos));
    NimoHalQeiDeltaPosCallback callback = nimo_hal_qei.delta_pos_callback;
    if(delta != 0 && callback != nullptr) callback(delta, nimo_hal_qei.context);
    nimo_hal_qei.pos = counter;
}

NIMO_HAL_RAM_CODE void on_movement_start() {
    if(nimo_hal_qei.state == HalQeiStateIDLE) {
        nimo_hal_qei.state = HalQeiStateStart;
        report(position_counter());
        reg_write(QEI_INTR_MASK_REG, kStartBits);
        reg_write(QEI_INTR_UNMASK_REG, kWindowBits);
        reg_write(QEI_CTRL_REG_SET, START_VELOCITY_CNTR);
        // A window verdict left over from the previous movement says nothing about this one.
        reg_write(QEI_INTR_STS_REG, kWindowBits);
    }
    reg_write(QEI_INTR_STS_REG, kStartBits);
}

NIMO_HAL_RAM_CODE void on_window_over() {
    nimo_hal_qei.state = HalQeiStateRotation;
    report(position_counter());
    reg_write(QEI_INTR_STS_REG, QEI_INTR_VELOCITY_COMPUTATION_OVER);
}

NIMO_HAL_RAM_CODE void zero_position_counter() {
    reg_write(QEI_POSITION_CNT_REG, 0);
    reg_write(QEI_POSITION_CNT_REG, reg_read(QEI_POSITION_CNT_REG));
}

NIMO_HAL_RAM_CODE void on_stopped() {
    // Counts since the last window's report (a step that came while this interrupt
    // waited) would be dropped by the report in IDLE: hand them over first.
    report(position_counter());
    nimo_hal_qei.state = HalQeiStateIDLE;
    report(position_counter());
    reg_write(QEI_CTRL_REG_RESET, START_VELOCITY_CNTR);
    reg_write(QEI_INTR_STS_REG, kWindowBits);
    reg_write(QEI_INTR_MASK_REG, kWindowBits);
    // The next movement starts from 0, so its first report is the counter itself.
    zero_position_counter();
    reg_write(QEI_INTR_UNMASK_REG, kStartBits);
}

}  // namespace

namespace nimo_hal_qei {

NIMO_HAL_RAM_CODE void isr(void* /*context*/) {
    const uint32_t status = reg_read(QEI_INTR_STS_REG);
    if((status & kStartBits) != 0) on_movement_start();
    if((status & QEI_INTR_VELOCITY_COMPUTATION_OVER) != 0) on_window_over();
    if((status & QEI_INTR_VELOCITY_LESS_THAN_THRESHOLD) != 0) on_stopped();
}

}  // namespace nimo_hal_qei
