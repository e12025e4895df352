#include "encoders/IEncoder.h"

#include <cerrno>
#include <cstring>

namespace ortavo::encoders {

namespace {

// The cause of an open that failed, by FileOpen's or FileReopen's errno: a
// name taken over is named as it is, the rest as the user knows the file.
std::string OpenCause(const std::string& path, const std::string& shown, int error) {
  if (error == ESTALE) return path + " was replaced during the run";
  return "can't open " + shown + ": " + std::strerror(error);
}

}  // namespace

platform::FileRecord IEncoder::OpenOutput(const std::string& path, uint32_t access, uint32_t creation) {
  errno = 0;
  platform::FileRecord file =
      expected_ ? platform::FileReopen(path, access, creation, expected_->file)
                : platform::FileOpen(path, access, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, creation);
  if (!file.IsOpen()) failureCause_ = OpenCause(path, Shown(path), errno != 0 ? errno : EISDIR);
  return file;
}

bool IEncoder::OutputStillAt(const std::string& path) {
  if (!expected_ || platform::NameLeadsTo(path, expected_->file)) return true;
  failureCause_ = OpenCause(path, Shown(path), ESTALE);
  return false;
}

void IEncoder::WriteFailed(const std::string& path, int error) {
  if (error == ESTALE) {
    failureCause_ = OpenCause(path, Shown(path), error);
    return;
  }
  // A write that fell short without an error left none to name.
  failureCause_ = "can't write " + Shown(path) + (error != 0 ? std::string(": ") + std::strerror(error) : "");
}

}  // namespace ortavo::encoders
