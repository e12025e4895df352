#include "Interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace ortavo::cli {

namespace {

std::atomic<int> interrupts{0};

extern "C" void OnInterrupt(int) {
  if (interrupts.fetch_add(1) >= 1) ::_exit(130);
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() { return interrupts.load() > 0; }

}  // namespace ortavo::cli
