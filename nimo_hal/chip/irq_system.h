// Interrupts of the chip's system blocks that no driver of this firmware owns;
// they have names for crash dumps and a vector that returns at once.
#pragma once

enum : unsigned {
    QSPI_IRQn = 43,
    TASS_P2P_IRQn = 62,
};
