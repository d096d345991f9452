/*
 * Blocks SIGINT and SIGTERM so that they stay pending until taken by a blocking wait or through a
 * pollable descriptor. The functions share one signal set, so what is blocked is what is waited
 * for.
 */
#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

namespace tessarin::host::tool {

namespace {

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

void block_stop_signals() {
    sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void wait_for_stop_signal() {
    sigset_t signals = stop_signals();
    int signal = 0;
    sigwait(&signals, &signal);
}

int stop_signal_fd() {
    sigset_t signals = stop_signals();
    // Each call makes a new descriptor, which the caller owns.
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace tessarin::host::tool
