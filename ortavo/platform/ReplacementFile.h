#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/modFileAccess.h"

namespace ortavo::platform {

// The file a conversion writes in place of its destination, so that the
// destination is whole or untouched: a temporary ".NAME.ortavo-XXXXXXXX"
// beside the destination (beside its target, when it is a symlink), created
// exclusively, renamed over the destination by Commit and removed in every
// other case. The writers open the temporary file by name, as the encoder
// library and the tag writers do, and check each time that the name still
// leads to Identity(); the descriptor it was created with stays open here,
// so that Commit renames only the file Create made. So does the folder's:
// the file is renamed or removed in the folder it was made in, and a folder
// moved or deleted during the run is named as such.
//
// What is replaced keeps what the user set on it: the new file takes the old
// one's permission bits and group, and its owner when the caller is root. A
// new file gets the mode any new file of the caller's gets (0666 & ~umask).
class ReplacementFile {
 public:
  // What Commit does when a file already stands at the destination.
  enum class Existing { Replace, Keep };
  // What Create does when the destination's folder takes no new file but
  // the destination itself may be written: refuse (None), or write over the
  // file in place, as the command-line encoders do (InPlace). In place, a
  // run that fails, stops or is killed leaves the destination cut short, and
  // LeftUnfinished tells it so until a run finishes it.
  enum class Fallback { None, InPlace };

  ReplacementFile() = default;
  // Removes the temporary file unless Commit renamed it.
  ~ReplacementFile();
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the temporary file for `destination`. False, with Cause(), when
  // the destination is not a regular file (a folder, a FIFO, a device, a
  // kernel interface in /proc or /sys), is not writable, is reached through a link another user planted in a
  // shared folder, or no file can be created beside it.
  bool Create(const std::string& destination, Fallback fallback = Fallback::None);
  // Puts the temporary file in the destination's place; with Existing::Keep
  // only while nothing stands there, checked by the rename itself. False,
  // with Cause(), when the rename failed; the temporary file is then removed.
  // With `times` the file in place is given them, as far as the caller may
  // set them; without, or where the caller may not, it is dated as written.
  bool Commit(Existing existing = Existing::Replace, const std::optional<FileTimes>& times = std::nullopt);
  // Removes the temporary file; the destination stays as it was.
  void Discard();

  // The file the writers write: the temporary one, or the destination's
  // target itself when it is written in place.
  const std::string& TemporaryPath() const { return temporary_; }
  bool InPlace() const { return inPlace_; }
  // The file Create made, which the writers check the temporary name against
  // each time they open it.
  std::optional<FileIdentity> Identity() const { return IdentityOf(fd_); }
  // The file that Commit replaces: the destination, symlinks followed.
  const std::string& Target() const { return target_; }
  // Why the last Create or Commit failed, naming the file: "x is a directory".
  const std::string& Cause() const { return cause_; }
  // Why the file cannot end in the destination's place because its folder
  // went during the run: "can't write D: its folder F was deleted during the
  // run" (or "was moved or renamed"); empty while the folder stands where
  // it stood. Commit asks it itself; the writers, who only find their file
  // gone, leave it to say what happened.
  std::string FolderProblem() const;

  // Why `destination` cannot be replaced by a new file (it is a folder, a
  // FIFO, a device or a kernel interface, is not writable, or is a link planted in a shared
  // folder); empty when it can, or when it does not exist yet. Nothing is
  // opened, so a FIFO never blocks.
  static std::string DestinationProblem(const std::string& destination);
  // Whether the file at `path` was written in place by a run that did not
  // finish it (it failed, stopped or was killed), or is dated at the epoch
  // as such a file is.
  static bool LeftUnfinished(const std::string& path);

 private:
  bool Rename(Existing existing);
  void CarryOverOwnerAndMode();
  // Whether the name Create gave the file in its folder still leads to it.
  bool StillNamed() const;

  std::string temporary_;
  std::string target_;
  std::string cause_;
  std::string destination_;  // as the caller named it
  std::string folderPath_;   // the target's folder, as Create found it
  std::string name_;         // the temporary file's name in that folder
  std::string targetName_;   // the target's name in that folder
  int folder_ = -1;          // that folder, held from Create to the end
  int fd_ = -1;              // the temporary file as Create made it
  bool inPlace_ = false;
};

}  // namespace ortavo::platform
