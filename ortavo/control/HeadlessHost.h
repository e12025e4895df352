#pragma once

#include <functional>
#include <string>

#include "ortavo/control/IControlHost.h"

namespace ortavo::control {

class cOrtavo;

// The default host for programs without a user interface: it drives Timer1
// from a plain loop and hands the once-per-block yield to a callback, where a
// command-line program checks for an interrupt.
class HeadlessHost : public IControlHost {
 public:
  void DoEvents() override;
  bool StopRequested() override { return OnStopRequested && OnStopRequested(); }
  // RunTimer polls the control itself, so there is nothing to arm here.
  void Timer1Changed(bool /*enabled*/) override {}
  void PropertyChanged(const std::string& name) override;
  // Without a screen the about box is printed to standard output.
  void ShowModal(const frmAbout& form) override;

  // Called from DoEvents.
  std::function<void()> OnDoEvents;
  // Called from StopRequested; unset, the run stops only by Cancel.
  std::function<bool()> OnStopRequested;
  // Called for each property-change notification.
  std::function<void(const std::string&)> OnPropertyChanged;

  // Ticks the control's timer until it is disabled: the run that Convert
  // started happens here.
  void RunTimer(cOrtavo& control);
};

}  // namespace ortavo::control
