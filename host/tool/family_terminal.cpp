// `terminal`: the device's command line in this terminal.
#include "session.h"
#include "subcommand.h"
#include "terminal.h"
#include "usage.h"

namespace tessarin::host::tool {

namespace {

// words[0] is the subcommand's own name, so exactly one word means no argument was given;
// bad_usage() does not return otherwise.
int run_terminal(const Arguments& args) {
    if(args.words.size() != 1) bad_usage("terminal takes no argument");
    auto link = open_link(args);
    // Declared after link and built on it, so it is destroyed before the link goes.
    cli::Terminal terminal(*link);
    if(!synchronise(*link, args)) return 1;
    cli::TerminalOptions options;
    // Without --wait the value that TerminalOptions starts with stays in force.
    if(args.wait) options.linger = *args.wait;
    return terminal.run(options);
}

const SubcommandFamily terminal_family(20, {
    {"terminal", "terminal [--wait MS]\n",
     "  terminal         open the device's command line in this terminal (raw mode): keys go to the\n"
     "                   device, its output comes here; Ctrl+] leaves, and so does the shell's exit.\n"
     "                   Standard input that is not a terminal is passed through as it is; once it\n"
     "                   ends, the session closes after --wait MS (default 1000) without output.\n",
     run_terminal},
});

}  // namespace

}  // namespace tessarin::host::tool
