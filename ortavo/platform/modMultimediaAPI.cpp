#include "platform/modMultimediaAPI.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/modFileAccess.h"

namespace ortavo::platform {

namespace {

// RIFF layout: a chunk is a 4-byte id and a 4-byte little-endian size, then
// `size` bytes of data and one pad byte when `size` is odd. The top-level
// "RIFF" chunk's data opens with its 4-byte form type.
constexpr int64_t kChunkHeaderSize = 8;
constexpr int64_t kSizeFieldOffset = 4;
constexpr int64_t kFormTypeSize = 4;
constexpr int64_t kRiffHeaderSize = kChunkHeaderSize + kFormTypeSize;

// EBU Tech 3306 (RF64) and ITU-R BS.2088 (BW64): the top-level id is "RF64"
// or "BW64", a 32-bit size of 0xFFFFFFFF stands for the real one, and the
// form's first chunk, "ds64", holds the real sizes: the form's, the "data"
// chunk's, the sample count, then a table of (id, size) for other chunks.
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
constexpr int64_t kDs64RiffSize = 0, kDs64DataSize = 8, kDs64TableLength = 24, kDs64Table = 28;
constexpr int64_t kDs64TableEntry = 12;  // id, 64-bit size
// Writers put no table entry in, or one or two; more are not looked at.
constexpr int64_t kMaxDs64Entries = 16;
constexpr int64_t kMaxDs64Bytes = kDs64Table + kMaxDs64Entries * kDs64TableEntry;

// Real WAVE files hold a handful of chunks; the cap keeps a file of millions
// of empty chunks from costing millions of reads.
constexpr int kMaxChunksWalked = 4096;

constexpr int64_t kMaxOffset32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxOffset64 = std::numeric_limits<int64_t>::max();

// The offset of the chunk that follows the one whose header is at `at`, or
// past `end` when it lies beyond it (a 64-bit size could overflow the sum).
int64_t NextChunk(int64_t at, uint64_t size, int64_t end) {
  if (end - at - kChunkHeaderSize <= 0 || size >= static_cast<uint64_t>(end - at - kChunkHeaderSize)) {
    return end;
  }
  const auto length = static_cast<int64_t>(size);
  return at + kChunkHeaderSize + length + (length & 1);
}

bool IsWaveForm(const uint8_t* header, bool& sizesInDs64) {
  if (std::memcmp(header + kChunkHeaderSize, "WAVE", 4) != 0) return false;
  sizesInDs64 = std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0;
  return sizesInDs64 || std::memcmp(header, "RIFF", 4) == 0;
}

// The sizes an RF64 form's "ds64" chunk gives.
struct Ds64 {
  uint64_t riffSize = 0;
  uint64_t dataSize = 0;
  std::vector<std::pair<std::array<uint8_t, 4>, uint64_t>> table;

  // The size that stands for a 32-bit field of 0xFFFFFFFF in chunk `id`.
  uint64_t SizeOf(const uint8_t* id, uint32_t field) const {
    if (field != kSizeInDs64) return field;
    if (std::memcmp(id, "data", 4) == 0) return dataSize;
    for (const auto& [tableId, size] : table) {
      if (std::memcmp(tableId.data(), id, 4) == 0) return size;
    }
    return field;
  }
};

std::optional<Ds64> ParseDs64(const ByteReader& chunk) {
  const std::optional<uint64_t> riffSize = chunk.U64LEAt(kDs64RiffSize);
  const std::optional<uint64_t> dataSize = chunk.U64LEAt(kDs64DataSize);
  if (!riffSize || !dataSize) return std::nullopt;
  Ds64 out{*riffSize, *dataSize, {}};
  const uint32_t entries = chunk.U32LEAt(kDs64TableLength).value_or(0);
  for (uint32_t i = 0; i < entries && i < kMaxDs64Entries; ++i) {
    const std::size_t at = static_cast<std::size_t>(kDs64Table + i * kDs64TableEntry);
    const std::optional<uint64_t> size = chunk.U64LEAt(at + 4);
    if (!size) break;
    std::array<uint8_t, 4> id{};
    std::copy(chunk.data() + at, chunk.data() + at + 4, id.begin());
    out.table.emplace_back(id, *size);
  }
  return out;
}

// The chunk walk over a file of `fileEnd` bytes that `readAt(offset, dest,
// count)` fetches, returning how many arrived: `visit(header, span)` sees
// each subchunk of the first WAVE form in file order, its 8-byte header and
// where its data lies, until it returns false. Nothing is visited when the
// file holds no WAVE form.
template <typename ReadAt, typename Visit>
void WalkWaveChunks(int64_t fileEnd, ReadAt readAt, Visit visit) {
  if (fileEnd < 0) return;

  int walked = 0;
  uint8_t header[kRiffHeaderSize];

  // The first "RIFF" (or "RF64", "BW64") chunk of form type "WAVE" among the
  // top-level chunks; any other chunk, a RIFF form of another type among
  // them, is stepped over.
  int64_t at = 0;
  bool isWave = false;
  bool sizesInDs64 = false;
  uint64_t formSize = 0;
  while (walked++ < kMaxChunksWalked && fileEnd - at >= kRiffHeaderSize) {
    if (readAt(at, header, kRiffHeaderSize) != kRiffHeaderSize) return;
    const uint32_t size = *ByteReader(header, sizeof(header)).U32LEAt(kSizeFieldOffset);
    if (IsWaveForm(header, sizesInDs64)) {
      formSize = size;
      isWave = true;
      break;
    }
    at = NextChunk(at, size, fileEnd);
  }
  if (!isWave) return;
  const int64_t formAt = at;
  at += kRiffHeaderSize;

  std::optional<Ds64> ds64;
  if (sizesInDs64) {
    // The "ds64" chunk must come first: without it no size is known.
    if (fileEnd - at < kChunkHeaderSize || readAt(at, header, kChunkHeaderSize) != kChunkHeaderSize ||
        std::memcmp(header, "ds64", 4) != 0) {
      return;
    }
    const uint32_t size = *ByteReader(header, sizeof(header)).U32LEAt(kSizeFieldOffset);
    const int64_t bytes = std::min<int64_t>({size, kMaxDs64Bytes, fileEnd - at - kChunkHeaderSize});
    std::vector<uint8_t> body(static_cast<std::size_t>(bytes));
    if (readAt(at + kChunkHeaderSize, body.data(), bytes) != bytes) return;
    ds64 = ParseDs64(ByteReader(body.data(), body.size()));
    if (!ds64) return;
    if (formSize == kSizeInDs64) formSize = ds64->riffSize;
  }
  // A writer that could not seek back (a pipe) leaves 0xFFFFFFFF here and a
  // truncated copy claims more than it holds: the file's end bounds the form
  // either way.
  const int64_t riffEnd = formSize >= static_cast<uint64_t>(fileEnd - formAt - kChunkHeaderSize)
                ? fileEnd
                : formAt + kChunkHeaderSize + static_cast<int64_t>(formSize);

  // Subchunks are searched only inside the form: bytes behind it belong to no
  // WAVE chunk, whatever they look like.
  while (walked++ < kMaxChunksWalked && riffEnd - at >= kChunkHeaderSize) {
    if (readAt(at, header, kChunkHeaderSize) != kChunkHeaderSize) return;
    const uint32_t field = *ByteReader(header, sizeof(header)).U32LEAt(kSizeFieldOffset);
    const uint64_t size = ds64 ? ds64->SizeOf(header, field) : field;
    const int64_t dataAt = at + kChunkHeaderSize;
    const int64_t declared = static_cast<int64_t>(std::min<uint64_t>(size, kMaxOffset64));
    // A size past the form's end (a truncated file, or 0xFFFFFFFF from a
    // streaming writer) is cut to the bytes that exist, so that no caller
    // allocates or plays bytes the file does not hold.
    if (!visit(header, ChunkSpan{dataAt, std::min(declared, riffEnd - dataAt), declared})) return;
    at = NextChunk(at, size, riffEnd);
  }
}

// The first subchunk `id` of the form that `readAt` fetches.
template <typename ReadAt>
ChunkSpan FindFirst(int64_t fileEnd, const char id[4], ReadAt readAt) {
  ChunkSpan found;
  WalkWaveChunks(fileEnd, readAt, [&found, id](const uint8_t* header, const ChunkSpan& span) {
    if (std::memcmp(header, id, 4) != 0) return true;
    found = span;
    return false;
  });
  return found;
}

// Reads a file's first bytes once and hands out any range inside them from
// memory; ranges past them are read from the file. A WAVE file's chunk
// headers and its "fmt " chunk almost always lie in the first few KiB.
class HeadCache {
 public:
  HeadCache(FileRecord& file, int64_t fileLength) : file_(file) {
    head_.resize(static_cast<std::size_t>(std::clamp<int64_t>(fileLength, 0, kHeadBytes)));
    head_.resize(static_cast<std::size_t>(FileReadAt(file, 0, head_.data(), static_cast<int64_t>(head_.size()))));
  }
  int64_t ReadAt(int64_t at, uint8_t* dest, int64_t count) {
    const auto size = static_cast<int64_t>(head_.size());
    if (at >= 0 && count >= 0 && at <= size && size - at >= count) {
      std::copy(head_.data() + at, head_.data() + at + count, dest);
      return count;
    }
    return FileReadAt(file_, at, dest, count);
  }

 private:
  static constexpr int64_t kHeadBytes = 8 * 1024;
  FileRecord& file_;
  std::vector<uint8_t> head_;
};

}  // namespace

ChunkSpan FindWaveChunkSpan(const std::string& path, const char id[4]) {
  FileRecord file = FileOpen(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file.IsOpen()) return {};
  return FindFirst(FileLength(file), id,
                   [&file](int64_t at, uint8_t* dest, int64_t count) { return FileReadAt(file, at, dest, count); });
}

ChunkSpan FindWaveChunkSpan(const ByteReader& file, const char id[4]) {
  return FindFirst(static_cast<int64_t>(file.size()), id, [&file](int64_t at, uint8_t* dest, int64_t count) {
    const std::optional<ByteReader> bytes = file.SubAt(static_cast<size_t>(at), static_cast<size_t>(count));
    if (!bytes) return int64_t{0};
    std::copy(bytes->data(), bytes->data() + count, dest);
    return count;
  });
}

WaveChunks FindWaveChunks(FileRecord& file, int64_t fileLength) {
  HeadCache head(file, fileLength);
  const auto readAt = [&head](int64_t at, uint8_t* dest, int64_t count) { return head.ReadAt(at, dest, count); };
  WaveChunks out;
  // The tag chunks may lie behind the audio, so the walk goes on past "data"
  // to the form's end unless all four turn up sooner.
  WalkWaveChunks(fileLength, readAt, [&](const uint8_t* header, const ChunkSpan& span) {
    const auto is = [header](const char* id) { return std::memcmp(header, id, 4) == 0; };
    if (is("fmt ") && out.Fmt.Offset == 0) {
      out.Fmt = span;
    } else if (is("data") && out.Data.Offset == 0) {
      out.Data = span;
    } else if (is("LIST") && out.InfoList.Offset == 0) {
      uint8_t type[kFormTypeSize] = {};
      if (span.Size >= kFormTypeSize && readAt(span.Offset, type, kFormTypeSize) == kFormTypeSize &&
          std::memcmp(type, "INFO", kFormTypeSize) == 0) {
        out.InfoList = span;
      }
    } else if ((is("id3 ") || is("ID3 ")) && out.Id3.Offset == 0) {
      out.Id3 = span;
    }
    return out.Fmt.Offset == 0 || out.Data.Offset == 0 || out.InfoList.Offset == 0 || out.Id3.Offset == 0;
  });
  // A tag chunk is cut to the file rather than to the form: a writer that
  // appended it without growing the RIFF size still wrote it whole.
  for (ChunkSpan* tags : {&out.InfoList, &out.Id3}) {
    if (tags->Offset != 0) tags->Size = std::max<int64_t>(std::min(tags->Declared, fileLength - tags->Offset), 0);
  }
  if (out.Fmt.Offset == 0) return out;
  // The walk cut the size to the file; the cap keeps the copy to what a
  // record can describe.
  out.FmtBytes.resize(static_cast<std::size_t>(std::min<int64_t>(out.Fmt.Size, kMaxFmtChunkBytes)));
  const auto size = static_cast<int64_t>(out.FmtBytes.size());
  if (head.ReadAt(out.Fmt.Offset, out.FmtBytes.data(), size) != size) out.FmtBytes.clear();
  return out;
}

ChunkLocation FindWaveChunk(const std::string& path, const char id[4]) {
  const ChunkSpan span = FindWaveChunkSpan(path, id);
  if (span.Offset > kMaxOffset32) return {};
  return {static_cast<int32_t>(span.Offset),
          static_cast<int32_t>(std::min(span.Size, kMaxOffset32 - span.Offset))};
}

WAVEFORMATEX BuildPCMFormat(int32_t sampleRate, int16_t channels, int16_t bitsPerSample) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = static_cast<uint32_t>(sampleRate);
  f.wBitsPerSample = static_cast<uint16_t>(bitsPerSample);
  f.nBlockAlign = static_cast<uint16_t>(
      static_cast<int32_t>(std::nearbyint(channels * (bitsPerSample / 8.0))));
  f.nAvgBytesPerSec = static_cast<uint32_t>(sampleRate) * f.nBlockAlign;
  f.cbSize = 0;
  return f;
}

}  // namespace ortavo::platform
