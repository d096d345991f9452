// A crash as a developer meets it: the whole dump on the log, to its last
// line, and with --exit-on-crash a process that ends with status 3.
#include <gtest/gtest.h>

#include "sim_process.h"

namespace {

struct CrashCase {
    const char* fault;
    const char* report;  // the fault handler's own lines before the dump, or empty
    const char* crash;   // place and message
};

const CrashCase kCrashes[] = {
    {"bad-pointer", "", "[ISR MemMgmt] NULL pointer dereference"},
    {"unmapped-register", "\r\n\033[0;31mBus fault:\r\n - precise data access\r\n -- at 0x4f000000\r\n\033[0m\r\n",
     "[ISR BusFault] BusFault"},
    {"check", "", "[ISR 79] nimo_check failed"},
};

// A dump in an interrupt handler shows no stack watermark; the heap's figures end its numbers.
const char kHeapWatermark[] = "\r\n\t heap watermark: ";
const char kEnd[] =
    "\r\n\nNo additional crash handler defined.\r\n\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n";

TEST(SimCrash, TheWholeDumpReachesTheLogAndTheProcessExits) {
    for(const CrashCase& c : kCrashes) {
        SCOPED_TRACE(c.fault);
        e2e::SimProcess sim;
        e2e::Control control(sim.control_path());
        // The last line the start-up writes without a host: none is still on its way to the log.
        ASSERT_TRUE(sim.wait_for_log("Server Init")) << sim.log();
        EXPECT_EQ(control.command(std::string("fault ") + c.fault), "ok");
        EXPECT_EQ(sim.wait_for_exit(), 3);
        std::string log = sim.log();
        size_t dump = log.find(std::string(c.report) + "\r\n\033[0;31m[CRASH]" + c.crash + "\r\n\tr0 : ");
        ASSERT_NE(dump, std::string::npos) << log;
        EXPECT_EQ(log.find("stack watermark", dump), std::string::npos) << log;
        size_t heap = log.find(kHeapWatermark, dump);
        ASSERT_NE(heap, std::string::npos) << log;
        size_t end = log.find_first_not_of("0123456789", heap + std::string(kHeapWatermark).size());
        EXPECT_EQ(log.substr(end), kEnd) << log;
    }
}

TEST(SimCrash, AnUnknownFaultIsRefused) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    EXPECT_EQ(control.command("fault sideways"), "error fault takes bad-pointer|unmapped-register|check");
    EXPECT_TRUE(sim.running());
}

}  // namespace
