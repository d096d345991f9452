/*
 * Runs a command shell on its own thread and lets a test play the terminal at the other end of a
 * pipe. A session makes the pipe, gives one side to the shell and keeps the other for typing and
 * reading. Output counts as complete once the line falls silent. Hanging up frees the test's side
 * and then joins the shell, which must happen before the shell is freed.
 */
#include "cli_fixture.h"

#include "cli/shell/cli_shell_i.h"
#include "nimo/core/kernel.h"
#include "nimo/core/thread.h"

namespace cli_test {

namespace {

constexpr size_t kPipeCapacity = 1024;
// Well above the shell's 10 ms escape time-out.
constexpr uint32_t kQuietMs = 30;

void greet(void*) {
    nimo_thread_stdout_write("Hello", 5);
}

}  // namespace

// The thread gets this as its context, so the object must stay in place until the destructor has
// joined it.
Helper::Helper(std::function<void()> body, const char* name) : body_(std::move(body)) {
    thread_ = nimo_thread_alloc_ex(name, 4096, entry, this);
    nimo_thread_start(thread_);
}

Helper::~Helper() {
    nimo_thread_join(thread_);
    nimo_thread_free(thread_);
}

int32_t Helper::entry(void* context) {
    static_cast<Helper*>(context)->body_();
    return 0;
}

void Terminal::type(std::string_view keys) {
    pipe_send(side_, keys.data(), keys.size());
}

std::string Terminal::read() {
    std::string received;
    for(;;) {
        nimo_delay_ms(kQuietMs);
        size_t available = pipe_bytes_available(side_);
        if(available == 0) return received;
        // Asks for no more than has already arrived.
        std::string chunk(available, '\0');
        pipe_receive(side_, chunk.data(), available);
        received += chunk;
    }
}

ShellSession::ShellSession(CliRegistry* registry, const char* prompt) : terminal_(nullptr) {
    PipeSideBundle bundle = pipe_alloc(kPipeCapacity, 1);
    alice_ = bundle.alices_side;
    terminal_ = Terminal(alice_);
    shell_ = cli_shell_alloc(greet, nullptr, bundle.bobs_side, registry, nullptr);
    cli_shell_set_prompt(shell_, prompt);
    cli_shell_free_pipe_on_exit(shell_);
    cli_shell_start(shell_);
    greeting_ = terminal_.read();
}

ShellSession::~ShellSession() {
    hang_up();
    cli_shell_free(shell_);
}

bool ShellSession::ended() const {
    return nimo_thread_get_state(shell_->thread) == NimoThreadStateStopped;
}

// The flag lets a test hang up early and the destructor call this again.
void ShellSession::hang_up() {
    if(hung_up_) return;
    hung_up_ = true;
    pipe_free(alice_);
    cli_shell_join(shell_);
}

std::string output_of(ShellSession& session, const std::string& line, const std::string& prompt) {
    std::string received = session.press(line + "\r");
    std::string echo = line + "\r\n";
    if(received.rfind(echo, 0) != 0) return "<no echo> " + received;
    received.erase(0, echo.size());
    // The size check comes first because the subtraction would wrap on a shorter reply.
    if(received.size() < prompt.size() || received.compare(received.size() - prompt.size(), prompt.size(), prompt) != 0) {
        return received + " <no prompt>";
    }
    return received.erase(received.size() - prompt.size());
}

}  // namespace cli_test
