#pragma once

// Ctrl-C handling for conversions: the first interrupt asks the running
// conversions to stop after their current block, a second one ends the
// program at once with status 130.
namespace ortavo::cli {

void InstallInterruptHandler();
bool InterruptRequested();

}  // namespace ortavo::cli
