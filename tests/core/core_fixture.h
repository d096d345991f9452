// Runs system-core scenarios on the simulated processor in virtual time, each
// on a freshly reset chip: firmware statics back to their initial values, an
// empty heap, time zero.
#pragma once

#include <functional>
#include <string>

namespace core_test {

// Runs nimo_init(), then `body` in the NimoThread "TestMain" (priority Normal,
// 8 KiB stack); returns when the body has returned or the processor halted.
// Everything the log writes during the run is kept (see log_output).
void run(const std::function<void()>& body);

// What the log handlers received during the last run (lines and raw output).
const std::string& log_output();

struct CrashResult {
    std::string output;  // everything logged, the crash dump included
    int exit_code = 0;   // 3 after a crash dump and halt
};

// Runs `body` like run() in a child process whose processor exits on a halt.
CrashResult run_crashing(const std::function<void()>& body);

}  // namespace core_test
