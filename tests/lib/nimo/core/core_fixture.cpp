/*
 * Boots the firmware core on the simulated processor, runs a test body on it and reports how the
 * run ended. An ordinary run stays in the test process: power_on resets the simulation, boot
 * starts the threads and the system loop, and captured and body_finished carry the result out.
 * Crash runs do their work in a forked child, whose log travels back through a pipe. Other helpers
 * are called from inside a body and give it kernel tasks, a simulated interrupt and a check of
 * event-loop notifications.
 */
#include "core_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>

#include "nimo/core/log.h"
#include "nimo/core/nimo.h"
#include "nimo/core/thread.h"
#include "ram.h"
#include "sim_cpu.h"

namespace core_test {

namespace {

constexpr uint32_t kTestStackSize = 8192;

std::string captured;
std::jmp_buf reset_point;
// Set only in a forked child, where it sends the log into the pipe; at -1 the log goes to
// captured.
int capture_fd = -1;
bool body_finished = false;

void capture(const uint8_t* data, size_t size, void*) {
    if(capture_fd >= 0) {
        // write may take only part of the data, so the loop goes on from the first unsent byte. On
        // an error the rest is dropped.
        while(size > 0) {
            ssize_t written = write(capture_fd, data, size);
            if(written <= 0) return;
            data += written;
            size -= static_cast<size_t>(written);
        }
        return;
    }
    captured.append(reinterpret_cast<const char*>(data), size);
}

int32_t test_main(void* context) {
    (*static_cast<const std::function<void()>*>(context))();
    // Set before the scheduler ends, because this task may not get to run another line after that.
    body_finished = true;
    vTaskEndScheduler();
    return 0;
}

int32_t reaper(void*) {
    nimo_background();
}

// As after a chip reset, up to the system core's start; no task exists yet.
void power_on(sim::cpu::HaltAction halt, sim::cpu::TimeMode time = sim::cpu::TimeMode::Virtual) {
    captured.clear();
    body_finished = false;
    // The statics go back before nimo_init, which would otherwise start from what the last run
    // left.
    sim::ram::restore();
    sim::cpu::Options options;
    options.halt = halt;
    options.time = time;
    sim::cpu::reset(options);
    nimo_init();
    nimo_log_add_handler(NimoLogHandler{capture, nullptr});
}

// The main thread gets only the address of body, so body must stay alive until nimo_run returns.
void boot(const std::function<void()>& body, sim::cpu::HaltAction halt,
          sim::cpu::TimeMode time = sim::cpu::TimeMode::Virtual) {
    power_on(halt, time);
    NimoThread* init = nimo_thread_alloc_ex("Init", 2048, reaper, nullptr);
    nimo_thread_start(init);
    NimoThread* main = nimo_thread_alloc_ex("TestMain", kTestStackSize, test_main,
                                            const_cast<std::function<void()>*>(&body));
    nimo_thread_start(main);
    nimo_run();
}

std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    for(;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if(n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

// Runs `start` in a child process, the log going to the result.
CrashResult in_child(const std::function<void()>& start) {
    int fds[2];
    if(pipe(fds) != 0) return CrashResult{"pipe failed", -1};
    pid_t child = fork();
    if(child == 0) {
        close(fds[0]);
        capture_fd = fds[1];
        // A crash ends the child inside start through HaltAction::Exit. A body that returns
        // reaches _exit(0), which skips the exit handlers and buffers copied from the test
        // process.
        start();
        _exit(0);
    }
    // read_all stops at end of file, which comes only when no process holds the write end open,
    // this one included.
    close(fds[1]);
    CrashResult result;
    // Read before waiting: a child with more output than the pipe holds would block in write and
    // never exit.
    result.output = read_all(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A death by signal becomes 128 plus its number, as in a shell: signal 11 gives 139.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

void run(const std::function<void()>& body, sim::cpu::TimeMode time) {
    boot(body, sim::cpu::HaltAction::EndScheduler, time);
    // A crash ends the run early: what the body had still to check never ran.
    if(!body_finished) ADD_FAILURE() << "the processor halted before the body returned:\n" << captured;
}

namespace {

// The reset handler runs where the run began, with every task dropped.
void back_to_the_test() {
    // The setjmp frame must still be active here, so run_until_reset removes this handler before
    // it returns.
    std::longjmp(reset_point, 1);
}

}  // namespace

bool run_until_reset(const std::function<void()>& body) {
    sim::cpu::set_reset_handler(back_to_the_test);
    // setjmp first gives 0 and the run starts; the jump comes back with 1, which skips boot and
    // leaves body_finished as the run left it.
    if(setjmp(reset_point) == 0) boot(body, sim::cpu::HaltAction::EndScheduler);
    sim::cpu::set_reset_handler(nullptr);
    return body_finished;
}

const std::string& log_output() {
    return captured;
}

CrashResult run_crashing(const std::function<void()>& body) {
    return in_child([&body] { boot(body, sim::cpu::HaltAction::Exit); });
}

CrashResult run_crashing_in_main(const std::function<void()>& body) {
    return in_child([&body] {
        power_on(sim::cpu::HaltAction::Exit);
        body();
    });
}

std::string crash_message(const std::function<void()>& body) {
    CrashResult result = run_crashing(body);
    EXPECT_EQ(result.exit_code, 3);
    const std::string place = "[TestMain] ";
    std::string line = crash_line(result);
    // With position 0, rfind matches only a prefix: "[TestMain] Fatal Error" gives "Fatal Error".
    // A crash in another place keeps its place behind the note.
    return line.rfind(place, 0) == 0 ? line.substr(place.size()) : "<no crash in the test thread>: " + line;
}

}  // namespace core_test

namespace core_test {

namespace {

constexpr unsigned kTestIrq = 100;  // a line without a name in the crash dump
// The handler takes no context, so the body reaches it through this variable.
std::function<void()> interrupt_body;

void interrupt_handler() {
    interrupt_body();
}

}  // namespace

Task::Task(const char* name, NimoThreadPriority priority, std::function<void()> body)
    : body_(std::move(body)), stack_(kDepth) {
    // A task of higher priority than its creator can run its body within this call, before handle_
    // is set.
    handle_ = xTaskCreateStatic(entry, name, kDepth, this, priority, stack_.data(), &tcb_);
}

Task::~Task() {
    vTaskDelete(handle_);
}

void Task::entry(void* self) {
    static_cast<Task*>(self)->body_();
    // A FreeRTOS task function must not return; the loop suspends the task again if something
    // resumes it.
    for(;;) vTaskSuspend(nullptr);
}

void in_interrupt(std::function<void()> body) {
    // The body must be in place before the interrupt is raised. step lets the pending handler run,
    // so callers find its results on return.
    interrupt_body = std::move(body);
    sim::cpu::set_handler(sim::cpu::kIrqBase + kTestIrq, interrupt_handler);
    sim::cpu::set_priority(sim::cpu::kIrqBase + kTestIrq, 0x40);
    sim::cpu::enable_irq(kTestIrq);
    sim::cpu::raise_irq(kTestIrq);
    sim::cpu::step();
}

void mark(NimoEventLoopObject*, void* context) {
    *static_cast<bool*>(context) = true;
}

bool notifies(NimoEventLoopObject* object, const Subscribe& subscribe, NimoEventLoopEvent event,
              const std::function<void()>& action) {
    NimoEventLoop* loop = nimo_event_loop_alloc();
    bool notified = false;
    subscribe(loop, static_cast<NimoEventLoopEvent>(event | NimoEventLoopEventFlagEdge), mark, &notified);
    action();
    // The loop serves waiting objects before custom events of the same wake-up.
    nimo_event_loop_set_custom_event_callback(
        loop, [](uint32_t, void* context) { nimo_event_loop_stop(static_cast<NimoEventLoop*>(context)); }, loop);
    // This event stops the loop whether or not action notified it, so a silent object gives false
    // and not an endless run.
    nimo_event_loop_set_custom_event(loop, 1);
    nimo_event_loop_run(loop);
    nimo_event_loop_unsubscribe(loop, object);
    nimo_event_loop_free(loop);
    return notified;
}

std::string crash_line(const CrashResult& crash) {
    const std::string marker = "[CRASH]";
    size_t start = crash.output.find(marker);
    if(start == std::string::npos) return "no crash in: " + crash.output;
    start += marker.size();
    // Without a line end after the marker, find gives npos and substr takes all the rest.
    return crash.output.substr(start, crash.output.find("\r\n", start) - start);
}

}  // namespace core_test
