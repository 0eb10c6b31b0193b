// SPDX-License-Identifier: MIT
// Holding back the signals that would end the program, for a write that must not be cut.
#include "termination.h"

#include <pthread.h>

#include <initializer_list>

namespace tarvelixsum {

namespace {

// The signals whose default action ends the process and that come from outside it; the ones a
// fault or the program's own write raises (SIGSEGV, SIGBUS, SIGPIPE, SIGXFSZ) act as ever.
sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPROF,
                             SIGVTALRM, SIGXCPU, SIGIO})
        sigaddset(&set, signal);
#ifdef SIGPWR
    sigaddset(&set, SIGPWR);
#endif
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
#endif
    return set;
}

}  // namespace

TerminationDeferred::TerminationDeferred() {
    static const sigset_t signals = termination_signals();
    pthread_sigmask(SIG_BLOCK, &signals, &old_);
}

TerminationDeferred::~TerminationDeferred() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace tarvelixsum
