/*
 * Records the first stop signal in one atomic, which conversions poll and which later gives the
 * exit status. A second stop signal other than SIGPIPE ends the process at once.
 */
#include "Interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace ortavo::cli {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<int> firstSignal{0};

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  // The compare-exchange claims the slot only while it is empty. A later signal other than SIGPIPE
  // calls _exit, which is allowed inside a handler, so a second Ctrl-C exits with 130.
  if (!firstSignal.compare_exchange_strong(none, signal) && signal != SIGPIPE) ::_exit(128 + signal);
}

}  // namespace

void InstallInterruptHandler() {
  for (const int signal : kStopSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

bool InterruptRequested() { return firstSignal.load() != 0; }

void RequestStop(int signal) {
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
}

int InterruptExitCode() {
  const int signal = firstSignal.load();
  return signal == 0 ? 0 : 128 + signal;
}

}  // namespace ortavo::cli
