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
  // Asked inside the work of one block (before each half second of source
  // is converted), where the host must not be re-entered: true stops the run
  // as Cancel would. A source that gives no audio for a long stretch (a
  // file of junk) would otherwise keep a stop waiting for its block. Must be
  // cheap; the default never stops.
  virtual bool StopRequested() { return false; }
  // Timer1 was enabled or disabled. While it is enabled the host calls the
  // control's Timer1_Timer every Timer1Interval milliseconds on its thread.
  virtual void Timer1Changed(bool enabled) = 0;
  // A property whose name is given was set by the host.
  virtual void PropertyChanged(const std::string& name) = 0;
  // Shows the about box modally and returns once it is closed.
  virtual void ShowModal(const frmAbout& form) = 0;
};

}  // namespace ortavo::control
