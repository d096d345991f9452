// SIGINT and SIGTERM, for the subcommands that run until interrupted.
#pragma once

namespace tessarin::host::tool {

// Before any thread starts, so that every thread inherits the mask and only
// wait_for_stop_signal() takes them.
void block_stop_signals();
void wait_for_stop_signal();
// A descriptor that becomes readable when a stop signal comes, for a poll
// loop; after block_stop_signals().
int stop_signal_fd();

}  // namespace tessarin::host::tool
