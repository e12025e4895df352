#pragma once

// Stop signals for conversions: the first SIGINT, SIGTERM or SIGHUP asks the
// running conversions to stop after their current block, as Ctrl-C does; a
// second one ends the program at once with status 128 + the signal. A
// reader that goes away (SIGPIPE, or EPIPE where SIGPIPE is ignored) is a
// stop too, but never the second one: every later write to the closed pipe
// raises it again. A signal the parent set to be ignored (nohup, background
// jobs of scripts) stays ignored.
namespace ortavo::cli {

void InstallInterruptHandler();
bool InterruptRequested();
// Asks to stop as `signal` would have (SIGPIPE after a write failed with EPIPE).
void RequestStop(int signal);
// The exit status for the signal that asked to stop: 128 + its number
// (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP, 141 for SIGPIPE); 0 when
// none came.
int InterruptExitCode();

}  // namespace ortavo::cli
