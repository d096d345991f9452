// The link's sustained throughput in virtual time, at the modelled 11,250,000
// baud, as a share of the line rate: host to device, device to host, and both
// at once. IntercomBench.FramesOnly moves TESSARIN_BENCH_FRAMES frames one way
// (TESSARIN_BENCH_DIRECTION: rx to the device, tx to the host) with nothing
// else running, for counting the firmware's instructions per frame under
// callgrind (scripts/bench).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "intercom_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/thread.h"
#include "sim_cpu.h"

namespace {

using intercom_test::HostModel;
using intercom_test::make_frame;

constexpr double kBitsPerByte = 10;  // 8N1
constexpr double kLineFramesPerSecond = 11'250'000 / kBitsPerByte / intercom_test::kFrameSize;
constexpr IntercomChannelId kChannel = IntercomChannelIdWifiData;

size_t frames_from_environment(size_t fallback) {
    const char* text = std::getenv("TESSARIN_BENCH_FRAMES");
    return text ? std::strtoul(text, nullptr, 10) : fallback;
}

struct Counter {
    size_t frames = 0;
    uint64_t last_ns = 0;
    static void callback(const uint8_t*, size_t, void* context) {
        auto* counter = static_cast<Counter*>(context);
        counter->frames++;
        counter->last_ns = sim::cpu::now_ns();
    }
};

struct Sender {
    IntercomChannel* channel;
    size_t frames;
    bool done = false;
};

int32_t send_frames(void* context) {
    auto* sender = static_cast<Sender*>(context);
    static uint8_t payload[intercom_test::kDataSize];
    for(size_t i = 0; i < sender->frames; i++) intercom_tx(sender->channel, payload, sizeof payload, NimoWaitForever);
    sender->done = true;
    return 0;
}

class IntercomBench : public intercom_test::IntercomTest {
protected:
    struct Result {
        double to_device = 0;
        double to_host = 0;
    };

    // Moves `to_device` frames from the host and `to_host` frames from a
    // sender thread at the same time; the share of the line rate each way.
    // `quiet`: the test thread sleeps through the transfer instead of polling.
    Result move(size_t to_device, size_t to_host, bool quiet = false) {
        Result result;
        run_synced([&] {
            Counter received;
            IntercomChannel* channel = open_both_ways(kChannel, nullptr);
            intercom_channel_set_callback(channel, Counter::callback, &received);
            std::vector<uint8_t> payload(intercom_test::kDataSize, 0x5A);
            const size_t host_before = host.frames().size();
            const uint64_t start = sim::cpu::now_ns();
            for(size_t i = 0; i < to_device; i++) host.send(make_frame(kChannel, payload));
            Sender sender{channel, to_host};
            NimoThread* thread = nimo_thread_alloc_ex("Sender", 2048, send_frames, &sender);
            nimo_thread_start(thread);
            const uint32_t limit_ms = static_cast<uint32_t>((to_device + to_host) * 2 + 1000);
            if(quiet) nimo_delay_ms(limit_ms);
            auto all_moved = [&] { return received.frames == to_device && host.frames().size() - host_before == to_host; };
            ASSERT_TRUE(wait_until(all_moved, limit_ms));
            const uint64_t end_to_host = host.frames().empty() ? start : host.frames().back().at_ns;
            result.to_device = share(to_device, received.last_ns - start);
            result.to_host = share(to_host, end_to_host - start);
            nimo_thread_join(thread);
            nimo_thread_free(thread);
        });
        return result;
    }

    static double share(size_t frames, uint64_t elapsed_ns) {
        if(frames == 0 || elapsed_ns == 0) return 0;
        return frames / (elapsed_ns / 1e9) / kLineFramesPerSecond;
    }
};

TEST_F(IntercomBench, Throughput) {
    const size_t frames = frames_from_environment(2000);
    const Result in = move(frames, 0);
    const Result out = move(0, frames);
    const Result both = move(frames, frames);
    std::printf("link throughput, %zu frames of 1024 bytes, share of the line rate (%.1f frames/s each way):\n",
                frames, kLineFramesPerSecond);
    std::printf("  host to device          %.3f\n", in.to_device);
    std::printf("  device to host          %.3f\n", out.to_host);
    std::printf("  both at once: to device %.3f, to host %.3f\n", both.to_device, both.to_host);
}

TEST_F(IntercomBench, FramesOnly) {
    const size_t frames = frames_from_environment(200);
    const char* direction = std::getenv("TESSARIN_BENCH_DIRECTION");
    const bool to_device = direction && std::string(direction) == "rx";
    move(to_device ? frames : 0, to_device ? 0 : frames, true);
}

}  // namespace
