#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ortavo/sources/ISoundInfo.h"
#include "ortavo/sources/ISoundStream.h"
#include "ortavo/sources/StreamTags.h"
#include "platform/WaveFormat.h"
#include "platform/modFileAccess.h"
#include "platform/modMultimediaAPI.h"

namespace ortavo::sources {

// The source for RIFF WAVE files: hands out the "data" chunk's bytes as stored
// (PCM or any compressed format) with the "fmt " chunk as the format record.
// The format is not judged here; the preparator finds out whether it converts.
// The file's LIST/INFO and id3 chunks are handed out as frames (TagFrames);
// its tag list (Tags) stays empty, as the WAV source never named tags.
class StreamWAV : public ISoundStream, public ISoundInfo {
 public:
  StreamWAV() = default;
  StreamWAV(const StreamWAV&) = delete;
  StreamWAV& operator=(const StreamWAV&) = delete;

  // ISoundStream
  ISoundInfo& Info() override { return *this; }
  std::vector<std::string> Extensions() const override;
  bool EndOfStream() override;
  bool Seekable() const override { return true; }
  const uint8_t* WFXPointer() const override;
  std::size_t WFXSize() const override { return FormatBytes.size(); }
  int32_t OpenSource(const std::string& Source) override;
  int32_t CloseSource() override;
  int32_t Read(uint8_t* pBuffer, int32_t cBytes, int32_t& cBytesRead) override;
  int32_t SeekTo(int32_t value, int32_t mode) override;

  // ISoundInfo
  StreamTags& Tags() override { return Tags_; }
  // The last file opened whole keeps its frames until the next one opens.
  std::shared_ptr<const id3::ID3FrameList> TagFrames() const override { return TagFrames_; }
  bool Force16Bit() const override { return false; }
  int32_t samplerate() const override;
  int16_t channels() const override;
  int16_t bitspersample() const override;
  int32_t Bitrate() const override;
  int32_t position() override;
  int32_t Duration() override;

 private:
  // The byte offset just past the last data byte.
  int64_t DataEnd() const;
  // `n` rounded down to a whole block of the format.
  int64_t AlignToBlock(int64_t n) const;

  platform::FileRecord File;
  // Where the descriptor stands, kept here: a run asks the position after
  // every block it encodes, and asking the system each time was half the
  // system calls of a WAV->MP3 run. Only this class moves the descriptor.
  int64_t Pointer_ = 0;
  // 64-bit: a "data" chunk may hold up to 4 GiB.
  platform::ChunkSpan DataChunk;
  platform::ChunkSpan FmtChunk;
  std::vector<uint8_t> FormatBytes;
  platform::WAVEFORMATEX Format;
  StreamTags Tags_;
  std::shared_ptr<const id3::ID3FrameList> TagFrames_;
};

}  // namespace ortavo::sources
