#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The weights by which the converter turns one channel count into another.
namespace ortavo::convert {

// A destinationChannels x sourceChannels matrix, row-major by output, for a
// source of more than one channel: M -> 2 is the stereo downmix by speaker
// (the speakers named by `channelMask`, or the usual layout for M when it is
// 0), scaled so that full scale on every channel cannot clip; any other
// M -> N folds input channel i onto output i mod N, averaging what lands
// together, when N < M, and copies the M channels leaving the rest silent
// when N > M.
std::vector<double> ChannelMatrix(int sourceChannels, int destinationChannels, uint32_t channelMask);

// Mixes `frames` frames of `sourceChannels` left-justified samples through
// the matrix into `destinationChannels` at `out`, rounding halves upwards and
// clipping.
void MixFrames(const std::vector<double>& matrix, int sourceChannels, int destinationChannels,
               const int32_t* in, std::size_t frames, int32_t* out);

}  // namespace ortavo::convert
