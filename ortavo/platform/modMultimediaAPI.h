#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteReader.h"
#include "platform/WaveFormat.h"
#include "platform/modFileAccess.h"

// The RIFF chunk search of the WAV source and the PCM format builder shared
// by the preparator and the WAV writer.
namespace ortavo::platform {

// Where a chunk's data lies: the offset just behind its 8-byte header and its
// size field, cut to the bytes that the file and the RIFF chunk hold (streamed
// and truncated files overstate it). Both 0 when the chunk was not found.
struct ChunkLocation {
  int32_t Offset = 0;
  int32_t Size = 0;
};

// The same place with 64-bit numbers: RIFF sizes run to 4 GiB (RF64 ones
// further), and a source that reads a "data" chunk of 2 GiB or more must not
// lose its end.
struct ChunkSpan {
  int64_t Offset = 0;
  int64_t Size = 0;
  // The size the chunk claims, cut to nothing: its size field, or the one an
  // RF64 file's "ds64" chunk gives it. sox and ffmpeg play a "data" chunk to
  // this size (or the file's end) even where the RIFF size says less.
  int64_t Declared = 0;
};

// The first subchunk `id` ("fmt ", "data", ...) inside the first "RIFF"
// chunk (or RF64 or BW64 chunk) of form type "WAVE" of the file at `path`.
ChunkSpan FindWaveChunkSpan(const std::string& path, const char id[4]);
// The same search over a whole file's bytes in memory.
ChunkSpan FindWaveChunkSpan(const ByteReader& file, const char id[4]);
// The "fmt " and "data" chunks of an open file of `fileLength` bytes, found
// as FindWaveChunkSpan finds each, in one walk over header bytes read once,
// with the "fmt " chunk's data (at most kMaxFmtChunkBytes; empty when it
// could not be read whole); and the tag chunks found in the same walk, before
// or behind the audio, their sizes cut to the file (not to the form).
struct WaveChunks {
  ChunkSpan Fmt;
  ChunkSpan Data;
  std::vector<uint8_t> FmtBytes;
  // The first "LIST" chunk of form type "INFO" (its data starts with
  // "INFO"), and the first "id3 " or "ID3 " chunk.
  ChunkSpan InfoList;
  ChunkSpan Id3;
};
WaveChunks FindWaveChunks(FileRecord& file, int64_t fileLength);
// FindWaveChunkSpan cut to 32-bit numbers: a chunk whose data begins beyond
// them is not found, and its size ends where they end. Nothing in the control
// calls it now (the WAV source walks its chunks once, FindWaveChunks): it is
// kept as part of this module's published interface, for code written
// against it.
ChunkLocation FindWaveChunk(const std::string& path, const char id[4]);

// A WAVE_FORMAT_PCM record; nBlockAlign is channels x bits / 8 rounded half
// to even (1 x 12 bits gives 2, 1 x 4 bits gives 0).
WAVEFORMATEX BuildPCMFormat(int32_t sampleRate, int16_t channels, int16_t bitsPerSample);

}  // namespace ortavo::platform
