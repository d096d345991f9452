// Runs system-core scenarios on the simulated processor in virtual time, each
// on a freshly reset chip: firmware statics back to their initial values, an
// empty heap, time zero.
#pragma once

#include <functional>
#include <string>

#include "sim_cpu.h"

namespace core_test {

// Runs nimo_init(), then `body` in the NimoThread "TestMain" (priority Normal,
// 8 KiB stack); returns when the body has returned or the processor halted.
// Everything the log writes during the run is kept (see log_output). Real
// time is for tests that meet the world outside (sockets, Linux interfaces).
void run(const std::function<void()>& body, sim::cpu::TimeMode time = sim::cpu::TimeMode::Virtual);

// Runs `body` like run(), except that a chip reset asked for meanwhile (a
// power cut) ends the run there, as the chip stops: the run is left at the
// processor's next step. Returns whether the body returned.
bool run_until_reset(const std::function<void()>& body);

// What the log handlers received during the last run (lines and raw output).
const std::string& log_output();

struct CrashResult {
    std::string output;  // everything logged, the crash dump included
    int exit_code = 0;   // 3 after a crash dump and halt
};

// Runs `body` like run() in a child process whose processor exits on a halt.
CrashResult run_crashing(const std::function<void()>& body);
// The same for `body` run in main after nimo_init(), before any task exists
// or the scheduler starts.
CrashResult run_crashing_in_main(const std::function<void()>& body);

}  // namespace core_test

#include "FreeRTOS.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/thread.h"
#include "task.h"

#include <vector>

namespace core_test {

// A kernel task that runs `body` once and then stays suspended until the test ends.
class Task {
public:
    Task(const char* name, NimoThreadPriority priority, std::function<void()> body);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    TaskHandle_t handle() const { return handle_; }

private:
    static constexpr uint32_t kDepth = 1024;
    static void entry(void* self);
    std::function<void()> body_;
    std::vector<StackType_t> stack_;
    StaticTask_t tcb_{};
    TaskHandle_t handle_ = nullptr;
};

// An event-loop callback that sets the bool its context points to.
void mark(NimoEventLoopObject* object, void* context);

// Subscribes `loop` to the object under test for `event`.
using Subscribe = std::function<void(NimoEventLoop* loop, NimoEventLoopEvent event,
                                     NimoEventLoopEventCallback callback, void* context)>;

// Whether `action` makes `object` tell a watching event loop about `event` (edge-triggered).
bool notifies(NimoEventLoopObject* object, const Subscribe& subscribe, NimoEventLoopEvent event,
              const std::function<void()>& action);

// Runs `body` in the handler of a simulated interrupt that kernel calls are allowed from.
void in_interrupt(std::function<void()> body);

// The crash line without its colour: the place and the message.
std::string crash_line(const CrashResult& crash);

// The message of the crash that `body`, run in the test thread, ends in.
std::string crash_message(const std::function<void()>& body);

}  // namespace core_test
