/*
 * Keeps the PWM block's registers as plain values and works out from them what colour the status
 * light shows. Bus accesses enter through read() and write(), which take mutex_ and hand over to
 * the _locked helpers; these split an offset into a block-wide register or a channel and its
 * register. For the light, component() asks lit(), then period() and duty(), and turns the on-time
 * back into a colour value. Those calls lock mutex_ for themselves, and it is not recursive, so
 * they must not be made with it held.
 */
#include "pwm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/chip/mcpwm.h"

namespace sim::board {

namespace {

constexpr unsigned kNoPin = ~0u;
// The board's wiring of the channels' outputs to HP pins.
constexpr unsigned kChannelPin[Pwm::kChannels] = {7, kNoPin, 11, 15};
constexpr uint32_t kPwmFunction = 10;
constexpr uint32_t kParamMask = TMR_OPERATING_MODE_MASK | POST_SCALE_MASK | PRE_SCALE_MASK | OUTPUT_MODE_INDEPENDENT;
constexpr uint32_t kChannelBits = (1u << Pwm::kChannels) - 1;
constexpr unsigned kComponentMax = 255;
constexpr unsigned kComponentShift = 8;

// Ends the program, so a wrong register address shows at once instead of reading as some value.
// Being noreturn, it also lets read_locked() end in a default case that returns nothing.
[[noreturn]] void bad_access(uint32_t offset) {
    std::fprintf(stderr, "simulated MCPWM: no register at offset 0x%x\n", offset);
    std::abort();
}

void check_channel(unsigned channel) {
    if(channel >= Pwm::kChannels) {
        std::fprintf(stderr, "simulated MCPWM: no channel %u\n", channel);
        std::abort();
    }
}

// Constexpr so that the results can serve as case labels, where two registers at the same offset
// would fail to compile.
constexpr uint32_t offset_of(RegAddress address) {
    return address - MCPWM_BASE;
}

}  // namespace

Pwm::Pwm(Gpio& gpio) : gpio_(gpio) {}

void Pwm::map() {
    board::map(MCPWM_BASE, MCPWM_BLOCK_SIZE, this, "MCPWM");
}

// Clears the run bits along with the update hold and the channels, so the light stays dark until
// the channels are started again.
void Pwm::reset() {
    std::lock_guard guard(mutex_);
    polarity_ = 0;
    running_ = 0;
    counter_reset_ = 0;
    duty_ctrl_ = 0;
    common_ = 0;
    channels_.fill(Channel{});
}

uint32_t Pwm::read(uint32_t offset) {
    std::lock_guard guard(mutex_);
    return read_locked(offset);
}

void Pwm::write(uint32_t offset, uint32_t value) {
    std::lock_guard guard(mutex_);
    write_locked(offset, value);
}

uint32_t Pwm::read_locked(uint32_t offset) const {
    switch(offset) {
    case offset_of(PWM_OUTPUT_POLARITY_REG):
        return polarity_;
    case offset_of(PWM_TIME_PRD_RUN_SET_REG):
    case offset_of(PWM_TIME_PRD_RUN_RESET_REG):
        return running_;
    case offset_of(PWM_TIME_PRD_CNTR_RST_FRM_REG):
        return counter_reset_;
    case offset_of(PWM_DUTYCYCLE_CTRL_SET_REG):
    case offset_of(PWM_DUTYCYCLE_CTRL_RESET_REG):
        return duty_ctrl_;
    case offset_of(PWM_TIME_PRD_COMMON_REG):
        return common_;
    default:
        break;
    }
    // Offsets below the channel area must be refused before the subtraction, which would wrap in
    // unsigned arithmetic. Past this check, the quotient picks the channel and the remainder the
    // register within it.
    if(offset < MCPWM_CHANNEL_OFFSET) bad_access(offset);
    const unsigned channel = (offset - MCPWM_CHANNEL_OFFSET) / MCPWM_CHANNEL_STRIDE;
    if(channel >= kChannels) bad_access(offset);
    const Channel& c = channels_[channel];
    switch((offset - MCPWM_CHANNEL_OFFSET) % MCPWM_CHANNEL_STRIDE) {
    case PWM_TIME_PRD_WR_OFFSET:
        return c.period;
    case PWM_TIME_PRD_CNTR_WR_OFFSET:
        return c.counter_start;
    case PWM_TIME_PRD_PARAM_OFFSET:
        return c.param;
    case PWM_DUTYCYCLE_WR_OFFSET:
        return c.duty_written;
    default:
        bad_access(offset);
    }
}

void Pwm::write_locked(uint32_t offset, uint32_t value) {
    switch(offset) {
    case offset_of(PWM_OUTPUT_POLARITY_REG):
        polarity_ = value & (POLARITY_LOW_SIDE | POLARITY_HIGH_SIDE);
        return;
    case offset_of(PWM_TIME_PRD_RUN_SET_REG):
        running_ |= value & kChannelBits;
        return;
    case offset_of(PWM_TIME_PRD_RUN_RESET_REG):
        // No mask is needed here: clearing bits cannot bring in one outside kChannelBits.
        running_ &= ~value;
        return;
    case offset_of(PWM_TIME_PRD_CNTR_RST_FRM_REG):
        counter_reset_ = value & kChannelBits;
        return;
    case offset_of(PWM_DUTYCYCLE_CTRL_SET_REG):
        duty_ctrl_ |= value & DUTYCYCLE_UPDATE_HOLD;
        return;
    case offset_of(PWM_DUTYCYCLE_CTRL_RESET_REG):
        duty_ctrl_ &= ~value;
        // Releasing the hold applies what was written meanwhile.
        if((duty_ctrl_ & DUTYCYCLE_UPDATE_HOLD) == 0) {
            // While no hold is set, duty_effective equals the masked duty_written in every
            // channel. Copying all channels under one lock restores that rule and makes duties
            // written during a hold change together.
            for(Channel& c : channels_) c.duty_effective = static_cast<uint16_t>(c.duty_written & PWM_VALUE_MASK);
        }
        return;
    case offset_of(PWM_TIME_PRD_COMMON_REG):
        common_ = value & PWM_TIME_PRD_USE_0TH_TIMER_ONLY;
        return;
    default:
        break;
    }
    if(offset < MCPWM_CHANNEL_OFFSET) bad_access(offset);
    const unsigned channel = (offset - MCPWM_CHANNEL_OFFSET) / MCPWM_CHANNEL_STRIDE;
    if(channel >= kChannels) bad_access(offset);
    write_channel(channel, (offset - MCPWM_CHANNEL_OFFSET) % MCPWM_CHANNEL_STRIDE, value);
}

void Pwm::write_channel(unsigned channel, uint32_t reg, uint32_t value) {
    Channel& c = channels_[channel];
    switch(reg) {
    case PWM_TIME_PRD_WR_OFFSET:
        c.period = value & PWM_VALUE_MASK;
        return;
    case PWM_TIME_PRD_CNTR_WR_OFFSET:
        c.counter_start = value & PWM_VALUE_MASK;
        return;
    case PWM_TIME_PRD_PARAM_OFFSET:
        c.param = value & kParamMask;
        return;
    case PWM_DUTYCYCLE_WR_OFFSET:
        // Kept whole for duty_register(). Under a hold the effective duty stays at its old value
        // until the release copies this one.
        c.duty_written = value;
        if((duty_ctrl_ & DUTYCYCLE_UPDATE_HOLD) == 0) c.duty_effective = static_cast<uint16_t>(value & PWM_VALUE_MASK);
        return;
    default:
        bad_access(MCPWM_CHANNEL_OFFSET + channel * MCPWM_CHANNEL_STRIDE + reg);
    }
}

uint16_t Pwm::duty(unsigned channel) const {
    check_channel(channel);
    std::lock_guard guard(mutex_);
    return channels_[channel].duty_effective;
}

uint32_t Pwm::duty_register(unsigned channel) const {
    check_channel(channel);
    std::lock_guard guard(mutex_);
    return channels_[channel].duty_written;
}

uint16_t Pwm::period(unsigned channel) const {
    check_channel(channel);
    std::lock_guard guard(mutex_);
    // In common mode every channel runs on channel 0's period, whatever its own period register
    // holds.
    const unsigned base = (common_ & PWM_TIME_PRD_USE_0TH_TIMER_ONLY) != 0 ? 0 : channel;
    return static_cast<uint16_t>(channels_[base].period);
}

bool Pwm::running(unsigned channel) const {
    check_channel(channel);
    std::lock_guard guard(mutex_);
    const uint32_t bit = 1u << channel;
    return (running_ & bit) != 0 && (counter_reset_ & bit) == 0;
}

bool Pwm::routed(unsigned channel) const {
    check_channel(channel);
    if(kChannelPin[channel] == kNoPin) return false;
    // The pin model is asked on each call, so a new pin function or direction shows at once. No
    // lock is taken, as no changing state of this class is read.
    const uint32_t config = gpio_.config(GpioKind::Hp, kChannelPin[channel]);
    const uint32_t function = (config & chip::gpio::kModeMask) >> chip::gpio::kModeShift;
    return function == kPwmFunction && (config & chip::gpio::kDirection) == 0;
}

bool Pwm::lit(unsigned channel) const {
    return running(channel) && routed(channel);
}

uint8_t Pwm::component(unsigned channel) const {
    if(!lit(channel)) return 0;
    const uint32_t period_ticks = period(channel);
    if(period_ticks == 0) return 0;
    // The duty is capped at the period so that the subtraction for an active-low output cannot
    // wrap below zero.
    uint32_t on = std::min<uint32_t>(duty(channel), period_ticks);
    {
        std::lock_guard guard(mutex_);
        // An active-low output lights the LED for the rest of the period.
        if((polarity_ & POLARITY_HIGH_SIDE) == 0) on = period_ticks - on;
    }
    // The smallest c with (c * period) >> 8 == on: the firmware's formula undone.
    const uint32_t c = ((on << kComponentShift) + period_ticks - 1) / period_ticks;
    // Rounding up makes good the rounding down of the shift: with a period of 1000 and 500 ticks
    // on, (128000 + 999) / 1000 is 128, and 128 * 1000 >> 8 is 500 again. A full on-time gives
    // 256, hence the cap.
    return static_cast<uint8_t>(std::min<uint32_t>(c, kComponentMax));
}

Pwm::Rgb Pwm::light() const {
    return Rgb{component(0), component(2), component(3)};
}

}  // namespace sim::board
