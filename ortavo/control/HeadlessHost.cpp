/*
 * Serves a control that has no user interface: yields and property notices go to optional
 * callbacks, the about box is printed to standard output, and the timer ticks on the caller's
 * thread.
 */
#include "ortavo/control/HeadlessHost.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "ortavo/control/cOrtavo.h"

namespace ortavo::control {

void HeadlessHost::DoEvents() {
  if (OnDoEvents) OnDoEvents();
}

void HeadlessHost::PropertyChanged(const std::string& name) {
  if (OnPropertyChanged) OnPropertyChanged(name);
}

void HeadlessHost::ShowModal(const frmAbout& form) {
  std::printf("%s\n%s\n%s\n", form.Caption.c_str(), form.Label1.Caption.c_str(),
              form.lblLink.Caption.c_str());
}

void HeadlessHost::RunTimer(cOrtavo& control) {
  // Timer1_Timer turns the timer off before it converts, so the loop ends after one tick unless
  // Convert is called again during that run.
  while (control.Timer1Enabled()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(control.Timer1Interval()));
    control.Timer1_Timer();
  }
}

}  // namespace ortavo::control
