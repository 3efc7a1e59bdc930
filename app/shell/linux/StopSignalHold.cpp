#include "shell/linux/StopSignalHold.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace ferrovan {

namespace {

volatile std::sig_atomic_t g_keptTerm = 0;
volatile std::sig_atomic_t g_keptInt = 0;

void keepStop(int signal)
{
    if (signal == SIGTERM)
        g_keptTerm = 1;
    else
        g_keptInt = 1;
}

void maskStops(int how)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(how, &stops, nullptr);
}

void handleStops(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

void holdStopSignals()
{
    maskStops(SIG_BLOCK);
    handleStops(keepStop);
}

void replayHeldStopSignals()
{
    if (g_keptTerm != 0) {
        g_keptTerm = 0;
        kill(getpid(), SIGTERM);
    }
    if (g_keptInt != 0) {
        g_keptInt = 0;
        kill(getpid(), SIGINT);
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
