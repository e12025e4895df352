#pragma once

#include <string>

#include "id3/ID3TagInfo.h"

// Reading and writing the ID3v1 and ID3v2 tags of MP3 files. Every entry
// point opens and closes the file itself.
namespace ortavo::id3 {

// Fills the record from the ID3v1 tag in the file's last 128 bytes.
bool ReadID3v1Tag(const std::string& path, ID3TagInfo& info);
// Writes (or overwrites) the ID3v1 tag at the end of the file.
bool WriteID3v1Tag(const std::string& path, const ID3TagInfo& info, bool clearReadOnly);
// Reads the ID3v2 tag(s) at the start of the file, else one found by its footer.
bool ReadID3v2Tag(const std::string& path, ID3TagInfo& info);
// Writes an ID3v2.3 tag at the start of the file, moving the audio if needed.
bool WriteID3v2Tag(const std::string& path, const ID3TagInfo& info);

}  // namespace ortavo::id3
