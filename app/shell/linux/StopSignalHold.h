#pragma once

#include <array>
#include <csignal>

namespace ferrovan {

// What asks the program to stop from outside, each through the whole shutdown: SIGTERM (a session
// or service manager), SIGINT (a terminal's Ctrl+C) and SIGHUP (the terminal it was started from
// closed).
inline constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGHUP};

// The stop signals wait from the start of main until the toolkit watches them, so a stop during
// start-up still ends in the whole shutdown. Blocking alone cannot hold them: WebKit's library
// starts a thread before main, which keeps them unblocked, so a handler of our own keeps a stop
// that reaches it.

// First thing in main, before any thread of the program's own.
void holdStopSignals();
// Once GLib watches the signals and they are unblocked: sends the kept stops again, to it.
void replayHeldStopSignals();
// For a start that ends before anything of it needs an orderly end (its box before any window):
// the signals get their default action back and are unblocked on this thread, so a stop ends the
// process at once, and so does one kept until now.
void releaseStopSignals();

} // namespace ferrovan
