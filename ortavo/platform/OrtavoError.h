#pragma once

#include <stdexcept>
#include <string>

namespace ortavo::platform {

// A failure that is raised rather than returned: it carries the number and
// the description that reach the host (an unset object reference, an
// overflow, "Export missing!", ...). Everything else reports a status.
class OrtavoError : public std::runtime_error {
 public:
  OrtavoError(int number, const std::string& description)
      : std::runtime_error(description), number_(number), description_(description) {}

  int Number() const { return number_; }
  const std::string& Description() const { return description_; }

 private:
  int number_;
  std::string description_;
};

// Numbers a host recognises for the failures the control raises itself.
inline constexpr int kErrOverflow = 6;
inline constexpr int kErrOutOfMemory = 7;
inline constexpr int kErrSubscriptOutOfRange = 9;
inline constexpr int kErrDivisionByZero = 11;
// Any other failure of the platform or a library.
inline constexpr int kErrInternal = 51;
inline constexpr int kErrObjectNotSet = 91;

inline OrtavoError ObjectNotSetError() {
  return OrtavoError(kErrObjectNotSet, "Object variable or With block variable not set");
}

}  // namespace ortavo::platform
