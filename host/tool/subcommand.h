// The subcommands of tessarin-host. Each family (the commands of one channel,
// or of the link itself) lives in a file of its own and registers itself with
// a SubcommandFamily object at namespace scope, so that a new family touches
// nothing else:
//
//     int run_beep(const Arguments& args) { ... }
//
//     const SubcommandFamily beeps(90, {
//         {"beep", "beep [--wait MS]\n", "  beep             sounds the buzzer ...\n", run_beep},
//     });
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "arguments.h"

namespace tessarin::host::tool {

struct Subcommand {
    std::string_view name;  // the word that selects it
    // Its synopsis lines, each ending in a newline, as they follow "tessarin-host [OPTIONS] ".
    std::string_view usage;
    // Its paragraph of the usage text's command list, as printed: the name
    // indented by two, the text from column 20, each line ending in a newline.
    std::string_view help;
    // Runs it with the whole command line (words[0] is the name); returns the
    // process's exit status.
    int (*run)(const Arguments& args);
};

class SubcommandFamily {
public:
    // Families are listed in the usage text by `place`, lowest first; each
    // family takes its own place. Its subcommands keep the order given.
    SubcommandFamily(int place, std::initializer_list<Subcommand> members);
};

// Every registered subcommand, in the usage text's order.
std::vector<Subcommand> subcommands();
const Subcommand* find_subcommand(std::string_view name);

}  // namespace tessarin::host::tool
