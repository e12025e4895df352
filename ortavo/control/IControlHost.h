#pragma once

#include <string>

#include "ortavo/control/frmAbout.h"

namespace ortavo::control {

// What the control needs from the program that hosts it. Every call comes on
// the host's thread.
class IControlHost {
 public:
  virtual ~IControlHost() = default;

  // Lets the host process its pending events; the run calls it once per block,
  // and it is where a host may call Cancel.
  virtual void DoEvents() = 0;
  // Timer1 was enabled or disabled. While it is enabled the host calls the
  // control's Timer1_Timer every Timer1Interval milliseconds on its thread.
  virtual void Timer1Changed(bool enabled) = 0;
  // A property whose name is given was set by the host.
  virtual void PropertyChanged(const std::string& name) = 0;
  // Shows the about box modally and returns once it is closed.
  virtual void ShowModal(const frmAbout& form) = 0;
};

}  // namespace ortavo::control
