#include "shell/linux/StopSignalHold.h"

#include <pthread.h>
#include <unistd.h>

namespace ferrovan {

namespace {

// One flag per stop signal, in kStopSignals' order.
volatile std::sig_atomic_t g_kept[kStopSignals.size()] = {};

void keepStop(int signal)
{
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        if (kStopSignals[i] == signal)
            g_kept[i] = 1;
}

void maskStops(int how)
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals)
        sigaddset(&stops, signal);
    pthread_sigmask(how, &stops, nullptr);
}

void handleStops(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace

void holdStopSignals()
{
    maskStops(SIG_BLOCK);
    handleStops(keepStop);
}

void replayHeldStopSignals()
{
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        if (g_kept[i] != 0) {
            g_kept[i] = 0;
            kill(getpid(), kStopSignals[i]);
        }
    }
}

void releaseStopSignals()
{
    // From here a stop ends the process on whichever thread takes it; a kept one is sent again.
    handleStops(SIG_DFL);
    maskStops(SIG_UNBLOCK);
    replayHeldStopSignals();
}

} // namespace ferrovan
