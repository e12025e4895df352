// What the ID3 module's files share: opening, the size fields, the record.
#include "id3/modID3Tags.h"

#include "id3/ID3Internal.h"

namespace ortavo::id3 {

platform::FileRecord OpenForReading(const std::string& path) {
  return platform::FileOpen(path, platform::GENERIC_READ, platform::FILE_SHARE_READ,
                            platform::OPEN_EXISTING);
}

platform::FileRecord OpenForUpdate(const std::string& path, const std::optional<platform::FileIdentity>& sameAs) {
  if (sameAs) return platform::FileReopen(path, platform::GENERIC_READ | platform::GENERIC_WRITE, platform::OPEN_EXISTING, *sameAs);
  return platform::FileOpen(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                            platform::FILE_SHARE_READ, platform::OPEN_EXISTING);
}

void ClearTagInfo(ID3TagInfo& info) {
  for (const FrameField& frame : kWrittenFrames) (info.*frame.field).clear();
}

void EncodeSizeBytes(uint32_t value, bool syncsafe, uint8_t* dest) {
  if (syncsafe) {
    dest[0] = (value >> 21) & 0x7F;
    dest[1] = (value >> 14) & 0x7F;
    dest[2] = (value >> 7) & 0x7F;
    dest[3] = value & 0x7F;
  } else {
    dest[0] = (value >> 24) & 0xFF;
    dest[1] = (value >> 16) & 0xFF;
    dest[2] = (value >> 8) & 0xFF;
    dest[3] = value & 0xFF;
  }
}

void ClearReadOnly(const std::string& path) { platform::FileAllowOwnerWrite(path); }

}  // namespace ortavo::id3
