#pragma once

#include <string>

namespace ortavo::platform {

// The file a conversion writes in place of its destination, so that the
// destination is whole or untouched: a temporary ".NAME.ortavo-XXXXXXXX"
// beside the destination (beside its target, when it is a symlink), created
// exclusively with the mode a new file gets, renamed over the destination by
// Commit and removed in every other case. It owns a name, not a descriptor:
// the writers open the temporary file by name, as the encoder library and
// the tag writers do.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  // Removes the temporary file unless Commit renamed it.
  ~ReplacementFile();
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the temporary file for `destination`. False, with Cause(), when
  // the destination is not a regular file (a folder, a FIFO, a device), is
  // not writable, or no file can be created beside it.
  bool Create(const std::string& destination);
  // Puts the temporary file in the destination's place. False, with Cause(),
  // when the rename failed; the temporary file is then removed.
  bool Commit();
  // Removes the temporary file; the destination stays as it was.
  void Discard();

  const std::string& TemporaryPath() const { return temporary_; }
  // The file that Commit replaces: the destination, symlinks followed.
  const std::string& Target() const { return target_; }
  // Why the last Create or Commit failed, naming the file: "x is a directory".
  const std::string& Cause() const { return cause_; }

  // Why `destination` cannot be replaced by a new file (it is a folder, a
  // FIFO or a device, or is not writable); empty when it can, or when it
  // does not exist yet. Nothing is opened, so a FIFO never blocks.
  static std::string DestinationProblem(const std::string& destination);

 private:
  std::string temporary_;
  std::string target_;
  std::string cause_;
};

}  // namespace ortavo::platform
