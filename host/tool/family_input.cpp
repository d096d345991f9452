// `input`: the front panel's key, switch and encoder events as they come.
#include <cstdio>
#include <string>
#include <thread>

#include "input.h"
#include "output.h"
#include "session.h"
#include "stop_signals.h"
#include "subcommand.h"
#include "usage.h"

namespace tessarin::host::tool {

namespace {

// Prints each message of the input channel as a line of text, or as hex if it does not decode. The
// printing happens in this handler, which run_input registers before synchronising; run_input
// itself then just keeps the link open, for --wait or until a stop signal.
void print_event(uint8_t, std::vector<uint8_t> message) {
    auto event = input::decode(message);
    std::lock_guard guard(output_lock());
    std::string text = event ? input::describe(*event) : "not an event: " + to_hex(message);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

int run_input(const Arguments& args) {
    // With --wait nothing waits for a stop signal, so the signals are left unblocked and can still
    // end the run early.
    if(!args.wait) block_stop_signals();  // before the link's threads start
    if(args.words.size() != 1) bad_usage("input takes no argument");
    auto link = open_link(args);
    link->open(input::kChannel, print_event);
    if(!synchronise(*link, args)) return 1;
    if(args.wait) {
        std::this_thread::sleep_for(*args.wait);
    } else {
        wait_for_stop_signal();
    }
    return 0;
}

const SubcommandFamily input_family(40, {
    {"input", "input [--wait MS]\n",
     "  input            print every key, switch and encoder event as it arrives, until interrupted\n"
     "                   or for --wait MS\n",
     run_input},
});

}  // namespace

}  // namespace tessarin::host::tool
