// tessarin-host ble against a scripted device: the program on sockets of the
// test's own, the test thread playing the co-processor's BLE service frame by
// frame, so that what the tool sends and how it takes the answers is seen
// byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "ble.h"
#include "fake_device.h"
#include "sim_process.h"

namespace tessarin::host {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing::FakeDevice;

// Binds and listens before the tool is launched, so the tool's connect finds the socket there
// however early it comes. The address starts zeroed and the copy leaves its last byte alone, which
// keeps the path terminated. A failure throws, which ends the test before any tool is started.
int listen_at(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if(fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        throw std::runtime_error("cannot listen at " + path);
    }
    return fd;
}

// Gives -1 on a timeout as well as on a failed accept, so a tool that never connects fails the
// test instead of hanging it.
int accept_within(int listener, std::chrono::milliseconds timeout) {
    pollfd ready{listener, POLLIN, 0};
    if(poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// The service index is zero because a system command addresses no service.
ble::Frame system_response(ble::Command command, Bytes data) {
    return {ble::Source::System, ble::FrameType::Response, static_cast<uint8_t>(command), 0, std::move(data)};
}

ble::Frame service_response(ble::Service service, ble::ServiceCommand command) {
    return {ble::Source::Service, ble::FrameType::Response, static_cast<uint8_t>(command),
            static_cast<uint16_t>(service), {}};
}

// The device reporting a phone's write of Rx.
ble::Frame phone_write(ble::Service service, const std::string& text) {
    // One value, Rx alone. It goes out as an Update request, since here the device is the side
    // that asks and the tool the side that must answer.
    const ble::Value rx[] = {{ble::uart::kRx, Bytes(text.begin(), text.end())}};
    return ble::service_request(service, ble::ServiceCommand::Update, rx);
}

class BleTool : public ::testing::Test {
protected:
    // Each test gets its own directory, so sockets and input of tests running side by side cannot
    // collide.
    void SetUp() override {
        char pattern[] = "/tmp/tessarin-ble-tool-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
        cable_listener_ = listen_at(dir_ / "link.sock");
        control_listener_ = listen_at(dir_ / "control.sock");
    }
    // The device goes first, then the tool is waited for while its listeners and directory still
    // exist. After finish() the future is no longer valid, so the wait is skipped; it matters for
    // a test that stopped half way.
    void TearDown() override {
        device_.reset();
        if(tool_.valid()) tool_.wait();
        close(cable_listener_);
        close(control_listener_);
        std::filesystem::remove_all(dir_);
    }

    // Runs `tessarin-host ble WORDS` with `input` on its standard input, and
    // synchronises with it as the device, both sides announcing the BLE channel.
    void start(const std::string& words, const std::string& input = "") {
        // The temporary stream is closed at the end of this statement, so the input is complete on
        // disk before the shell opens it.
        std::ofstream(dir_ / "input", std::ios::binary) << input;
        // Standard error is folded into standard output, so a test that compares the whole text
        // also proves that no warning was printed.
        const std::string command = std::string(TESSARIN_HOST_PROGRAM) + " --link " + (dir_ / "link.sock").string() +
                                    " --control " + (dir_ / "control.sock").string() + " ble " + words + " < " +
                                    (dir_ / "input").string() + " 2>&1";
        // The command must run on a thread of its own while this one plays the device; a deferred
        // launch would not start it until get(). The lambda copies the string because it outlives
        // this call.
        tool_ = std::async(std::launch::async, [command] { return e2e::run_command(command); });
        // The order of the two accepts need not match the order in which the tool connects,
        // because a connection waits in its listener's backlog.
        const int cable = accept_within(cable_listener_, 5s);
        const int control = accept_within(control_listener_, 5s);
        // These assertions return from start() only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test as well.
        ASSERT_GE(cable, 0);
        ASSERT_GE(control, 0);
        device_ = std::make_unique<FakeDevice>(cable, control);
        device_->pulse();
        ASSERT_TRUE(device_->handshake());
        // The tool's announcement is read and checked before the device sends its own, so later
        // calls to reads() see BLE traffic only.
        auto ready = device_->read_frame();
        ASSERT_TRUE(ready);
        ASSERT_EQ(decode_frame(*ready).payload, ready_message(ble::kChannel));
        device_->send_ready(ble::kChannel);
    }

    // The next BLE frame from the tool, byte for byte and decoded.
    ble::Frame reads(std::chrono::milliseconds timeout = 5s) {
        // Failures here are recorded without ending the test, since a function that returns a
        // value cannot use ASSERT. A missing or undecodable frame comes back as an empty Frame,
        // and after a timeout last_message_ still holds the previous message.
        auto raw = device_->read_frame(timeout);
        EXPECT_TRUE(raw) << "no frame from the tool";
        if(!raw) return {};
        DecodedFrame frame = decode_frame(*raw);
        EXPECT_EQ(frame.fault, FrameFault::None);
        EXPECT_EQ(frame.channel, ble::kChannel);
        auto decoded = ble::decode(frame.payload);
        EXPECT_TRUE(decoded) << "not a BLE frame: " << to_hex(frame.payload);
        last_message_ = frame.payload;
        return decoded.value_or(ble::Frame{});
    }
    void sends(const ble::Frame& frame) { device_->send_frame(ble::kChannel, ble::encode(frame)); }
    // Skips ble::encode, so a test can send messages whose lengths do not add up.
    void sends_raw(const Bytes& message) { device_->send_frame(ble::kChannel, message); }
    // Reads the service request the tool sends and answers it as applied; its values.
    std::vector<ble::Value> applies(ble::Service service, ble::ServiceCommand command) {
        // The answer goes out even if an expectation failed, so that the tool can move on to its
        // next request. Data that does not decode gives an empty list, which is why callers check
        // the size before they index.
        ble::Frame request = reads();
        EXPECT_EQ(request.source, ble::Source::Service);
        EXPECT_EQ(request.type, ble::FrameType::Request);
        EXPECT_EQ(request.command, static_cast<uint8_t>(command));
        EXPECT_EQ(request.service_index, static_cast<uint16_t>(service));
        sends(service_response(service, command));
        return ble::decode_values(service, request.data).value_or(std::vector<ble::Value>{});
    }
    bool tool_quiet(std::chrono::milliseconds time) { return device_->cable_quiet(time); }
    // Once the tool has ended: it sent no frame that has not been read.
    bool sent_nothing_more() { return !device_->read_frame(1s); }
    // Blocks until the tool exits and empties the future, so it can be called once for each
    // start().
    e2e::CommandOutput finish() { return tool_.get(); }

    // Payload of the last frame reads() received, for tests that compare the header byte for byte.
    Bytes last_message_;

private:
    std::filesystem::path dir_;
    int cable_listener_ = -1;
    int control_listener_ = -1;
    std::future<e2e::CommandOutput> tool_;
    std::unique_ptr<FakeDevice> device_;
};

TEST_F(BleTool, InitStartsTheRadioThenEveryServiceInOrderAndPrintsTheState) {
    ASSERT_NO_FATAL_FAILURE(start("init serial SN-0042 level 80 status 0a0b0c"));
    ble::Frame init = reads();
    // Source 1, type 1 and command 1, with the service index from byte 4 and the data size from
    // byte 8 both zero: a bare twelve-byte header.
    EXPECT_EQ(last_message_, (Bytes{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    sends(system_response(ble::Command::Init, init.data));

    // Only the serial number is on the command line; the other two strings are supplied by the
    // tool itself.
    auto info = applies(ble::Service::DeviceInfo, ble::ServiceCommand::Init);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(std::string(info[0].bytes.begin(), info[0].bytes.end()), "SN-0042");
    EXPECT_EQ(std::string(info[1].bytes.begin(), info[1].bytes.end()), "1.0");
    EXPECT_EQ(std::string(info[2].bytes.begin(), info[2].bytes.end()), "1.0.0");
    auto battery = applies(ble::Service::Battery, ble::ServiceCommand::Init);
    ASSERT_EQ(battery.size(), 2u);
    // The level is read as decimal and the status as pairs of hex digits, so 80 gives one byte and
    // 0a0b0c gives three.
    EXPECT_EQ(battery[0].bytes, Bytes{80});
    EXPECT_EQ(battery[1].bytes, (Bytes{0x0A, 0x0B, 0x0C}));
    for(ble::Service uart : {ble::Service::NordicUart, ble::Service::Hm10Uart}) {
        auto values = applies(uart, ble::ServiceCommand::Init);
        ASSERT_EQ(values.size(), 2u) << "both characteristics, each with a value";
        for(const auto& value : values) EXPECT_EQ(value.bytes.size(), 1u);
    }
    EXPECT_EQ(reads().command, static_cast<uint8_t>(ble::Command::GetState));
    // State 2 is printed as ready and lets the tool exit with 0.
    sends(system_response(ble::Command::GetState, {2}));
    e2e::CommandOutput output = finish();
    EXPECT_EQ(output.text, "state ready\n");
    EXPECT_EQ(output.status, 0);
}

TEST_F(BleTool, InitFailsUnlessTheServicesEndReady) {
    ASSERT_NO_FATAL_FAILURE(start("init"));
    sends(system_response(ble::Command::Init, reads().data));
    // Walks the services by number. Since applies() checks the index of each request, this holds
    // the tool to initialising them in ascending order.
    for(uint16_t service = 0; service < ble::kServiceCount; service++) {
        applies(static_cast<ble::Service>(service), ble::ServiceCommand::Init);
    }
    reads();
    // Every step before this was answered as applied, so the exit status of 1 comes from the final
    // state alone.
    sends(system_response(ble::Command::GetState, {0}));
    e2e::CommandOutput output = finish();
    EXPECT_EQ(output.text, "state reset\n");
    EXPECT_EQ(output.status, 1);
}

// What the device sends besides the answer, well formed or not, never takes the answer's place.
TEST_F(BleTool, AnswersComeThroughWhatElseTheDeviceSends) {
    ASSERT_NO_FATAL_FAILURE(start("forget"));
    ble::Frame forget = reads();
    EXPECT_EQ(last_message_, (Bytes{1, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The header promises nine bytes and one follows, thirteen in all, which is the length the
    // warning quotes.
    sends_raw({1, 2, 5, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1});  // data_size 9, one byte
    // Well formed, but for another command: the tool has to match the command and not take the
    // first response that arrives.
    sends(system_response(ble::Command::GetState, {1}));  // the answer to another request
    sends(phone_write(ble::Service::NordicUart, "lost"));
    sends(system_response(ble::Command::ForgetPairing, {1}));
    e2e::CommandOutput output = finish();
    EXPECT_EQ(output.status, 0);
    EXPECT_NE(output.text.find("not a BLE frame (13 bytes)"), std::string::npos) << output.text;
    EXPECT_NE(output.text.find("a phone wrote to Nordic UART, which only `ble serial` takes"), std::string::npos)
        << output.text;
    EXPECT_NE(output.text.find("bond deleted\n"), std::string::npos) << output.text;
    EXPECT_TRUE(sent_nothing_more()) << "nobody but ble serial takes a phone's write";
}

TEST_F(BleTool, PublishedValuesGoAsOneUpdate) {
    ASSERT_NO_FATAL_FAILURE(start("battery status 010203 level 7"));
    // The words name status before level, yet level is expected first: the order of the values
    // does not follow the command line. One applies() covers both because they share a single
    // request.
    auto values = applies(ble::Service::Battery, ble::ServiceCommand::Update);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].index, ble::battery::kLevel);
    EXPECT_EQ(values[0].bytes, Bytes{7});
    EXPECT_EQ(values[1].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(finish().status, 0);
}

TEST_F(BleTool, SerialCutsInputToTheCapacityAndWaitsForEachUpdate) {
    struct Case {
        const char* words;
        ble::Service service;
        size_t capacity;
    };
    // With 237 bytes of capacity the input is 247 bytes long, so the second Update carries 10;
    // with 100 it is 110 and again leaves 10.
    for(const Case& c : {Case{"serial --wait 200", ble::Service::NordicUart, 237},
                         Case{"serial hm10 --wait 200", ble::Service::Hm10Uart, 100}}) {
        SCOPED_TRACE(c.words);
        std::string input;
        for(size_t i = 0; i < c.capacity + 10; i++) input += static_cast<char>('a' + i % 26);
        ASSERT_NO_FATAL_FAILURE(start(c.words, input));
        ble::Frame first = reads();
        // The first Update is deliberately left unanswered here; a tool that sent ahead would
        // break the silence.
        EXPECT_TRUE(tool_quiet(200ms)) << "the next Update only after the device's response";
        auto values = ble::decode_values(c.service, first.data);
        ASSERT_TRUE(values);
        ASSERT_EQ(values->size(), 1u);
        EXPECT_EQ((*values)[0].index, ble::uart::kTx);
        EXPECT_EQ(std::string((*values)[0].bytes.begin(), (*values)[0].bytes.end()), input.substr(0, c.capacity));
        sends(service_response(c.service, ble::ServiceCommand::Update));
        auto rest = applies(c.service, ble::ServiceCommand::Update);
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(std::string(rest[0].bytes.begin(), rest[0].bytes.end()), input.substr(c.capacity));
        EXPECT_EQ(finish().status, 0);
        EXPECT_TRUE(sent_nothing_more());
        // Called by hand so that the second case starts with new sockets, a new directory and no
        // old device. The framework's own TearDown then matches the last SetUp.
        TearDown();
        SetUp();
    }
}

// The phone writes while the tool waits for its own Update's response: the
// bytes come out and the write is answered, then the response is taken.
TEST_F(BleTool, SerialPrintsThePhoneWritesAndCompletesEach) {
    ASSERT_NO_FATAL_FAILURE(start("serial --wait 300", "typed"));
    ble::Frame update = reads();
    // One value, its index, its length 5, then the text.
    EXPECT_EQ(update.data, (Bytes{1, ble::uart::kTx, 5, 't', 'y', 'p', 'e', 'd'}));
    sends(phone_write(ble::Service::NordicUart, "hello "));
    reads();
    // The completion names service 2 and carries two bytes of data, a count of one and the index
    // of Rx, without repeating what was written. It must come although the tool's own Update is
    // still unanswered.
    EXPECT_EQ(last_message_, (Bytes{2, 2, 3, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, ble::uart::kRx}));
    sends(service_response(ble::Service::NordicUart, ble::ServiceCommand::Update));
    sends(phone_write(ble::Service::NordicUart, "phone"));
    EXPECT_EQ(reads().data, (Bytes{1, ble::uart::kRx}));
    // Nine bytes for a service that is not open: they are answered and reported by count.
    sends(phone_write(ble::Service::Hm10Uart, "elsewhere"));
    EXPECT_EQ(reads().service_index, static_cast<uint16_t>(ble::Service::Hm10Uart))
        << "a write to the other service is completed too";
    sends(ble::Frame{ble::Source::Service, ble::FrameType::Request, 3, 2, {0}});  // a run with nothing modified
    // Here the data size of 3 is right, so the frame itself decodes. The fault is inside: one
    // value at index 0 claims nine bytes and none follow.
    sends_raw({2, 1, 3, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 9});  // a value running past the data
    EXPECT_TRUE(tool_quiet(100ms)) << "nothing to complete";
    e2e::CommandOutput output = finish();
    EXPECT_EQ(output.status, 0);
    EXPECT_TRUE(sent_nothing_more());
    // Searching backwards from position 0 can match only at the start, so both writes must be
    // printed first and joined without a break.
    EXPECT_EQ(output.text.rfind("hello phone", 0), 0u) << output.text;
    EXPECT_NE(output.text.find("the phone wrote 9 bytes to HM10 UART, not the service open"), std::string::npos)
        << output.text;
    EXPECT_NE(output.text.find("not a phone's write"), std::string::npos) << output.text;
}

}  // namespace
}  // namespace tessarin::host
