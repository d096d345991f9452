// What the end-to-end tests of the link share: the device's expected
// announcements, frames built byte by byte, the device's frame dump, and a
// device already synchronised with this host.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link.h"
#include "sim_process.h"

namespace tessarin::host::e2e_link {

using namespace std::chrono_literals;

// The channels the device's built-in services open, each announced once to
// the host of the device's first handshake (in whatever order the services
// get to it). The link itself opens none; add each service's channel here as
// the service comes.
inline const std::vector<uint8_t> kBuiltInChannels = {0 /* Input */,        1 /* WifiControl */, 2 /* WifiData */,
                                                      3 /* StatusLights */, 4 /* Cli */,         5 /* Ble */,
                                                      6 /* CryptoBackup */, 7 /* TlsCrypto */};

// Generous: the device, its sanitizers and another test share two cores.
inline constexpr auto kSyncTimeout = 20s;
inline constexpr auto kLogTimeout = 10s;
inline constexpr auto kSendTimeout = 5s;

inline constexpr const char* kNoCallback = "rx_callback==NULL, other side sent data";
inline constexpr const char* kCorrupted = "Corrupted frame received";

// Written out here rather than taken from the host library, so that the
// library's own check value is checked too.
inline uint16_t reference_check(std::span<const uint8_t> bytes) {
    uint16_t check = 0;
    for(uint8_t byte : bytes) {
        uint16_t t = static_cast<uint16_t>(byte ^ (check >> 8));
        check = static_cast<uint16_t>((check << 8) ^ t ^ (t << 1) ^ (t << 2));
    }
    return check;
}

inline void put_check(RawFrame& raw, uint16_t check) {
    raw[kCheckOffset] = static_cast<uint8_t>(check & 0xFF);
    raw[kCheckOffset + 1] = static_cast<uint8_t>(check >> 8);
}

// `size` goes into the header as it is, even past what the payload holds;
// the check value covers the header and `size` bytes when that many fit.
inline RawFrame raw_frame(uint8_t channel, uint16_t size, std::span<const uint8_t> payload) {
    RawFrame raw{};
    raw[0] = channel;
    raw[1] = static_cast<uint8_t>(size & 0xFF);
    raw[2] = static_cast<uint8_t>(size >> 8);
    for(size_t i = 0; i < payload.size() && kHeaderSize + i < kCheckOffset; i++) raw[kHeaderSize + i] = payload[i];
    size_t covered = std::min<size_t>(kHeaderSize + size, kCheckOffset);
    put_check(raw, reference_check(std::span(raw.data(), covered)));
    return raw;
}

inline RawFrame valid_frame(uint8_t channel, std::vector<uint8_t> payload) {
    return raw_frame(channel, static_cast<uint16_t>(payload.size()), payload);
}

inline RawFrame ready_frame(uint8_t channel) {
    return valid_frame(kMetaChannel, {0x00, channel});
}

// The device's dump of a frame it rejects, as its log shows it.
inline std::string frame_dump(const RawFrame& raw) {
    char text[64];
    std::string dump;
    std::snprintf(text, sizeof text, "chan : %u\r\nsize : %u\r\ndata : \r\n", raw[0], raw[1] | raw[2] << 8);
    dump += text;
    for(size_t i = 0; i < kMaxPayload; i++) {
        if(i != 0 && i % 32 == 0) dump += "\r\n";
        std::snprintf(text, sizeof text, "%02X ", raw[kHeaderSize + i]);
        dump += text;
    }
    std::snprintf(text, sizeof text, "\r\ncheck: 0x%04X", raw[kCheckOffset] | raw[kCheckOffset + 1] << 8);
    dump += text;
    return dump;
}

// The device's dump of a frame whose check value fails: its payload stays out of the log.
inline std::string withheld_frame_dump(const RawFrame& raw) {
    char text[96];
    std::snprintf(text, sizeof text, "chan : %u\r\nsize : %u\r\ndata : \r\n(bad check value: payload withheld)",
                  raw[0], raw[1] | raw[2] << 8);
    std::string dump = text;
    std::snprintf(text, sizeof text, "\r\ncheck: 0x%04X", raw[kCheckOffset] | raw[kCheckOffset + 1] << 8);
    return dump + text;
}

// The device's tick (its log's line stamp) of the `nth` line holding `text`; -1 if there is none.
inline long log_tick(const std::string& log, const std::string& text, size_t nth = 0) {
    size_t at = std::string::npos;
    for(size_t from = 0, seen = 0;; from = at + text.size(), seen++) {
        at = log.find(text, from);
        if(at == std::string::npos) return -1;
        if(seen == nth) break;
    }
    size_t line = log.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    char* end = nullptr;
    long tick = std::strtol(log.c_str() + line, &end, 10);
    return end == log.c_str() + line ? -1 : tick;
}

inline void expect_no_link_failure(const e2e::SimProcess& sim) {
    std::string log = sim.log();
    for(const char* failure : {kCorrupted, "chan : ", "Other side has died", "Externally requested sync failed",
                               "[CRASH]"}) {
        EXPECT_EQ(e2e::count_of(log, failure), 0u) << failure << "\n" << log;
    }
}

inline std::unique_ptr<Link> connect_link(const e2e::SimProcess& sim) {
    return Link::connect(sim.link_path(), sim.control_path());
}

// A fresh device, synchronised with this host at its first handshake.
class SyncedDevice : public ::testing::Test {
protected:
    void SetUp() override {
        link = connect_link(sim);
        ASSERT_TRUE(link) << "the device does not listen";
        ASSERT_TRUE(link->sync(kSyncTimeout)) << link->last_error() << "\n" << sim.log();
    }

    // Waits until the device's log holds one more `text` than `before`.
    ::testing::AssertionResult logged(const std::string& text, size_t before) const {
        if(sim.wait_for_log(text, before + 1, kLogTimeout)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no new \"" << text << "\" in the device log:\n" << sim.log();
    }
    size_t count(const std::string& text) const { return e2e::count_of(sim.log(), text); }

    e2e::SimProcess sim;
    std::unique_ptr<Link> link;
};

}  // namespace tessarin::host::e2e_link
