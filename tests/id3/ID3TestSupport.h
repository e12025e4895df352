#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ByteBuilders.h"
#include "TestSupport.h"
#include "id3/ID3Frames.h"
#include "id3/ID3TagInfo.h"

// Shared by the ID3 suites and the WAV source's: the record's twelve texts by
// name, the same twelve as mutagen reads them from a file's ID3v2 tag, and
// carried frames as a reader shows them.
namespace ortavo::id3::test {

using Fields = std::map<std::string, std::string>;
using ortavo::test::Bytes;
using ortavo::test::Concat;
using ortavo::test::Str;

inline Fields FieldsOf(const ID3TagInfo& info) {
  return {{"Artist", info.Artist},       {"Album", info.Album},
          {"Title", info.Title},         {"SongYear", info.SongYear},
          {"Genre", info.Genre},         {"Comment", info.Comment},
          {"TrackNr", info.TrackNr},     {"EncodedBy", info.EncodedBy},
          {"LinkTo", info.LinkTo},       {"Copyright", info.Copyright},
          {"Composer", info.Composer},   {"OrigArtist", info.OrigArtist}};
}

// "TIT2=title", "TXXX:IENG=An Engineer", "COMM:eng:=comment" (language,
// then description), "APIC:front=" (description).
inline std::string Shown(const ID3Frame& frame) {
  const FrameView view = ViewFrame(frame);
  std::string out = view.id;
  if (frame.id == "COMM") out += ":" + view.language;
  if (!view.description.empty() || frame.id == "TXXX" || frame.id == "COMM") out += ":" + view.description;
  return out + "=" + view.text;
}

inline std::vector<std::string> Shown(const ID3FrameList& frames) {
  std::vector<std::string> out;
  for (const ID3Frame& frame : frames) out.push_back(Shown(frame));
  return out;
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// One mutagen run for all paths (starting Python is the slow part).
inline std::vector<Fields> MutagenFields(const std::vector<std::string>& paths) {
  std::vector<std::string> argv = {ortavo::test::kPython,
                                   ortavo::test::DataPath("id3/mutagen_fields.py")};
  argv.insert(argv.end(), paths.begin(), paths.end());
  const ortavo::test::CommandResult result = ortavo::test::Run(argv);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<Fields> all(paths.size());
  std::istringstream lines(result.out);
  size_t index;
  std::string name, hex;
  while (lines >> index >> name >> hex)
    if (index < all.size()) all[index][name] = FromHex(hex);
  return all;
}

}  // namespace ortavo::id3::test
