// The µDMA controller in the ARM PL230 programming model (register map in
// nimo_hal/chip/udma.h). The controller reads its control-descriptor table
// from firmware memory; a channel that is enabled and requested (by its
// peripheral's request line, or by software) moves one item per request
// between memory and a peripheral register, writes the remaining count back
// into its descriptor, and at the end of the cycle sets the descriptor's
// cycle type to Stop, disables the channel, sets its bit in
// UDMA_DONE_STATUS_REG and raises the completion interrupt.
//
// Cycle types: basic, auto-request and ping-pong; scatter-gather sets the
// error flag (ERR_CLR) and disables the channel. Peripheral requests are
// single requests: one item each. A software request moves 2^R_power items,
// or, in an auto-request cycle, the whole cycle.
//
// The controller works on the simulated processor: when a request line may
// have changed it looks at its channels at the processor's next step, and
// moves as many items as the requests allow in one go. A peripheral tells how
// many single requests it makes one after the other, so that a run of them
// reaches its register as one burst of accesses (Device::write_burst).
// request_changed() may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "bus.h"
#include "nimo_hal/chip/irq.h"
#include "plain_registers.h"
#include "sim_cpu.h"

namespace sim::board {

class Udma : public Device {
public:
    explicit Udma(unsigned irq = UDMA0_IRQn);
    ~Udma() override;
    Udma(const Udma&) = delete;
    Udma& operator=(const Udma&) = delete;

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    // Maps the controller, its request gate and its set-up word at their chip addresses.
    void map();

    // The chip's request-enable register block (at udma::REQUEST_GATE_BASE).
    Device& request_gate() { return gate_; }
    // The set-up word (at udma::DMA_SETUP): kept, with no effect on the model.
    Device& setup_word() { return setup_; }

    // The controller reaches [base, base + size) through `device`'s registers
    // instead of memory.
    void attach_registers(uint32_t base, uint32_t size, Device* device);
    // `requests` tells how many single transfers the peripheral of `channel`
    // asks for now, one after the other (0: its request line is low).
    void connect_request(unsigned channel, std::function<uint32_t()> requests);
    void request_changed();

    uint32_t done_status() const { return done_; }
    uint32_t enabled_channels() const { return enabled_; }

private:
    class RequestGate : public Device {
    public:
        explicit RequestGate(Udma& udma) : udma_(udma) {}
        uint32_t read(uint32_t offset) override;
        void write(uint32_t offset, uint32_t value) override;
        void reset() override { enable_ = 0; }
        uint32_t enable() const { return enable_; }

    private:
        Udma& udma_;
        uint32_t enable_ = 0;
    };

    struct Window {
        uint32_t base;
        uint32_t size;
        Device* device;
    };

    struct Descriptor {
        uint32_t address;  // where the descriptor lies in memory
        uint32_t src_end;
        uint32_t dst_end;
        uint32_t control;
    };

    void service();
    void serve_all();
    bool serve(unsigned channel);
    uint32_t peripheral_requests(unsigned channel) const;
    Descriptor load(unsigned channel) const;
    void move_items(const Descriptor& descriptor, uint32_t remaining, uint32_t count);
    void fetch(uint32_t address, uint32_t increment, uint32_t width, uint32_t count);
    void store(uint32_t address, uint32_t increment, uint32_t width, uint32_t count);
    const Window* register_burst(uint32_t address, uint32_t increment) const;
    static uint32_t item_address(uint32_t address, uint32_t increment, uint32_t index);
    uint32_t read_item(uint32_t address, uint32_t width) const;
    void write_item(uint32_t address, uint32_t width, uint32_t value) const;
    void complete(unsigned channel, uint32_t cycle);
    void disable(unsigned channel);
    const Window* window(uint32_t address) const;

    const unsigned irq_;
    RequestGate gate_;
    PlainRegisters setup_{1};
    std::vector<Window> windows_;
    std::array<std::function<uint32_t()>, 32> requests_;
    std::vector<uint32_t> items_;  // a burst on its way from source to destination
    std::atomic<bool> service_pending_{false};
    std::atomic<uint64_t> changes_{0};  // calls of request_changed() so far
    std::atomic<sim::cpu::DeadlineId> service_deadline_{0};

    uint32_t cfg_ = 0;
    uint32_t ctrl_base_ = 0;
    uint32_t sw_request_ = 0;
    uint32_t useburst_ = 0;
    uint32_t req_mask_ = 0;
    uint32_t enabled_ = 0;
    uint32_t alternate_ = 0;
    uint32_t priority_ = 0;
    uint32_t error_ = 0;
    uint32_t done_ = 0;
    uint32_t config_ctrl_ = 0;
};

}  // namespace sim::board
