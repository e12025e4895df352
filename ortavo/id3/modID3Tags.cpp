// What the ID3 module's files share: opening, the size fields, the record.
#include "id3/modID3Tags.h"

#include "id3/ID3Internal.h"

namespace ortavo::id3 {

platform::FileRecord OpenForReading(const std::string& path) {
  return platform::FileOpen(path, platform::GENERIC_READ, platform::FILE_SHARE_READ,
                            platform::OPEN_EXISTING);
}

// With `sameAs`, the file is reopened only if `path` still leads to that identity, so a swapped-in
// link is not written; without it, others may keep reading while it is open but not write.
platform::FileRecord OpenForUpdate(const std::string& path, const std::optional<platform::FileIdentity>& sameAs) {
  if (sameAs) return platform::FileReopen(path, platform::GENERIC_READ | platform::GENERIC_WRITE, platform::OPEN_EXISTING, *sameAs);
  return platform::FileOpen(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                            platform::FILE_SHARE_READ, platform::OPEN_EXISTING);
}

void ClearTagInfo(ID3TagInfo& info) {
  // Each entry of kWrittenFrames names one text member of the record through a member pointer, so
  // every written text is emptied and other fields stay.
  for (const FrameField& frame : kWrittenFrames) (info.*frame.field).clear();
}

void ClearReadOnly(const std::string& path) { platform::FileAllowOwnerWrite(path); }

}  // namespace ortavo::id3
