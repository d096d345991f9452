// Runs firmware-side code against the simulated network processor in virtual
// time, with the world's air around the chip and the application's hooks as
// an application defines them: the station's bring-up joins the stored
// profile, received frames and events are recorded with the thread they came in.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "air.h"
#include "np.h"
#include "sim_cpu.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "verb_table.h"

namespace np_test {

struct Received {
    uint16_t length;  // as the descriptor gives it
    std::vector<uint8_t> frame;   // the bytes from the descriptor's end to the buffer's end
    std::vector<uint8_t> first60;  // the 60 bytes a receiver reads of a short frame
    std::string thread;
};

struct Told {
    uint32_t event;
    std::vector<uint8_t> data;
    std::string thread;
    uint32_t tick;
};

std::vector<Received>& received();
std::vector<Told>& told();
// While set, the receive hook waits on it before it returns (a slow application).
extern std::function<void()> receive_delay;

// The milliseconds of virtual time `call` takes.
uint32_t ms_taken(const std::function<void()>& call);

class NpTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // One control-socket command line to the air.
    std::string air(const std::string& line) { return verbs_.answer(line); }
    // Runs `body` in a task on a freshly reset core.
    void run(const std::function<void()>& body, sim::cpu::TimeMode time = sim::cpu::TimeMode::Virtual);
    // Boots the processor as the Wi-Fi service does, with callbacks for both event groups that record.
    static void boot();
    // Joins `ssid` through the network layer with `security` and `passphrase`.
    static sl_status_t join(const std::string& ssid, sl_wifi_security_t security, const std::string& passphrase);
    // Waits (virtual time) until `count` events have been told.
    static void wait_for_events(size_t count);

    sim::world::Air air_model_;
    sim::world::VerbTable verbs_;
};

sim::np::Bssid bssid_of(const std::string& text);

}  // namespace np_test
