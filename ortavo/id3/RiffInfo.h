#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "id3/ID3Frames.h"
#include "id3/ID3TagInfo.h"
#include "id3/modID3Tags.h"
#include "platform/ByteReader.h"

// A WAV file's tags: the texts of its "LIST" chunk of form type "INFO" as
// ID3v2.3 frames and back, through one table, and the frames of the file's
// INFO list and "id3 " chunk together.
namespace ortavo::id3 {

// Largest LIST/INFO chunk read: texts of a few hundred bytes each, and a
// list longer than this is no list of texts.
inline constexpr int64_t kMaxInfoListBytes = int64_t{1} << 20;
// Largest "id3 " chunk read: one ID3v2 tag of the largest size its header
// can give, with its 10-byte header and footer.
inline constexpr int64_t kMaxId3ChunkBytes = int64_t{kMaxSyncsafe} + 20;

// The frames of an INFO list, `list` being the LIST chunk's data from its
// form type "INFO" on. A damaged list gives what can be read of it: a text
// cut short by the list's end is kept, and nothing makes it fail.
ID3FrameList ReadInfoList(const platform::ByteReader& list);

// The frames a WAV file's tags hold, from its INFO list's data and its id3
// chunk's data (either may be empty): the id3 chunk's frames, then the INFO
// frames of every kind the id3 chunk has none of; null when there are none.
std::shared_ptr<const ID3FrameList> WaveTagFrames(const platform::ByteReader& infoList,
                                                  const platform::ByteReader& id3Chunk);

// The data of a LIST chunk of form type "INFO" ("INFO" and its subchunks)
// saying what the ID3v2.3 tag RenderID3v2Tag makes of the record says, as
// far as INFO has ids for it: UTF-8 texts, each ended by a zero and padded to
// an even size. Empty when there is no such text.
std::vector<uint8_t> RenderInfoList(const ID3TagInfo& info, WrittenTexts texts);

}  // namespace ortavo::id3
