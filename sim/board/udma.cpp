/*
 * Models the DMA controller as a set of channel bit masks that register writes change and a
 * service pass acts on. A write here or to the request-enable register ends in request_changed(),
 * which schedules at most one pass at a time through an atomic flag and a change counter. The pass
 * picks channels by priority, loads the descriptor from firmware memory, moves items through the
 * shared buffer items_ and writes the control word back before it reports completion. The tables
 * of windows and request callbacks have no lock, so they must be filled before transfers start.
 */
#include "udma.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "nimo_hal/chip/udma.h"

namespace sim::board {

namespace {

constexpr uint32_t kChannelsMinus1 = udma::CHANNEL_COUNT - 1;

uint32_t field(uint32_t word, uint32_t mask, uint32_t shift) {
    return (word & mask) >> shift;
}

uint32_t bit(unsigned channel) {
    return 1u << channel;
}

}  // namespace

Udma::Udma(unsigned irq) : irq_(irq), gate_(*this) {}

Udma::~Udma() {
    // The scheduled action captures `this`, so it must not outlive the object.
    sim::cpu::cancel(service_deadline_.load());
}

uint32_t Udma::read(uint32_t offset) {
    switch(offset) {
    case udma::DMA_STATUS:
        return (cfg_ & udma::DMA_STATUS_MASTER_ENABLE) | (kChannelsMinus1 << udma::DMA_STATUS_CHNLS_MINUS1_SHIFT);
    case udma::CTRL_BASE_PTR:
        return ctrl_base_;
    case udma::ALT_CTRL_BASE_PTR:
        return ctrl_base_ + udma::ALTERNATE_OFFSET;
    case udma::CHNL_USEBURST_SET:
        return useburst_;
    case udma::CHNL_REQ_MASK_SET:
        return req_mask_;
    case udma::CHNL_ENABLE_SET:
        return enabled_;
    case udma::CHNL_PRI_ALT_SET:
        return alternate_;
    case udma::CHNL_PRIORITY_SET:
        return priority_;
    case udma::ERR_CLR:
        return error_;
    case udma::UDMA_DONE_STATUS_REG:
        return done_;
    case udma::UDMA_CONFIG_CTRL_REG:
        return config_ctrl_;
    default:
        return 0;
    }
}

void Udma::write(uint32_t offset, uint32_t value) {
    switch(offset) {
    case udma::DMA_CFG:
        cfg_ = value & udma::DMA_CFG_MASTER_ENABLE;
        break;
    case udma::CTRL_BASE_PTR:
        // The table is aligned to its size: the low bits do not exist.
        ctrl_base_ = value & ~(udma::TABLE_ALIGNMENT - 1);
        break;
    case udma::CHNL_SW_REQUEST:
        // A software request for a channel that is not enabled is dropped, not remembered:
        // firmware has to enable the channel first.
        sw_request_ |= value & enabled_;
        break;
    case udma::CHNL_USEBURST_SET:
        useburst_ |= value;
        break;
    case udma::CHNL_USEBURST_CLR:
        useburst_ &= ~value;
        break;
    case udma::CHNL_REQ_MASK_SET:
        req_mask_ |= value;
        break;
    case udma::CHNL_REQ_MASK_CLR:
        req_mask_ &= ~value;
        break;
    case udma::CHNL_ENABLE_SET:
        enabled_ |= value;
        break;
    case udma::CHNL_ENABLE_CLR:
        enabled_ &= ~value;
        // Without this, a request left over from before would start a transfer as soon as the
        // channel is enabled again.
        sw_request_ &= ~value;
        break;
    case udma::CHNL_PRI_ALT_SET:
        alternate_ |= value;
        break;
    case udma::CHNL_PRI_ALT_CLR:
        alternate_ &= ~value;
        break;
    case udma::CHNL_PRIORITY_SET:
        priority_ |= value;
        break;
    case udma::CHNL_PRIORITY_CLR:
        priority_ &= ~value;
        break;
    case udma::ERR_CLR:
        error_ &= ~value;
        break;
    case udma::UDMA_DONE_STATUS_REG:
        done_ &= ~value;
        break;
    case udma::UDMA_CONFIG_CTRL_REG:
        config_ctrl_ = value;
        break;
    default:
        break;
    }
    // Enabling a channel, unmasking it or switching the master on can let a request through that
    // was already waiting, so the channels are looked at again after a write to whichever
    // register.
    request_changed();
}

void Udma::reset() {
    sim::cpu::cancel(service_deadline_.load());
    // The flag has to fall along with the cancelled deadline: left set, it would make
    // request_changed() return early and no service would be scheduled again.
    service_pending_.store(false);
    gate_.reset();
    setup_.reset();
    cfg_ = ctrl_base_ = sw_request_ = useburst_ = req_mask_ = 0;
    enabled_ = alternate_ = priority_ = error_ = done_ = config_ctrl_ = 0;
}

void Udma::map() {
    sim::board::map(udma::UDMA0_BASE, udma::BLOCK_SIZE, this, "UDMA0");
    sim::board::map(udma::REQUEST_GATE_BASE, udma::REQUEST_GATE_SIZE, &gate_, "UDMA request gate");
    sim::board::map(udma::DMA_SETUP, sizeof(uint32_t), &setup_, "UDMA set-up");
}

uint32_t Udma::RequestGate::read(uint32_t offset) {
    return offset == udma::REQUEST_ENABLE ? enable_ : 0;
}

void Udma::RequestGate::write(uint32_t offset, uint32_t value) {
    if(offset != udma::REQUEST_ENABLE) return;
    enable_ = value;
    udma_.request_changed();
}

// The device is not owned and must outlive its use here. Adding a window may move the vector's
// storage, which invalidates pointers that window() returned earlier.
void Udma::attach_registers(uint32_t base, uint32_t size, Device* device) {
    windows_.push_back(Window{base, size, device});
}

// The callback is asked again after each move within a cycle, so its answer must take account of
// the items already moved; otherwise the cycle runs to its end. A channel number of 32 or more
// throws std::out_of_range.
void Udma::connect_request(unsigned channel, std::function<uint32_t()> requests) {
    requests_.at(channel) = std::move(requests);
}

void Udma::request_changed() {
    // Counted before the flag is tested: if a service is already running and this call returns
    // early, the service still sees the new count and makes another pass.
    changes_.fetch_add(1);
    if(service_pending_.exchange(true)) return;
    service_deadline_.store(sim::cpu::at(sim::cpu::now_ns(), [this] { service(); }));
}

// A request that changes while the service runs (its own transfers change
// them byte by byte) is looked at before it ends, not by a service of its own.
void Udma::service() {
    for(;;) {
        // Taken before the pass, so that a change made at any point during it shows up in the
        // comparison below.
        uint64_t seen = changes_.load();
        serve_all();
        service_pending_.store(false);
        // With a changed count, the exchange decides who goes on: if it finds the flag set,
        // another call has scheduled a service of its own and this one ends; if not, this one
        // takes the flag back and loops.
        if(changes_.load() == seen || service_pending_.exchange(true)) return;
    }
}

// Channels with high priority first, then by number, as PL230 arbitrates;
// again and again while anything moves, so that a request that rises
// because of a transfer is served in the same pass.
void Udma::serve_all() {
    // Requests stay recorded while the master is off; the write that turns it on triggers a new
    // service.
    if(!(cfg_ & udma::DMA_CFG_MASTER_ENABLE)) return;
    bool moved = true;
    while(moved) {
        moved = false;
        // The two masks split the channels into high and normal priority, and clearing the lowest
        // set bit walks each group upwards. With channels 0 to 2 enabled and only 2 high, the
        // order is 2, 0, 1.
        for(uint32_t high : {priority_, ~priority_}) {
            for(uint32_t waiting = enabled_ & high; waiting != 0; waiting &= waiting - 1) {
                auto channel = static_cast<unsigned>(std::countr_zero(waiting));
                // A transfer may have stopped a channel further on.
                if(enabled_ & bit(channel)) moved |= serve(channel);
            }
        }
    }
}

uint32_t Udma::peripheral_requests(unsigned channel) const {
    // A request passes only if its mask bit is clear and its gate bit is set. The gate resets to
    // 0, so peripherals are shut out until firmware opens it; software requests do not come
    // through here.
    if((req_mask_ | ~gate_.enable()) & bit(channel)) return 0;
    return requests_[channel] ? requests_[channel]() : 0;
}

Udma::Descriptor Udma::load(unsigned channel) const {
    Descriptor descriptor;
    // Read anew for each service of a channel, so changes firmware made to the descriptor in
    // between take effect. The alternate bit selects which of the two tables is used.
    descriptor.address = ctrl_base_ + ((alternate_ & bit(channel)) ? udma::ALTERNATE_OFFSET : 0) +
                         channel * udma::DESCRIPTOR_SIZE;
    const uint8_t* words = memory(descriptor.address);
    std::memcpy(&descriptor.src_end, words + udma::DESC_SRC_END_PTR, sizeof(uint32_t));
    std::memcpy(&descriptor.dst_end, words + udma::DESC_DST_END_PTR, sizeof(uint32_t));
    std::memcpy(&descriptor.control, words + udma::DESC_CONTROL, sizeof(uint32_t));
    return descriptor;
}

// Returns true only if items moved, which is what keeps serve_all() going round; a channel that is
// idle, stopped or in error must return false.
bool Udma::serve(unsigned channel) {
    bool software = sw_request_ & bit(channel);
    // A software request goes first; a peripheral request on the same channel is seen in the next
    // round, if the channel is still enabled.
    uint32_t asked = software ? 0 : peripheral_requests(channel);
    if(!software && asked == 0) return false;
    Descriptor descriptor = load(channel);
    uint32_t cycle = field(descriptor.control, udma::CONTROL_CYCLE_CTRL_MASK, udma::CONTROL_CYCLE_CTRL_SHIFT);
    if(cycle == udma::CYCLE_STOP) {
        // An already finished descriptor turns the channel off without a done bit or an interrupt.
        disable(channel);
        return false;
    }
    if(cycle > udma::CYCLE_PING_PONG) {
        error_ |= 1;
        disable(channel);
        return false;
    }
    sw_request_ &= ~bit(channel);
    // The field holds the count less one, so 0 means one item and `remaining` starts at 1 or more.
    uint32_t remaining = field(descriptor.control, udma::CONTROL_N_MINUS_1_MASK, udma::CONTROL_N_MINUS_1_SHIFT) + 1;
    if(software) {
        uint32_t r_power = field(descriptor.control, udma::CONTROL_R_POWER_MASK, udma::CONTROL_R_POWER_SHIFT);
        // One software request pays for one arbitration: a basic cycle of 10 items with an R_power
        // of 2 takes three requests, moving 4, 4 and 2.
        uint32_t items = std::min(remaining, cycle == udma::CYCLE_AUTO ? remaining : (1u << r_power));
        move_items(descriptor, remaining, items);
        remaining -= items;
    } else {
        // A peripheral's single requests follow each other for as long as its
        // line stays up: one item each, all in one go.
        do {
            // The peripheral may ask for more than the cycle has left; the excess waits for a
            // later cycle.
            uint32_t items = std::min(remaining, asked);
            move_items(descriptor, remaining, items);
            remaining -= items;
        } while(remaining > 0 && (asked = peripheral_requests(channel)) > 0);
    }

    uint32_t control = descriptor.control & ~udma::CONTROL_N_MINUS_1_MASK;
    if(remaining == 0) {
        control &= ~udma::CONTROL_CYCLE_CTRL_MASK;
    } else {
        control |= (remaining - 1) << udma::CONTROL_N_MINUS_1_SHIFT;
    }
    // Written before complete(), so that the descriptor in memory is up to date when the interrupt
    // is raised. The end pointers are never changed; the remaining count alone tells where to
    // resume.
    std::memcpy(memory(descriptor.address + udma::DESC_CONTROL), &control, sizeof(control));
    if(remaining == 0) complete(channel, cycle);
    return true;
}

// `count` items from the one `remaining` items before the end of the cycle on:
// all read, then all written, so that a peripheral's register sees them as one burst.
void Udma::move_items(const Descriptor& descriptor, uint32_t remaining, uint32_t count) {
    uint32_t src_inc = field(descriptor.control, udma::CONTROL_SRC_INC_MASK, udma::CONTROL_SRC_INC_SHIFT);
    uint32_t dst_inc = field(descriptor.control, udma::CONTROL_DST_INC_MASK, udma::CONTROL_DST_INC_SHIFT);
    uint32_t src_size = field(descriptor.control, udma::CONTROL_SRC_SIZE_MASK, udma::CONTROL_SRC_SIZE_SHIFT);
    uint32_t dst_size = field(descriptor.control, udma::CONTROL_DST_SIZE_MASK, udma::CONTROL_DST_SIZE_SHIFT);
    // The descriptor points at the last item, so the start is counted back from there. With a
    // shift of 1, an end of 0x100E and 8 items left, it is 0x100E - (7 << 1) = 0x1000; with 4
    // left, 0x1008.
    uint32_t back = remaining - 1;
    uint32_t src = src_inc == udma::INCREMENT_NONE ? descriptor.src_end : descriptor.src_end - (back << src_inc);
    uint32_t dst = dst_inc == udma::INCREMENT_NONE ? descriptor.dst_end : descriptor.dst_end - (back << dst_inc);
    items_.resize(count);
    fetch(src, src_inc, 1u << src_size, count);
    store(dst, dst_inc, 1u << dst_size, count);
}

// Into items_ and out of it: a register read or written again and again
// takes the whole burst at once; anything else, item by item.
void Udma::fetch(uint32_t address, uint32_t increment, uint32_t width, uint32_t count) {
    // The burst path passes no width: the device gets whole 32-bit values.
    if(const Window* found = register_burst(address, increment)) {
        found->device->read_burst(address - found->base, items_.data(), count);
        return;
    }
    for(uint32_t i = 0; i < count; i++) items_[i] = read_item(item_address(address, increment, i), width);
}

void Udma::store(uint32_t address, uint32_t increment, uint32_t width, uint32_t count) {
    if(const Window* found = register_burst(address, increment)) {
        found->device->write_burst(address - found->base, items_.data(), count);
        return;
    }
    for(uint32_t i = 0; i < count; i++) write_item(item_address(address, increment, i), width, items_[i]);
}

const Udma::Window* Udma::register_burst(uint32_t address, uint32_t increment) const {
    // Only a fixed address inside a window counts as a burst; an incrementing one has to reach a
    // different register for each item.
    return increment == udma::INCREMENT_NONE ? window(address) : nullptr;
}

uint32_t Udma::item_address(uint32_t address, uint32_t increment, uint32_t index) {
    return increment == udma::INCREMENT_NONE ? address : address + (index << increment);
}

uint32_t Udma::read_item(uint32_t address, uint32_t width) const {
    if(const Window* found = window(address)) return found->device->read(address - found->base);
    // Cleared first because a copy of 1 or 2 bytes leaves the rest of the word untouched.
    uint32_t value = 0;
    std::memcpy(&value, memory(address), width);
    return value;
}

void Udma::write_item(uint32_t address, uint32_t width, uint32_t value) const {
    if(const Window* found = window(address)) {
        found->device->write(address - found->base, value);
        return;
    }
    std::memcpy(memory(address), &value, width);
}

void Udma::complete(unsigned channel, uint32_t cycle) {
    done_ |= bit(channel);
    if(cycle == udma::CYCLE_PING_PONG) {
        // Flipped before load(), which picks the table by this bit and so returns the other
        // descriptor. If firmware has filled that one, the channel stays enabled and carries on
        // with it; if it is stopped, the channel ends here.
        alternate_ ^= bit(channel);
        uint32_t next = field(load(channel).control, udma::CONTROL_CYCLE_CTRL_MASK, udma::CONTROL_CYCLE_CTRL_SHIFT);
        if(next == udma::CYCLE_STOP) disable(channel);
    } else {
        disable(channel);
    }
    sim::cpu::raise_irq(irq_);
}

void Udma::disable(unsigned channel) {
    enabled_ &= ~bit(channel);
    sw_request_ &= ~bit(channel);
}

const Udma::Window* Udma::window(uint32_t address) const {
    for(const Window& candidate : windows_) {
        // Comparing the distance from the base avoids base + size, which would wrap to 0 for a
        // window that ends at the top of the address space. Where windows overlap, the one
        // attached first wins.
        if(address >= candidate.base && address - candidate.base < candidate.size) return &candidate;
    }
    return nullptr;
}

}  // namespace sim::board
