// tessarin-host's usage text, made from the registered subcommands.
#pragma once

#include <cstdio>
#include <string>

namespace tessarin::host::tool {

void print_usage(FILE* to);
// Says why on standard error, then the usage text; exits with status 2.
[[noreturn]] void bad_usage(const std::string& why);

}  // namespace tessarin::host::tool
