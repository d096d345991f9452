// tessarin-panel: the simulated device's front panel in a terminal, in full
// colour: the status light as it shines now (animations included), the keys,
// the mode switch and the encoder, all operable from the keyboard. It drives
// the panel through the control socket, as a person's fingers would.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string_view>
#include <string>
#include <thread>

#include "control.h"
#include "defaults.h"
#include "panel_state.h"
#include "socket.h"

namespace {

using namespace std::chrono_literals;
using tessarin::panel::PanelState;

constexpr auto kRefresh = 40ms;  // 25 frames a second show the fades smoothly

const char kHelp[] =
    "usage: tessarin-panel [--control PATH]\n"
    "The simulated device's front panel. Keys: o b s press and release Ok, Back, Start;\n"
    "O B S hold or let go; 1-5 move the switch; left/right arrows (or , .) turn the encoder; q quits.\n";

termios saved_terminal;
bool terminal_saved = false;

void restore_terminal() {
    if(terminal_saved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    std::fputs("\033[0m\033[?25h\n", stdout);
    std::fflush(stdout);
}

void on_signal(int) {
    restore_terminal();
    std::_Exit(0);
}

void raw_terminal() {
    if(tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
    terminal_saved = true;
    termios raw = saved_terminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    for(int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, on_signal);
}

std::string answer(tessarin::host::ControlClient& control, const std::string& command) {
    return control.command(command).value_or("error no answer");
}

// The keys typed since the last frame, as control commands; false to quit.
bool handle_keys(tessarin::host::ControlClient& control, const PanelState& state) {
    char bytes[32];
    ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
    if(count <= 0) return true;
    std::string_view typed(bytes, static_cast<size_t>(count));
    if(typed.find('q') != std::string_view::npos) return false;
    for(const tessarin::panel::Step& step : state.steps_for(typed)) {
        answer(control, step.command);
        std::this_thread::sleep_for(std::chrono::milliseconds(step.then_wait_ms));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string control_path = tessarin::default_control_path();
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--control" && i + 1 < argc) {
            control_path = argv[++i];
        } else {
            std::fputs(kHelp, arg == "--help" ? stdout : stderr);
            return arg == "--help" ? 0 : 2;
        }
    }
    std::unique_ptr<tessarin::host::ControlClient> control;
    try {
        control = std::make_unique<tessarin::host::ControlClient>(tessarin::host::connect_unix(control_path),
                                                                   [](const std::string&) {});
    } catch(const std::exception& error) {
        std::fprintf(stderr, "tessarin-panel: %s (is tessarin-sim running?)\n", error.what());
        return 1;
    }
    raw_terminal();
    PanelState state;
    std::fputs("\033[2J\033[?25l", stdout);
    while(control->connected()) {
        state.read_light(answer(*control, "light"));
        state.read_panel(answer(*control, "panel"));
        std::fputs(state.render().c_str(), stdout);
        std::fflush(stdout);
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if(poll(&input, 1, static_cast<int>(kRefresh.count())) > 0 && !handle_keys(*control, state)) break;
    }
    restore_terminal();
    return 0;
}
