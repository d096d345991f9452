// A 16550-style UART as the chip has three of (register map in
// nimo_hal/chip/uart.h): transmit and receive FIFOs, the divisor registers
// with their fraction, line and modem control with RTS and automatic flow
// control, interrupt identification, and the request lines of the µDMA.
//
// The outside world: transmitted bytes leave the transmit FIFO one per
// character time (from the divisor and the line format, in simulated time)
// into the sink, which may refuse a byte: it then stays on the line, the line
// holds, and it is offered again after sink_ready(). Received bytes come in
// through offer(), which takes only what the receive FIFO has room for while
// RTS is asserted; each taken byte reaches the FIFO one character time after
// the previous one. No byte is ever dropped or invented.
//
// The transmitter keeps its FIFO level by the character clock: whenever the
// firmware, the µDMA or the model itself looks, the characters through by then
// have left, and the one on the line began where the one before it ended. So a
// burst needs no action per character: one falls due when the FIFO empties
// (the empty interrupt and the µDMA's request) and one when the line falls
// idle, and the characters through meanwhile reach the sink together, at the
// latest a FIFO's worth of character times after their own. A sink that
// refuses one holds the line from that character's end on, as if it had
// refused it then: nobody looked in between. A processor that wakes late
// (real time) likewise finds received characters due at once: they reach the
// FIFO together, as far as it has room, each still at its own character time
// as far as the model's clock goes.
//
// Host threads may call offer(), receive_room() and sink_ready(); everything
// else runs on the simulated processor. The callbacks (sink, receive-ready,
// DMA request change) run on the processor, without the model's lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"
#include "sim_cpu.h"

namespace sim::board {

class Udma;

class Uart : public Device {
public:
    // Transmitted bytes, oldest first; returns how many of the leading ones
    // the outside takes now. `idle`: no character follows them on the line
    // for now, so that the outside need not wait for more before passing them on.
    using BulkSink = std::function<size_t(const uint8_t* data, size_t size, bool idle)>;
    // One transmitted byte; false when the outside cannot take it now.
    using Sink = std::function<bool(uint8_t byte)>;
    using Notify = std::function<void()>;

    // Registers at `base`; `irq`: the interrupt line; `clock_hz`: the serial clock.
    Uart(std::string name, uint32_t base, unsigned irq, uint32_t clock_hz = sim::cpu::kCoreClockHz);
    ~Uart() override;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void read_burst(uint32_t offset, uint32_t* values, size_t count) override;
    void write_burst(uint32_t offset, const uint32_t* values, size_t count) override;
    void reset() override;
    // Maps the registers at the model's base (sim::board::map).
    void map();

    // Without a sink transmitted bytes leave into an unconnected line. Set
    // on the processor, as the sink is called there without the lock.
    void set_bulk_sink(BulkSink sink);
    // The same, byte by byte.
    void set_sink(Sink sink);
    // The sink may take bytes again: a held byte is offered at once.
    void sink_ready();

    // Takes the leading bytes of `data` that fit; returns how many.
    size_t offer(const uint8_t* data, size_t size);
    // How many bytes offer() would take now.
    size_t receive_room();
    // Called once half the receive FIFO is free again after an offer() that
    // could not take everything, so that a feeding thread wakes once per
    // half FIFO rather than once per byte.
    void set_receive_ready(Notify notify);

    // Request lines of the µDMA, as the number of single transfers they ask
    // for one after the other (0: the line is low): the receive FIFO holds
    // bytes; the transmit FIFO has room (DMA mode 1) or is empty (mode 0).
    size_t rx_dma_request();
    size_t tx_dma_request();
    // Called whenever a request line may have risen.
    void set_dma_request_changed(Notify notify);

    // What the firmware programmed, for tests and the board.
    uint32_t divisor();
    uint32_t fcr();
    uint32_t mcr();
    uint32_t lcr();
    // RTS as the other end sees it: asserted while offer() would take a byte.
    bool rts();
    // Character time at the programmed divisor and line format; 0 while the divisor is 0.
    uint64_t character_ns();
    size_t tx_level();
    size_t rx_level();
    uint32_t base() const { return base_; }

private:
    struct Effects;

    uint32_t read_locked(uint32_t offset);
    void write_locked(uint32_t offset, uint32_t value);
    void write_fcr(uint32_t value);
    uint32_t read_rbr();
    void write_thr(uint8_t byte);
    uint32_t lsr_value() const;
    uint32_t usr_value() const;
    uint32_t iir_value();
    uint32_t interrupt_id() const;
    size_t fifo_capacity() const;
    size_t rx_trigger_level() const;
    size_t room_locked() const;
    uint64_t character_ns_locked() const;
    void update_character_ns();
    uint64_t line_character_ns() const;
    size_t rx_request_locked() const;
    size_t tx_request_locked() const;

    void start_shift(uint64_t begin_ns);
    void pop_tx_fifo();
    size_t due_characters() const;
    void catch_up(std::unique_lock<std::mutex>& guard);
    // Defined, and used, in uart.cpp only.
    template <typename Look>
    void look_now(Look look);
    void shifted(size_t taken, size_t offered, uint64_t readies);
    uint64_t next_tx_event_ns() const;
    void schedule_tx();
    void tx_event();
    void schedule_arrival(uint64_t when_ns);
    void resume_line();
    void arrival();
    void arm_char_timeout(uint64_t from_ns);
    void char_timeout();
    void update_interrupt();
    Effects before_change() const;
    void conclude(Effects& effects);
    void deliver(const Effects& effects);
    void cancel_deadlines();

    const std::string name_;
    const uint32_t base_;
    const unsigned irq_;
    const uint32_t clock_hz_;

    std::mutex mutex_;
    BulkSink sink_;
    Notify receive_ready_;
    Notify dma_request_changed_;

    // Registers.
    uint32_t ier_ = 0;
    uint32_t fcr_ = 0;
    uint32_t lcr_ = 0;
    uint32_t mcr_ = 0;
    uint32_t scr_ = 0;
    uint32_t dll_ = 0;
    uint32_t dlh_ = 0;
    uint32_t dlf_ = 0;
    uint64_t character_ns_ = 0;  // from the registers above

    // Transmitter: FIFO, then the shift register on the line.
    std::deque<uint8_t> tx_fifo_;
    // DMA mode 1: the transmit request rises as the FIFO empties and falls
    // once it is full again, so the µDMA refills it a burst at a time.
    bool tx_dma_wanted_ = true;
    std::optional<uint8_t> shifting_;
    bool held_ = false;  // the sink refused the byte in the shift register
    uint64_t sink_readies_ = 0;  // sink_ready() calls so far, held byte or not
    uint64_t shift_end_ns_ = 0;  // when the character on the line is through
    bool delivering_ = false;    // the sink is being called: a look from inside it changes nothing
    uint64_t tx_event_ns_ = UINT64_MAX;  // when tx_deadline_ falls due
    sim::cpu::DeadlineId tx_deadline_ = 0;

    // Receiver: bytes taken from outside on their way through the line, then the FIFO.
    std::deque<uint8_t> line_;
    std::deque<uint8_t> rx_fifo_;
    uint8_t last_rbr_ = 0;
    uint64_t line_free_ns_ = 0;  // when the last character arrived
    uint64_t arrival_ns_ = 0;    // when the next one arrives
    sim::cpu::DeadlineId arrival_deadline_ = 0;
    sim::cpu::DeadlineId timeout_deadline_ = 0;
    bool waiting_for_room_ = false;

    // Interrupt sources that are events rather than levels.
    bool thr_empty_pending_ = false;
    bool char_timeout_pending_ = false;
};

// The serial-clock selection of the three UARTs (layout in
// nimo_hal/chip/uart.h): a switch takes no time, so its acknowledge bit is
// set as soon as the selection is written. Ports are numbered as the
// firmware's serial ids: USART0, UART1, ULP UART.
class SerialClockSelect {
public:
    // Maps both register groups (sim::board::map).
    void map();
    uint32_t selection(unsigned port) const;
    uint32_t divider(unsigned port) const;

private:
    static constexpr unsigned kPorts = 3;
    static constexpr unsigned kM4Ports = 2;  // USART0 and UART1; their group holds the acknowledge bits

    // The config words of ports [first, first + count), then, in the M4 group, the acknowledge word.
    class Words : public Device {
    public:
        Words(SerialClockSelect& owner, unsigned first, unsigned count) : owner_(owner), first_(first), count_(count) {}
        uint32_t read(uint32_t offset) override;
        void write(uint32_t offset, uint32_t value) override;
        void reset() override;

    private:
        SerialClockSelect& owner_;
        const unsigned first_;
        const unsigned count_;
    };

    uint32_t config_[kPorts] = {};
    uint32_t switched_ = 0;
    Words m4_{*this, 0, kM4Ports};
    Words ulp_{*this, kM4Ports, kPorts - kM4Ports};
};

// Wires `uart` to two channels of the µDMA: the controller reaches its data
// register and sees its request lines.
void connect_dma(Uart& uart, Udma& udma, unsigned rx_channel, unsigned tx_channel);

}  // namespace sim::board
