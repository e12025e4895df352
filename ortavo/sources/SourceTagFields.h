#pragma once

#include <array>
#include <string>

#include "id3/ID3TagInfo.h"

namespace ortavo::sources {

// A tag name the MP3 source gives its list and the field of the tag record
// whose text it carries.
struct SourceTagField {
  const char* name;
  std::string id3::ID3TagInfo::*field;
};

// The seven names in the order the MP3 source adds them: the one place that
// ties a tag's name to its text, for the source that fills its list from the
// record and the control that reads the list back into its record.
inline constexpr std::array<SourceTagField, 7> kSourceTagFields = {{
    {"artist", &id3::ID3TagInfo::Artist},
    {"album", &id3::ID3TagInfo::Album},
    {"title", &id3::ID3TagInfo::Title},
    {"genre", &id3::ID3TagInfo::Genre},
    {"comment", &id3::ID3TagInfo::Comment},
    {"year", &id3::ID3TagInfo::SongYear},
    {"tracknumber", &id3::ID3TagInfo::TrackNr},
}};

}  // namespace ortavo::sources
