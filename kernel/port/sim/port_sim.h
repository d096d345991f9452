// What the processor model needs of the kernel port beside it.
#pragma once

namespace port_sim {

// The scheduler run ends after a halt (unit tests that inspect a crash).
[[noreturn]] void end_after_halt();
// The calling host thread stops executing firmware for good.
[[noreturn]] void block_for_ever();
// Drops every task and hands over to `handler` in the context that started the scheduler.
[[noreturn]] void reset(void (*handler)());

}  // namespace port_sim
