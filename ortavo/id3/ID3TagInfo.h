#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ortavo/id3/ID3Frames.h"

namespace ortavo::id3 {

// Tag values carried between the ID3 code, the sources and the writers.
// Texts are UTF-8; an empty text means "not set".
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
  // Every frame of the tags read, in ID3v2.3 form, written beside the
  // texts; null when there are none. Shared, never changed once made: a
  // cover picture is read once and copied to no record.
  std::shared_ptr<const ID3FrameList> Frames;
  // True when the texts were read from these frames (ID3Frame::field says
  // which frame gave which text): a text then replaces its frame only once
  // it has been changed. Otherwise every text set replaces the frames of
  // its kind.
  bool TextsFromFrames = false;
  // Offset of the ID3v2 tag read last from the start of the file.
  int32_t TagOffset = 0;
  // Size field of the ID3v2 tag parsed last, plus 10 when it has a footer.
  int32_t TagSize = 0;
};

}  // namespace ortavo::id3
