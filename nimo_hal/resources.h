// The board: its pin records and the set-up of its pins and pin interrupts.
#pragma once

#include "nimo_hal/gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Front panel: switch position Off and the keys Ok, Start/Pause, Back.
extern const GpioPin gpio_sw_off;
extern const GpioPin gpio_sw_ok;
extern const GpioPin gpio_sw_start_pause;
extern const GpioPin gpio_sw_back;
// Host-link request line (open-drain, shared with the host).
extern const GpioPin gpio_u5_irq;
// ULP-UART routing.
extern const GpioPin gpio_ulp_2;
extern const GpioPin gpio_ulp_i_3;
// Switch positions Apps and Status.
extern const GpioPin gpio_sw_apps;
extern const GpioPin gpio_sw_status;
// UART1 and the encoder phases.
extern const GpioPin gpio_uart1_rx;
extern const GpioPin gpio_encoder_a;
extern const GpioPin gpio_encoder_b;
extern const GpioPin gpio_uart1_tx;
// LED PWM and the ULP UART.
extern const GpioPin gpio_pwm_red;
extern const GpioPin gpio_ulp_uart_rx;
extern const GpioPin gpio_ulp_uart_tx;
extern const GpioPin gpio_pwm_green;
extern const GpioPin gpio_pwm_blue;
// Switch positions Tessarin and Settings.
extern const GpioPin gpio_sw_tessarin;
extern const GpioPin gpio_sw_settings;
// Host-link UART.
extern const GpioPin gpio_usart0_rts;
extern const GpioPin gpio_usart0_tx;
extern const GpioPin gpio_usart0_rx;
extern const GpioPin gpio_usart0_cts;
// Internal routing pins of UART1 and the encoder.
extern const GpioPin gpio_i_uart1_rx;
extern const GpioPin gpio_i_encoder_a;
extern const GpioPin gpio_i_encoder_b;
extern const GpioPin gpio_i_uart1_tx;

// Before the scheduler: GPIO clocks, pad selection, the front panel's input pins.
void nimo_hal_resources_init_early(void);
// Pin interrupt priorities and enables.
void nimo_hal_resources_init(void);

#ifdef __cplusplus
}
#endif
