// The serial ports' pins.
#include "nimo_hal/resources.h"
#include "nimo_hal/serial_i.h"

namespace {

struct SerialPin {
    const GpioPin* gpio;
    GpioMode mode;
    GpioPull pull;
    GpioAltFn alt_fn;
};

// The pull-up holds RX at the idle level when nothing drives it, so a loose line does not look
// like a start bit.
constexpr SerialPin kUsart0Pins[] = {
    {&gpio_usart0_rx, GpioModeInput, GpioPullUp, GpioAltFnUsart0},
    {&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullNo, GpioAltFnUsart0},
};

// The internal routing pins take no pull.
constexpr SerialPin kUart1Pins[] = {
    {&gpio_uart1_rx, GpioModeInput, GpioPullUp, GpioAltFnSocOnUlp},
    {&gpio_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioAltFnSocOnUlp},
    {&gpio_i_uart1_rx, GpioModeInput, GpioPullNo, GpioAltFnUart1Rx},
    {&gpio_i_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioAltFnUart1Tx},
};

constexpr SerialPin kUlpuartPins[] = {
    {&gpio_ulp_uart_rx, GpioModeInput, GpioPullUp, GpioAltFnUlpOnSoc},
    {&gpio_ulp_uart_tx, GpioModeOutputPushPull, GpioPullNo, GpioAltFnUlpOnSoc},
};

struct SerialPins {
    const SerialPin* pins;
    size_t count;
};

// Takes the length from the array's type, so adding a pin to a table needs no count changed:
// kUart1Pins gives 4, the other two give 2.
template <size_t count>
constexpr SerialPins pins_of(const SerialPin (&pins)[count]) {
    return SerialPins{pins, count};
}

// Indexed by port id, so the order must follow NimoHalSerialId.
constexpr SerialPins kPortPins[NimoHalSerialIdMax] = {pins_of(kUsart0Pins), pins_of(kUart1Pins), pins_of(kUlpuartPins)};

}  // namespace

namespace nimo_hal_serial {

// Does not check the id itself; nimo_hal_serial_init does so before calling.
void configure_pins(NimoHalSerialId id) {
    const SerialPins& port = kPortPins[id];
    for(size_t index = 0; index < port.count; index++) {
        const SerialPin& pin = port.pins[index];
        nimo_hal_gpio_init_ex(pin.gpio, pin.mode, pin.pull, GpioSpeedHigh, pin.alt_fn);
    }
    // This port needs a second step: besides the pins in its table, two further pads are given the
    // UART function through a different call.
    if(id == NimoHalSerialIdUlpuart) {
        nimo_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, GpioAltFnUlpUart);
        nimo_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, GpioAltFnUlpUart);
    }
}

void route_flow_control_pins(bool routed) {
    if(routed) {
        // CTS is active low, so with the pull-up an unconnected CTS reads as "do not send", and
        // transmission waits.
        nimo_hal_gpio_init_ex(&gpio_usart0_cts, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnUsart0);
        nimo_hal_gpio_init_ex(&gpio_usart0_rts, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnUsart0);
    } else {
        // Without flow control RTS is no longer driven. nimo_hal_serial_init also comes through
        // here for USART0, as it starts with flow control off.
        nimo_hal_gpio_init_simple(&gpio_usart0_cts, GpioModeInput);
        nimo_hal_gpio_init_simple(&gpio_usart0_rts, GpioModeInput);
    }
}

}  // namespace nimo_hal_serial
