// Arbitrary format records and arbitrary data through the format converter.
// Input layout: 1 byte record length, the record, 1 byte destination choice,
// 1 byte piece size and room size selectors, then the data.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "convert/AudioConverter.h"
#include "platform/ByteReader.h"
#include "platform/WaveFormat.h"
#include "platform/modMultimediaAPI.h"

using namespace ortavo::platform;
using namespace ortavo::convert;

namespace {

WAVEFORMATEX Destination(uint8_t choice, const uint8_t* record, std::size_t size) {
  // Mostly the source's own rate and channels (what the preparator asks
  // for), sometimes a change of rate or channels (what the writer asks for).
  int32_t rate = 44100;
  int16_t channels = 2;
  if (const std::optional<WAVEFORMATEX> f = ParseWaveFormat(ByteReader(record, size))) {
    rate = static_cast<int32_t>(f->nSamplesPerSec);
    channels = static_cast<int16_t>(f->nChannels);
  }
  const int16_t bits = (choice & 1) ? 8 : (choice & 2) ? 24 : 16;
  if (choice & 4) rate = (choice & 8) ? 48000 : 11025;
  if (choice & 16) channels = static_cast<int16_t>(1 + (choice >> 6));
  return BuildPCMFormat(rate, channels, bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t recordSize = data[0];
  if (size - 1 < recordSize + 2) return 0;
  const uint8_t* record = data + 1;
  const uint8_t choice = data[1 + recordSize];
  const uint8_t sizes = data[2 + recordSize];
  const uint8_t* audio = data + 3 + recordSize;
  const std::size_t audioSize = size - 3 - recordSize;

  // Kept across runs, as a host keeps its converter across files: each Open
  // starts afresh in the buffers and handles of the last stream.
  static AudioConverter c;
  if (c.Open(record, recordSize, Destination(choice, record, recordSize)) != kAcmOK) return 0;
  uint32_t room = 0, piece = 0;
  c.SizeForDestination(1u + (sizes & 0x0F) * 977u, piece);
  c.SizeForSource(piece, room);
  piece = piece == 0 ? 1 : piece;
  room = (sizes & 0x80) ? 1u + (sizes & 0x70) : (room == 0 ? 1 : room);
  std::vector<uint8_t> out(room);
  std::vector<uint8_t> carried;
  std::size_t at = 0;
  for (int calls = 0; calls < 100000; ++calls) {
    const std::size_t take = std::min<std::size_t>(piece, audioSize - at);
    carried.insert(carried.end(), audio + at, audio + at + take);
    at += take;
    const bool end = at == audioSize;
    uint32_t used = 0, produced = 0;
    const uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN | (calls == 0 ? ACM_STREAMCONVERTF_START : 0) |
                           (end ? ACM_STREAMCONVERTF_END : 0);
    const int32_t status = c.Convert(carried.data(), static_cast<uint32_t>(carried.size()),
                                     out.data(), room, flags, used, produced);
    if (produced > room || used > carried.size()) __builtin_trap();
    if (status == kAcmOK) carried.erase(carried.begin(), carried.begin() + used);
    else carried.clear();
    if (end && produced == 0 && (used == 0 || carried.empty())) break;
  }
  return 0;
}
