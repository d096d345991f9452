// tessarin-host: the host controller's tool for trying the co-processor over
// its link. The subcommands register themselves, family by family.
#include "arguments.h"
#include "stop_signals.h"
#include "subcommand.h"
#include "usage.h"

using namespace tessarin::host::tool;

int main(int argc, char** argv) {
    Arguments args = parse_arguments(argc, argv);
    if(args.words.empty()) bad_usage("no command");
    // --watch waits for a signal in whichever subcommand, after the link's threads have started.
    if(args.watch) block_stop_signals();
    const Subcommand* subcommand = find_subcommand(args.words[0]);
    if(!subcommand) bad_usage("unknown command " + args.words[0]);
    return subcommand->run(args);
}
