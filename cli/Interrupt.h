#pragma once

// Stop signals for conversions: the first SIGINT, SIGTERM or SIGHUP asks the
// running conversions to stop after their current block and finish their
// files, as Ctrl-C does; a second one ends the program at once with status
// 128 + the signal. A signal the parent set to be ignored (nohup, background
// jobs of scripts) stays ignored.
namespace ortavo::cli {

void InstallInterruptHandler();
bool InterruptRequested();
// The exit status for the signal that asked to stop: 128 + its number
// (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP); 0 when none came.
int InterruptExitCode();

}  // namespace ortavo::cli
