#include "uart.h"

#include <algorithm>
#include <array>

#include "nimo_hal/chip/uart.h"
#include "udma.h"

namespace sim::board {

namespace {

// A read of a status register takes this long in virtual time, so that
// firmware polling a status flag sees the line move, as on the chip.
constexpr uint64_t kStatusReadNs = 500;
constexpr uint64_t kNsPerSecond = 1'000'000'000;
// Receive FIFO trigger levels selected by FCR.RT.
constexpr std::array<size_t, 4> kRxTriggerLevels = {1, 4, 8, uart::FIFO_DEPTH - 2};
constexpr uint64_t kCharTimeoutCharacters = 4;
constexpr uint32_t kFcrStoredBits = uart::FCR_FIFOE | uart::FCR_DMAM | uart::FCR_TET_MASK | uart::FCR_RT_MASK;

}  // namespace

// What a register access or line event leaves to do once the lock is released.
struct Uart::Effects {
    bool rx_request = false;  // the request levels before the change
    bool tx_request = false;
    bool request_rose = false;
    bool room_again = false;
};

Uart::Uart(std::string name, uint32_t base, unsigned irq, uint32_t clock_hz)
    : name_(std::move(name)), base_(base), irq_(irq), clock_hz_(clock_hz) {}

Uart::~Uart() {
    cancel_deadlines();
}

uint32_t Uart::read(uint32_t offset) {
    uint32_t value;
    read_burst(offset, &value, 1);
    return value;
}

void Uart::write(uint32_t offset, uint32_t value) {
    write_burst(offset, &value, 1);
}

// `look` runs with the lock held on the state as the clock has it now; what
// catching up and the look set off follows without the lock.
template <typename Look>
void Uart::look_now(Look look) {
    Effects effects;
    {
        std::unique_lock guard(mutex_);
        effects = before_change();
        catch_up(guard);
        look();
        conclude(effects);
    }
    deliver(effects);
}

void Uart::read_burst(uint32_t offset, uint32_t* values, size_t count) {
    look_now([&] {
        for(size_t i = 0; i < count; i++) values[i] = read_locked(offset);
    });
}

void Uart::write_burst(uint32_t offset, const uint32_t* values, size_t count) {
    look_now([&] {
        for(size_t i = 0; i < count; i++) write_locked(offset, values[i]);
        schedule_tx();
    });
}

void Uart::reset() {
    std::lock_guard guard(mutex_);
    cancel_deadlines();
    ier_ = fcr_ = lcr_ = mcr_ = scr_ = dll_ = dlh_ = dlf_ = 0;
    character_ns_ = 0;
    tx_fifo_.clear();
    tx_dma_wanted_ = true;
    shifting_.reset();
    held_ = false;
    line_.clear();
    rx_fifo_.clear();
    last_rbr_ = 0;
    line_free_ns_ = 0;
    arrival_ns_ = 0;
    shift_end_ns_ = 0;
    tx_event_ns_ = UINT64_MAX;
    waiting_for_room_ = false;
    thr_empty_pending_ = false;
    char_timeout_pending_ = false;
}

void Uart::map() {
    sim::board::map(base_, uart::BLOCK_SIZE, this, name_);
}

uint32_t Uart::read_locked(uint32_t offset) {
    bool dlab = lcr_ & uart::LCR_DLAB;
    switch(offset) {
    case uart::RBR:
        return dlab ? dll_ : read_rbr();
    case uart::IER:
        return dlab ? dlh_ : ier_;
    case uart::IIR:
        return iir_value();
    case uart::LCR:
        return lcr_;
    case uart::MCR:
        return mcr_;
    case uart::LSR:
        sim::cpu::advance_ns(kStatusReadNs);
        return lsr_value();
    case uart::MSR:
        return held_ ? 0 : uart::MSR_CTS;
    case uart::SCR:
        return scr_;
    case uart::USR:
        sim::cpu::advance_ns(kStatusReadNs);
        return usr_value();
    case uart::TFL:
        sim::cpu::advance_ns(kStatusReadNs);
        return static_cast<uint32_t>(tx_fifo_.size());
    case uart::RFL:
        sim::cpu::advance_ns(kStatusReadNs);
        return static_cast<uint32_t>(rx_fifo_.size());
    case uart::DLF:
        return dlf_;
    default:
        return 0;
    }
}

void Uart::write_locked(uint32_t offset, uint32_t value) {
    bool dlab = lcr_ & uart::LCR_DLAB;
    switch(offset) {
    case uart::THR:
        if(dlab) {
            dll_ = value & uart::DIVISOR_BYTE_MASK;
        } else {
            write_thr(static_cast<uint8_t>(value));
        }
        break;
    case uart::IER:
        if(dlab) {
            dlh_ = value & uart::DIVISOR_BYTE_MASK;
        } else {
            // Enabling the empty interrupt with an empty FIFO reports it at once.
            if((value & ~ier_ & uart::IER_ETBEI) && tx_fifo_.empty()) thr_empty_pending_ = true;
            ier_ = value & (uart::IER_ERBFI | uart::IER_ETBEI | uart::IER_ELSI);
            arm_char_timeout(sim::cpu::now_ns());
        }
        break;
    case uart::FCR:
        write_fcr(value);
        break;
    case uart::LCR:
        lcr_ = value & 0xFF;
        break;
    case uart::MCR:
        mcr_ = value & 0x7F;
        break;
    case uart::SCR:
        scr_ = value & 0xFF;
        break;
    case uart::DLF:
        dlf_ = value & uart::DIVISOR_FRACTION_MASK;
        break;
    default:
        break;
    }
    if(offset == uart::LCR || offset == uart::DLF || (dlab && (offset == uart::THR || offset == uart::IER))) {
        update_character_ns();
    }
    // A divisor, line format or FIFO mode may just have made the line usable.
    // A character never begins before the one before it has ended: a
    // transfer that a late action set off begins where the line ran dry.
    start_shift(std::max(sim::cpu::now_ns(), shift_end_ns_));
    resume_line();
    update_interrupt();
}

// Changing FIFOE clears both FIFOs, as on a 16550; the reset bits clear one
// each and are not kept. Bytes already on the receive line still arrive.
void Uart::write_fcr(uint32_t value) {
    bool mode_changed = (value ^ fcr_) & uart::FCR_FIFOE;
    fcr_ = value & kFcrStoredBits;
    if(mode_changed || (value & uart::FCR_RFIFOR)) {
        rx_fifo_.clear();
        char_timeout_pending_ = false;
    }
    if(mode_changed || (value & uart::FCR_XFIFOR)) {
        tx_fifo_.clear();
        tx_dma_wanted_ = true;
        thr_empty_pending_ = true;
    }
}

uint32_t Uart::read_rbr() {
    if(rx_fifo_.empty()) return last_rbr_;
    last_rbr_ = rx_fifo_.front();
    rx_fifo_.pop_front();
    char_timeout_pending_ = false;
    arm_char_timeout(sim::cpu::now_ns());
    resume_line();
    return last_rbr_;
}

// A byte written into a full FIFO is lost, as on the chip: the firmware must
// look at USR.TFNF first.
void Uart::write_thr(uint8_t byte) {
    thr_empty_pending_ = false;
    if(tx_fifo_.size() < fifo_capacity()) tx_fifo_.push_back(byte);
    if(tx_fifo_.size() >= fifo_capacity()) tx_dma_wanted_ = false;
}

uint32_t Uart::lsr_value() const {
    uint32_t value = 0;
    if(!rx_fifo_.empty()) value |= uart::LSR_DR;
    if(tx_fifo_.empty()) value |= uart::LSR_THRE;
    if(tx_fifo_.empty() && !shifting_) value |= uart::LSR_TEMT;
    return value;
}

uint32_t Uart::usr_value() const {
    uint32_t value = 0;
    if(shifting_ || !tx_fifo_.empty() || !line_.empty()) value |= uart::USR_BUSY;
    if(tx_fifo_.size() < fifo_capacity()) value |= uart::USR_TFNF;
    if(tx_fifo_.empty()) value |= uart::USR_TFE;
    if(!rx_fifo_.empty()) value |= uart::USR_RFNE;
    if(rx_fifo_.size() >= fifo_capacity()) value |= uart::USR_RFF;
    return value;
}

uint32_t Uart::iir_value() {
    uint32_t id = interrupt_id();
    // Reading the identification of the empty interrupt is what clears it.
    if(id == uart::IIR_IID_THR_EMPTY) thr_empty_pending_ = false;
    return id | ((fcr_ & uart::FCR_FIFOE) ? uart::IIR_FIFOSE : 0);
}

// By the 16550's priorities. Line-status errors never occur: the line takes
// only what fits and carries no breaks.
uint32_t Uart::interrupt_id() const {
    if(ier_ & uart::IER_ERBFI) {
        if(rx_fifo_.size() >= rx_trigger_level()) return uart::IIR_IID_RX_DATA;
        if(char_timeout_pending_) return uart::IIR_IID_CHAR_TIMEOUT;
    }
    if((ier_ & uart::IER_ETBEI) && thr_empty_pending_) return uart::IIR_IID_THR_EMPTY;
    return uart::IIR_IID_NONE;
}

size_t Uart::fifo_capacity() const {
    return (fcr_ & uart::FCR_FIFOE) ? uart::FIFO_DEPTH : 1;
}

size_t Uart::rx_trigger_level() const {
    if(!(fcr_ & uart::FCR_FIFOE)) return 1;
    return kRxTriggerLevels[(fcr_ & uart::FCR_RT_MASK) >> uart::FCR_RT_SHIFT];
}

size_t Uart::room_locked() const {
    if(!(mcr_ & uart::MCR_RTS) || character_ns_locked() == 0) return 0;
    size_t used = rx_fifo_.size() + line_.size();
    return used < fifo_capacity() ? fifo_capacity() - used : 0;
}

uint32_t Uart::divisor() {
    std::lock_guard guard(mutex_);
    return (dlh_ << uart::DIVISOR_HIGH_SHIFT) | (dll_ << uart::DIVISOR_LOW_SHIFT) | dlf_;
}

uint64_t Uart::character_ns_locked() const {
    return character_ns_;
}

// Every character's timing uses it: worked out once per change of the
// divisor or the line format, not per character.
void Uart::update_character_ns() {
    character_ns_ = line_character_ns();
}

// One start bit, the data bits, parity, and one or two stop bits (one and a
// half with five data bits), counted in half bits.
uint64_t Uart::line_character_ns() const {
    uint64_t divisor = (dlh_ << uart::DIVISOR_HIGH_SHIFT) | (dll_ << uart::DIVISOR_LOW_SHIFT) | dlf_;
    if(divisor == 0) return 0;
    uint64_t data_bits = 5 + (lcr_ & uart::LCR_DLS_MASK);
    uint64_t half_bits = 2 + 2 * data_bits + ((lcr_ & uart::LCR_PEN) ? 2 : 0);
    half_bits += (lcr_ & uart::LCR_STOP) ? (data_bits == 5 ? 3 : 4) : 2;
    uint64_t denominator = uint64_t{clock_hz_} * 4 * 2;
    return (half_bits * divisor * kNsPerSecond + denominator / 2) / denominator;
}

size_t Uart::rx_request_locked() const {
    return rx_fifo_.size();
}

size_t Uart::tx_request_locked() const {
    if(fcr_ & uart::FCR_DMAM) return tx_dma_wanted_ ? fifo_capacity() - std::min(tx_fifo_.size(), fifo_capacity()) : 0;
    return tx_fifo_.empty() ? 1 : 0;
}

// Characters follow each other without a gap: the next one begins when the
// previous one ended, even when its deadline ran a little late.
void Uart::start_shift(uint64_t begin_ns) {
    if(shifting_ || tx_fifo_.empty()) return;
    uint64_t character = character_ns_locked();
    if(character == 0) return;
    shifting_ = tx_fifo_.front();
    pop_tx_fifo();
    shift_end_ns_ = begin_ns + character;
}

void Uart::pop_tx_fifo() {
    tx_fifo_.pop_front();
    if(!tx_fifo_.empty()) return;
    thr_empty_pending_ = true;
    tx_dma_wanted_ = true;
}

// The character on the line and those behind it in the FIFO that are
// through by now: in a late action, by the time it was due, so that what it
// sets off sees the line as it was then.
size_t Uart::due_characters() const {
    uint64_t character = character_ns_locked();
    if(!shifting_ || held_ || character == 0 || delivering_) return 0;
    uint64_t now = sim::cpu::now_ns();
    if(now < shift_end_ns_) return 0;
    return 1 + static_cast<size_t>(std::min<uint64_t>(tx_fifo_.size(), (now - shift_end_ns_) / character));
}

// With `guard` held: the characters through by now leave for the sink, which
// is called without the lock.
void Uart::catch_up(std::unique_lock<std::mutex>& guard) {
    size_t due = due_characters();
    if(due == 0) return;
    std::array<uint8_t, uart::FIFO_DEPTH + 1> leaving;
    leaving[0] = *shifting_;
    std::copy_n(tx_fifo_.begin(), due - 1, leaving.begin() + 1);
    uint64_t readies = sink_readies_;
    bool idle = due == 1 + tx_fifo_.size();
    delivering_ = true;
    guard.unlock();
    size_t taken = sink_ ? std::min(sink_(leaving.data(), due, idle), due) : due;
    guard.lock();
    delivering_ = false;
    shifted(taken, due, readies);
    schedule_tx();
    update_interrupt();
}


// `taken` of the `offered` characters through have left; the first one
// refused, if any, stays on the line.
void Uart::shifted(size_t taken, size_t offered, uint64_t readies) {
    if(taken > 0) {
        uint64_t character = character_ns_locked();
        shifting_.reset();
        for(size_t i = 1; i < taken; i++) pop_tx_fifo();
        shift_end_ns_ += (taken - 1) * character;
        if(taken == offered) {
            start_shift(shift_end_ns_);
            return;
        }
        shifting_ = tx_fifo_.front();
        pop_tx_fifo();
        shift_end_ns_ += character;
    }
    if(sink_readies_ != readies) {
        // The sink made room again between refusing the byte and now, so
        // no later sink_ready() will come: offer the byte again at once.
        shift_end_ns_ = std::max(sim::cpu::now_ns(), shift_end_ns_);
    } else {
        held_ = true;
    }
}

// What the firmware could not find out by looking falls due on its own: the
// FIFO running empty (the empty interrupt, the µDMA's request) and the line
// falling idle, so that its last character reaches the sink. A character
// through already (a held one let go) leaves at once.
uint64_t Uart::next_tx_event_ns() const {
    uint64_t character = character_ns_locked();
    if(!shifting_ || held_ || character == 0) return UINT64_MAX;
    if(shift_end_ns_ <= sim::cpu::now_ns()) return shift_end_ns_;
    return shift_end_ns_ + (tx_fifo_.empty() ? 0 : tx_fifo_.size() - 1) * character;
}

void Uart::schedule_tx() {
    uint64_t when = next_tx_event_ns();
    if(when == tx_event_ns_) return;
    sim::cpu::cancel(tx_deadline_);
    tx_deadline_ = 0;
    tx_event_ns_ = when;
    if(when != UINT64_MAX) tx_deadline_ = sim::cpu::at(when, [this] { tx_event(); });
}

void Uart::tx_event() {
    Effects effects;
    {
        std::unique_lock guard(mutex_);
        tx_deadline_ = 0;
        tx_event_ns_ = UINT64_MAX;
        effects = before_change();
        catch_up(guard);
        schedule_tx();
        conclude(effects);
    }
    deliver(effects);
}

void Uart::set_bulk_sink(BulkSink sink) {
    std::lock_guard guard(mutex_);
    sink_ = std::move(sink);
}

void Uart::set_sink(Sink sink) {
    if(!sink) {
        set_bulk_sink(nullptr);
        return;
    }
    set_bulk_sink([sink = std::move(sink)](const uint8_t* data, size_t size, bool) {
        size_t taken = 0;
        while(taken < size && sink(data[taken])) taken++;
        return taken;
    });
}

void Uart::sink_ready() {
    std::lock_guard guard(mutex_);
    sink_readies_++;
    if(!held_) return;
    held_ = false;
    shift_end_ns_ = sim::cpu::now_ns();
    schedule_tx();
}

size_t Uart::offer(const uint8_t* data, size_t size) {
    std::lock_guard guard(mutex_);
    size_t taken = std::min(size, room_locked());
    line_.insert(line_.end(), data, data + taken);
    waiting_for_room_ = taken < size;
    if(taken > 0 && arrival_deadline_ == 0) {
        schedule_arrival(std::max(sim::cpu::now_ns(), line_free_ns_) + character_ns_locked());
    }
    return taken;
}

size_t Uart::receive_room() {
    std::lock_guard guard(mutex_);
    return room_locked();
}

void Uart::set_receive_ready(Notify notify) {
    std::lock_guard guard(mutex_);
    receive_ready_ = std::move(notify);
}

void Uart::schedule_arrival(uint64_t when_ns) {
    arrival_ns_ = when_ns;
    arrival_deadline_ = sim::cpu::at(when_ns, [this] { arrival(); });
}

// Bytes on the line that waited for room or for a divisor move on.
void Uart::resume_line() {
    uint64_t character = character_ns_locked();
    if(arrival_deadline_ != 0 || line_.empty() || character == 0) return;
    schedule_arrival(std::max(sim::cpu::now_ns(), line_free_ns_ + character));
}

// The first byte on the line reaches the FIFO, and with it those behind it
// that are through by the processor's clock, as far as the FIFO has room. A
// FIFO that shrank (FIFOs switched off) while bytes were on the line makes
// them wait for room.
void Uart::arrival() {
    Effects effects;
    {
        std::lock_guard guard(mutex_);
        effects = before_change();
        arrival_deadline_ = 0;
        if(line_.empty() || rx_fifo_.size() >= fifo_capacity()) return;
        uint64_t character = character_ns_locked();
        uint64_t horizon = sim::cpu::horizon_ns();
        do {
            rx_fifo_.push_back(line_.front());
            line_.pop_front();
            line_free_ns_ = arrival_ns_;
            arrival_ns_ += character;
        } while(!line_.empty() && arrival_ns_ <= horizon && rx_fifo_.size() < fifo_capacity());
        if(!line_.empty()) schedule_arrival(arrival_ns_);
        char_timeout_pending_ = false;
        arm_char_timeout(std::max(sim::cpu::now_ns(), line_free_ns_));
        update_interrupt();
        conclude(effects);
    }
    deliver(effects);
}

void Uart::arm_char_timeout(uint64_t from_ns) {
    if(timeout_deadline_ != 0) sim::cpu::cancel(timeout_deadline_);
    timeout_deadline_ = 0;
    if(!(ier_ & uart::IER_ERBFI) || rx_fifo_.empty()) return;
    uint64_t when = from_ns + kCharTimeoutCharacters * character_ns_locked();
    timeout_deadline_ = sim::cpu::at(when, [this] { char_timeout(); });
}

void Uart::char_timeout() {
    std::lock_guard guard(mutex_);
    timeout_deadline_ = 0;
    if(rx_fifo_.empty()) return;
    char_timeout_pending_ = true;
    update_interrupt();
}

// The interrupt line is a level: while a source is there, every change of
// the model pends the interrupt again.
void Uart::update_interrupt() {
    if(interrupt_id() != uart::IIR_IID_NONE) sim::cpu::raise_irq(irq_);
}

Uart::Effects Uart::before_change() const {
    Effects effects;
    effects.rx_request = rx_request_locked() > 0;
    effects.tx_request = tx_request_locked() > 0;
    return effects;
}

// With the lock held, at the end of a change: whom to tell. `effects` holds
// the request levels from before the change.
void Uart::conclude(Effects& effects) {
    bool rx_rose = !effects.rx_request && rx_request_locked() > 0;
    bool tx_rose = !effects.tx_request && tx_request_locked() > 0;
    effects.request_rose = rx_rose || tx_rose;
    if(waiting_for_room_ && room_locked() >= std::max<size_t>(1, fifo_capacity() / 2)) {
        waiting_for_room_ = false;
        effects.room_again = true;
    }
}

// Runs without the lock: whoever listens may call back into the model. The
// listeners are set on the processor, like the sink, and called as they stand.
void Uart::deliver(const Effects& effects) {
    if(effects.request_rose && dma_request_changed_) dma_request_changed_();
    if(effects.room_again && receive_ready_) receive_ready_();
}

void Uart::cancel_deadlines() {
    tx_event_ns_ = UINT64_MAX;
    for(sim::cpu::DeadlineId* id : {&tx_deadline_, &arrival_deadline_, &timeout_deadline_}) {
        sim::cpu::cancel(*id);
        *id = 0;
    }
}

size_t Uart::rx_dma_request() {
    std::lock_guard guard(mutex_);
    return rx_request_locked();
}

size_t Uart::tx_dma_request() {
    size_t requests = 0;
    look_now([&] { requests = tx_request_locked(); });
    return requests;
}

void Uart::set_dma_request_changed(Notify notify) {
    std::lock_guard guard(mutex_);
    dma_request_changed_ = std::move(notify);
}

uint32_t Uart::fcr() {
    std::lock_guard guard(mutex_);
    return fcr_;
}

uint32_t Uart::mcr() {
    std::lock_guard guard(mutex_);
    return mcr_;
}

uint32_t Uart::lcr() {
    std::lock_guard guard(mutex_);
    return lcr_;
}

bool Uart::rts() {
    std::lock_guard guard(mutex_);
    return room_locked() > 0;
}

uint64_t Uart::character_ns() {
    std::lock_guard guard(mutex_);
    return character_ns_locked();
}

size_t Uart::tx_level() {
    size_t level = 0;
    look_now([&] { level = tx_fifo_.size(); });
    return level;
}

size_t Uart::rx_level() {
    std::lock_guard guard(mutex_);
    return rx_fifo_.size();
}

void SerialClockSelect::map() {
    sim::board::map(uart::M4_CLOCK_SELECT_BASE, uart::M4_CLOCK_SELECT_SIZE, &m4_, "UART clock select");
    sim::board::map(uart::ULP_UART_CLK_CONFIG, sizeof(uint32_t), &ulp_, "ULP UART clock select");
}

uint32_t SerialClockSelect::selection(unsigned port) const {
    return (config_[port] & uart::CLK_SEL_MASK) >> uart::CLK_SEL_SHIFT;
}

uint32_t SerialClockSelect::divider(unsigned port) const {
    return (config_[port] & uart::CLK_DIV_MASK) >> uart::CLK_DIV_SHIFT;
}

uint32_t SerialClockSelect::Words::read(uint32_t offset) {
    unsigned index = offset / sizeof(uint32_t);
    return index < count_ ? owner_.config_[first_ + index] : owner_.switched_;
}

void SerialClockSelect::Words::write(uint32_t offset, uint32_t value) {
    unsigned port = first_ + offset / sizeof(uint32_t);
    if(port >= first_ + count_) return;
    owner_.config_[port] = value & (uart::CLK_SEL_MASK | uart::CLK_DIV_MASK);
    if(port < kM4Ports) owner_.switched_ |= 1u << port;
}

void SerialClockSelect::Words::reset() {
    for(unsigned port = first_; port < first_ + count_; port++) owner_.config_[port] = 0;
    if(first_ == 0) owner_.switched_ = 0;
}

void connect_dma(Uart& uart, Udma& udma, unsigned rx_channel, unsigned tx_channel) {
    udma.attach_registers(uart.base(), uart::BLOCK_SIZE, &uart);
    udma.connect_request(rx_channel, [&uart] { return static_cast<uint32_t>(uart.rx_dma_request()); });
    udma.connect_request(tx_channel, [&uart] { return static_cast<uint32_t>(uart.tx_dma_request()); });
    uart.set_dma_request_changed([&udma] { udma.request_changed(); });
}

}  // namespace sim::board
