#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decoders for the compressed WAV formats that need no outside library:
// G.711 A-law and µ-law, and the two 4-bit ADPCM block formats. Samples come
// out as signed 16-bit values, channels interleaved.
namespace ortavo::convert {

int16_t ALawToLinear(uint8_t code);
int16_t MuLawToLinear(uint8_t code);

// Sample frames that `bytes` bytes of one IMA ADPCM block hold (a short last
// block holds fewer than a full one); 0 when not even the header is there.
std::size_t ImaAdpcmFramesIn(std::size_t bytes, int channels);
// Decodes one block of `bytes` bytes (at most a full block) into `frames`
// frames at `out`; frames beyond what the bytes hold are not written.
void DecodeImaAdpcmBlock(const uint8_t* block, std::size_t bytes, int channels,
                         std::size_t frames, int16_t* out);

// Predictor coefficient pairs of a Microsoft ADPCM record.
struct MsAdpcmCoefficient {
  int16_t Coef1 = 0;
  int16_t Coef2 = 0;
};
std::size_t MsAdpcmFramesIn(std::size_t bytes, int channels);
// As for IMA ADPCM. A block whose predictor index names no coefficient pair
// decodes as silence: its length is still known, its content is not.
void DecodeMsAdpcmBlock(const uint8_t* block, std::size_t bytes, int channels,
                        const std::vector<MsAdpcmCoefficient>& coefficients, std::size_t frames,
                        int16_t* out);

}  // namespace ortavo::convert
