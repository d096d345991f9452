/*
 * Ties each key and switch position to its pin, its interrupt edges and the index its events
 * carry.
 */
#include "applications/services/input/input_i.h"
#include "nimo_hal/resources.h"

extern "C" {

// Buttons need both edges; a switch position reports only arrival, a falling edge, as the pins
// read low when active. Row order settles simultaneous presses.
const InputPin input_pins[] = {
    {&gpio_sw_ok, "Ok", GpioConditionRiseFall, InputDeviceButton, InputButtonOk},
    {&gpio_sw_back, "Back", GpioConditionRiseFall, InputDeviceButton, InputButtonBack},
    {&gpio_sw_start_pause, "Start/Pause", GpioConditionRiseFall, InputDeviceButton, InputButtonStart},
    {&gpio_sw_tessarin, "Switch Tessarin", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionTessarin},
    {&gpio_sw_status, "Switch Status", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionStatus},
    {&gpio_sw_off, "Switch Off", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionOff},
    {&gpio_sw_apps, "Switch Apps", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionApps},
    {&gpio_sw_settings, "Switch Settings", GpioConditionFall, InputDeviceSwitch, InputSwitchPositionSettings},
};
// Three buttons and five positions make 8, which also sizes key_states.
const size_t input_pins_count = sizeof(input_pins) / sizeof(input_pins[0]);

}  // extern "C"
