#include "host_model.h"

#include <algorithm>

#include "sim_cpu.h"

namespace intercom_test {

using namespace tessarin::host;

namespace {

constexpr uint64_t kNsPerMs = 1'000'000;
constexpr uint64_t kPhase1IntervalNs = 5 * kNsPerMs;
constexpr uint64_t kRequestPulseNs = 20'000;
constexpr unsigned kRequestLine = 1;  // ULP GPIO 1
constexpr uint8_t kUndefinedByte = 0xE7;

}  // namespace

// Bytes beyond the size are undefined on the wire: a frame that left them zero
// would hide a device that reads them.
WireFrame make_frame(uint8_t channel_id, std::span<const uint8_t> data) {
    WireFrame frame = encode_frame(channel_id, data);
    std::fill(frame.begin() + kHeaderSize + std::min(data.size(), kMaxPayload), frame.begin() + kCheckOffset,
              kUndefinedByte);
    return frame;
}

WireFrame make_ready(uint8_t channel_id) {
    return make_frame(kMetaChannel, ready_message(channel_id));
}

HostModel::HostModel(sim::board::Uart& uart, sim::board::Gpio& gpio) : uart_(uart), gpio_(gpio) {
    uart_.set_sink([this](uint8_t byte) { return on_byte(byte); });
    uart_.set_receive_ready([this] { pump(); });
    listener_ = gpio_.add_level_listener([this](sim::board::GpioKind kind, unsigned pin, bool high) {
        if(kind == sim::board::GpioKind::Ulp && pin == kRequestLine) on_line(high);
    });
}

HostModel::~HostModel() {
    gpio_.remove_level_listener(listener_);
    uart_.set_sink(nullptr);
    uart_.set_receive_ready(nullptr);
}

void HostModel::reset() {
    state_ = State::Idle;
    generation_++;
    reading_ = true;
    driving_ = false;
    syncs_ = 0;
    outgoing_.clear();
    incoming_.clear();
    frames_.clear();
    pulses_ns_.clear();
    phase2_ns_.clear();
}

void HostModel::after_ms(uint32_t delay_ms, std::function<void()> action) {
    sim::cpu::at(sim::cpu::now_ns() + delay_ms * kNsPerMs, std::move(action));
}

void HostModel::set_reading(bool reading) {
    reading_ = reading;
    if(reading_) uart_.sink_ready();
}

void HostModel::send(const WireFrame& frame) {
    queue(frame);
}

void HostModel::request_sync(bool handshake) {
    pulse_request_line();
    // What was not on the line yet belongs to the old frame boundaries.
    outgoing_.clear();
    if(handshake) {
        start_phase1(kRequestPulseNs);
    } else {
        state_ = State::Idle;
        generation_++;
    }
}

void HostModel::pulse_request_line() {
    driving_ = true;
    gpio_.set_external(sim::board::GpioKind::Ulp, kRequestLine, sim::board::Level::Low);
    sim::cpu::at(sim::cpu::now_ns() + kRequestPulseNs, [this] {
        gpio_.set_external(sim::board::GpioKind::Ulp, kRequestLine, sim::board::Level::Released);
        driving_ = false;
    });
}

// The device's pulse asks for a handshake; the host's own pulses do not.
void HostModel::on_line(bool high) {
    if(high || driving_) return;
    pulses_ns_.push_back(sim::cpu::now_ns());
    incoming_.clear();
    state_ = State::Idle;
    generation_++;
    if(answers_phase1) start_phase1(0);
}

// Phase one starts at once, so that the device's leader finds it; the host's
// first leader goes out `delay_ns` later, and always before it reads one.
void HostModel::start_phase1(uint64_t delay_ns) {
    state_ = State::Phase1;
    sent_phase1_ = false;
    early_leader_ = false;
    const uint64_t generation = ++generation_;
    sim::cpu::at(sim::cpu::now_ns() + delay_ns, [this, generation] { phase1_tick(generation); });
}

void HostModel::phase1_tick(uint64_t generation) {
    if(generation != generation_ || state_ != State::Phase1) return;
    const uint8_t leader = kPhase1Leader;
    queue({&leader, 1});
    sent_phase1_ = true;
    if(early_leader_) {
        enter_phase2();
        return;
    }
    sim::cpu::at(sim::cpu::now_ns() + kPhase1IntervalNs, [this, generation] { phase1_tick(generation); });
}

void HostModel::enter_phase2() {
    state_ = State::Phase2;
    if(withheld_phase2 > 0) {
        withheld_phase2--;
    } else if(phase2_delay_ms > 0) {
        after_ms(phase2_delay_ms, [this] { send_phase2(); });
    } else {
        send_phase2();
    }
}

// A frame is taken whole, whatever the handshake state: the device finishes a
// frame it had started before it turns to a handshake the host asked for, and a
// channel id, never a leader, is the first byte of a frame.
bool HostModel::on_byte(uint8_t byte) {
    if(!reading_) return false;
    const bool frame_start = state_ != State::Idle && byte < kChannelCount;
    if(!incoming_.empty() || state_ == State::Synced || frame_start) {
        incoming_.push_back(byte);
        if(incoming_.size() == kFrameSize) finish_frame();
        return true;
    }
    on_handshake_byte(byte);
    return true;
}

void HostModel::on_handshake_byte(uint8_t byte) {
    if(state_ == State::Phase1 && byte == kPhase1Leader) {
        if(sent_phase1_) {
            enter_phase2();
        } else {
            early_leader_ = true;
        }
    } else if(state_ == State::Phase2 && byte == kPhase2Leader) {
        phase2_ns_.push_back(sim::cpu::now_ns());
        state_ = State::Synced;
        syncs_++;
        queue(once_synced);
    }
}

void HostModel::send_phase2() {
    const uint8_t leader = kPhase2Leader;
    queue({&leader, 1});
    queue(after_phase2);
}

// A faulty frame keeps what it carried, up to its size or the most a frame holds.
void HostModel::finish_frame() {
    WireFrame raw;
    std::copy(incoming_.begin(), incoming_.end(), raw.begin());
    const DecodedFrame decoded = decode_frame(raw);
    ReceivedFrame frame;
    frame.channel_id = decoded.channel;
    frame.data_size = decoded.size;
    const size_t size = std::min<size_t>(decoded.size, kMaxPayload);
    frame.data.assign(raw.begin() + kHeaderSize, raw.begin() + static_cast<long>(kHeaderSize + size));
    frame.check_ok = decoded.fault == FrameFault::None;
    frame.at_ns = sim::cpu::now_ns();
    frames_.push_back(std::move(frame));
    incoming_.clear();
}

void HostModel::queue(std::span<const uint8_t> bytes) {
    outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
    pump();
}

// Flow control: the UART takes what its receive FIFO has room for, and says when there is more.
void HostModel::pump() {
    while(!outgoing_.empty() && uart_.offer(&outgoing_.front(), 1) == 1) outgoing_.pop_front();
}

}  // namespace intercom_test
