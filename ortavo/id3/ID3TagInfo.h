#pragma once

#include <cstdint>
#include <string>

namespace ortavo::id3 {

// Tag values carried between the ID3 code, the MP3 source and the MP3
// writer. Texts are UTF-8; an empty text means "not set".
struct ID3TagInfo {
  std::string Artist;
  std::string Album;
  std::string Title;
  std::string SongYear;
  std::string Genre;
  std::string Comment;
  std::string TrackNr;
  std::string EncodedBy;
  std::string LinkTo;
  std::string Copyright;
  std::string Composer;
  std::string OrigArtist;
  // Offset of the ID3v2 tag read last from the start of the file.
  int32_t TagOffset = 0;
  // Size field of the ID3v2 tag parsed last, plus 10 when it has a footer.
  int32_t TagSize = 0;
};

}  // namespace ortavo::id3
