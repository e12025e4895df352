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

std::optional<uint32_t> DecodeSizeBytes(const platform::ByteReader& bytes, size_t offset, bool syncsafe) {
  const std::optional<uint32_t> plain = bytes.U32BEAt(offset);
  if (!plain || !syncsafe || (*plain & 0x80808080u) != 0) return plain;
  return ((*plain >> 24) << 21) | (((*plain >> 16) & 0x7F) << 14) | (((*plain >> 8) & 0x7F) << 7) |
         (*plain & 0x7F);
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
