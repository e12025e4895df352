#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The frames of a tag carried whole from a source to the tags a run writes:
// every frame in its ID3v2.3 form (the only form the writer writes), read
// from ID3v2.2, v2.3 and v2.4 tags and from a WAV file's INFO list.
namespace ortavo::id3 {

// One frame, ready to be written into an ID3v2.3 tag: its ID3v2.3
// identifier and body, text encodings 0 (Latin-1) or 1 (UTF-16 with a mark)
// only, and no flags (compression, grouping and unsynchronisation undone).
struct ID3Frame {
  std::string id;
  std::vector<uint8_t> body;
  // Which of the record's twelve texts (kWrittenFrames' index) the reader
  // filled from the frame this one came from, and the text it filled it
  // with; -1 when none. A written tag keeps the frame for that text only
  // while the record's text is still the one it gave.
  int field = -1;
  std::string shown;
};
using ID3FrameList = std::vector<ID3Frame>;

// ID3v2.3 picture types (§4.15) that the interfaces name.
inline constexpr uint8_t kPictureOther = 0, kPictureFrontCover = 3;

// What a frame holds, for showing it: the picture's or description's fields
// decoded to UTF-8. Filled as far as the frame's kind has them.
struct FrameView {
  std::string id;
  std::string language;     // COMM, USLT, USER: the 3-byte code
  std::string description;  // COMM, USLT, TXXX, WXXX, APIC, GEOB
  std::string text;         // text frames (several values joined by "/"), COMM, USLT, URLs
  // APIC only.
  bool picture = false;
  uint8_t pictureType = 0;
  std::string mimeType;
  size_t dataOffset = 0;  // where the picture's bytes start in the body
  size_t dataSize = 0;
};
FrameView ViewFrame(const ID3Frame& frame);

// The English name of an APIC picture type ("Front cover"); "Other" for
// numbers the standard does not list.
std::string PictureTypeName(uint8_t type);

// The MIME type of a picture file from its first bytes: JPEG, PNG, GIF or
// WebP; "" for anything else.
std::string SniffPictureMime(const uint8_t* bytes, size_t size);

// An APIC frame with the picture's bytes, an empty description.
ID3Frame MakePictureFrame(uint8_t type, const std::string& mimeType, const std::vector<uint8_t>& bytes);

// Builds a text frame (T***) in ID3v2.3 form: Latin-1 where the text fits,
// else UTF-16 with a mark.
ID3Frame MakeTextFrame(const std::string& id, std::string_view text);
// The same for TXXX, COMM and other frames with a description.
ID3Frame MakeUserTextFrame(const std::string& description, std::string_view text);
ID3Frame MakeCommentFrame(const std::string& language, const std::string& description, std::string_view text);

// One line of the table by which frames of ID3v2.2, v2.3 and v2.4 tags are
// carried into an ID3v2.3 tag: the identifier, whether it is dropped, and
// why, or what it becomes. Frames the table does not name are carried as
// they are, their texts re-encoded.
struct FrameCarryingLine {
  std::string id;
  bool dropped;
  std::string what;
};
std::vector<FrameCarryingLine> FrameCarryingTable();

}  // namespace ortavo::id3
