/*
 * lame_enc: the classic MP3 encoder library interface (a configuration record,
 * five exports that encode and one that tells the versions) offered on top of
 * libmp3lame.
 *
 * API conventions
 * - Every export returns a BE_ERR: BE_ERR_SUCCESSFUL (0) or one of the codes
 *   below; outputs are filled only on success.
 * - Sample counts are counts of 16-bit values with all channels counted:
 *   a stereo chunk of N values holds N / 2 frames, interleaved left, right.
 * - A stream handle is a 32-bit number issued by beInitStream (never 0); it
 *   names a stream in a table that the library owns, so it stays valid on
 *   64-bit hosts. Each stream is used by one thread at a time; any number
 *   may be open on any number of threads. Setting a stream up briefly holds
 *   back encoding on the others, because libmp3lame rebuilds tables that all
 *   its encoders read.
 * - The MP3 output is deterministic: the same configuration and samples give
 *   the same bytes.
 *
 * What the BE_CONFIG fields (dwConfig BE_CONFIG_LAME) mean: the classic
 * interface's published contract, which programs written against it rely on,
 * carried out on LAME the way the lame command carries out its options.
 *   dwStructVersion   must be 1 or more.
 *   dwStructSize      must be at least 331 (the size of this record).
 *   dwSampleRate      input sample rate (lame_set_in_samplerate), 1..192000 Hz.
 *   dwReSampleRate    output sample rate (lame_set_out_samplerate); 0: the
 *                     encoder decides. LAME then keeps the input rate or, for
 *                     low bit rates, picks a lower MPEG rate, as the lame
 *                     command does (32 kbit/s stereo from 44.1 kHz gives
 *                     16 kHz); any other rate is resampled to an MPEG rate.
 *   nMode             BE_MP3_MODE_STEREO, _JSTEREO, _DUALCHANNEL or _MONO
 *                     (lame_set_mode). The mode also fixes the input: MONO
 *                     encodes one channel, every other mode two interleaved.
 *                     Any other value is refused.
 *   dwBitrate         kbit/s: the constant rate without VBR, the lowest rate
 *                     with VBR (lame_set_brate and
 *                     lame_set_VBR_min_bitrate_kbps, like the command's -b);
 *                     0 leaves LAME's defaults (128 kbit/s at 44.1 kHz; no
 *                     VBR floor). LAME takes the nearest rate that the output's
 *                     MPEG version allows.
 *   dwMaxBitrate      kbit/s, the highest rate with VBR
 *                     (lame_set_VBR_max_bitrate_kbps, the command's -B); 0
 *                     leaves it open. Ignored without VBR.
 *   nPreset           a LAME_QUALITY_PRESET: -1 (no preset) and 0 (normal
 *                     quality) change nothing; 1 (low quality) sets algorithm
 *                     quality 9 and 2 (high quality) quality 2, each before
 *                     nQuality, which wins. The other, tuned presets are not
 *                     offered: such a record is refused.
 *   dwMpegVersion, dwPsyModel, dwEmphasis
 *                     reserved for future use and ignored: the MPEG version
 *                     follows from the output rate, LAME has one
 *                     psychoacoustic model, and no emphasis is signalled.
 *   bPrivate, bCRC, bCopyright, bOriginal
 *                     non-zero sets the header's private bit
 *                     (lame_set_extension), CRC protection
 *                     (lame_set_error_protection), copyright bit
 *                     (lame_set_copyright) and original bit (lame_set_original).
 *                     0 in bOriginal is the command's -o.
 *   bWriteVBRHeader   non-zero: LAME reserves the first frame for its header
 *                     (lame_set_bWriteVbrTag), "Xing" with VBR and "Info"
 *                     without; beWriteVBRHeader fills it in once the stream
 *                     is closed. The header carries the encoder delay and
 *                     padding that gapless decoders need.
 *   bEnableVBR        0: constant bit rate (vbr_off); nVBRQuality, nVbrMethod
 *                     and dwVbrAbr_bps are then ignored. Non-zero: VBR by the
 *                     method in nVbrMethod.
 *   nVBRQuality       VBR quality, 0 (best) .. 9 (smallest) (lame_set_VBR_q,
 *                     the command's -V); values outside are clamped. Unused
 *                     with ABR.
 *   dwVbrAbr_bps      with VBR, non-zero asks for average bit rate encoding
 *                     (vbr_abr) at this mean in bit/s, rounded to kbit/s
 *                     (lame_set_VBR_mean_bitrate_kbps, the command's --abr),
 *                     in place of nVBRQuality, whatever the method.
 *   nVbrMethod        with bEnableVBR: VBR_METHOD_NONE constant bit rate,
 *                     VBR_METHOD_DEFAULT LAME's default VBR (vbr_default),
 *                     VBR_METHOD_OLD vbr_rh (--vbr-old), VBR_METHOD_NEW and
 *                     VBR_METHOD_MTRH vbr_mtrh (--vbr-new), VBR_METHOD_ABR
 *                     vbr_abr. Any other value is refused.
 *   bNoRes            non-zero disables the bit reservoir
 *                     (lame_set_disable_reservoir, the command's --nores):
 *                     every frame carries only its own bits.
 *   bStrictIso        non-zero: lame_set_strict_ISO (--strictly-enforce-ISO).
 *   nQuality          LAME's algorithm quality (lame_set_quality, 0 best and
 *                     slowest .. 9 fastest, the command's -q) in the low byte,
 *                     applied only when the high byte is the bitwise NOT of
 *                     the low byte (0xF708 is quality 8). Any other value, a
 *                     zero-filled record's included, sets no quality: LAME
 *                     keeps its default, as the command does without -q.
 *   btReserved        ignored.
 */
#ifndef LAME_ENC_LAME_ENC_H
#define LAME_ENC_LAME_ENC_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define LAME_ENC_EXPORT __attribute__((visibility("default")))
#else
#define LAME_ENC_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t BE_ERR;
typedef uint32_t HBE_STREAM;

#define BE_ERR_SUCCESSFUL 0x00000000u
#define BE_ERR_INVALID_FORMAT 0x00000001u            /* dwConfig, version or size */
#define BE_ERR_INVALID_FORMAT_PARAMETERS 0x00000002u /* a value LAME refuses, too many samples */
#define BE_ERR_NO_MORE_HANDLES 0x00000003u
#define BE_ERR_INVALID_HANDLE 0x00000004u /* unknown stream, or no closed stream to finish */
#define BE_ERR_BUFFER_TOO_SMALL 0x00000005u
#define BE_ERR_FILE 0x00000006u /* beWriteVBRHeader: file missing, not ours or unwritable */

#define BE_CONFIG_LAME 256u

#define BE_MP3_MODE_STEREO 0
#define BE_MP3_MODE_JSTEREO 1
#define BE_MP3_MODE_DUALCHANNEL 2
#define BE_MP3_MODE_MONO 3

#define VBR_METHOD_NONE (-1)
#define VBR_METHOD_DEFAULT 0
#define VBR_METHOD_OLD 1
#define VBR_METHOD_NEW 2
#define VBR_METHOD_MTRH 3
#define VBR_METHOD_ABR 4

#pragma pack(push, 1)
/* The LAME form of the configuration record: 331 bytes, packed, little-endian. */
typedef struct BE_CONFIG {
  uint32_t dwConfig;
  uint32_t dwStructVersion;
  uint32_t dwStructSize;
  uint32_t dwSampleRate;
  uint32_t dwReSampleRate;
  int32_t nMode;
  uint32_t dwBitrate;
  uint32_t dwMaxBitrate;
  int32_t nPreset;
  uint32_t dwMpegVersion;
  uint32_t dwPsyModel;
  uint32_t dwEmphasis;
  uint32_t bPrivate;
  uint32_t bCRC;
  uint32_t bCopyright;
  uint32_t bOriginal;
  uint32_t bWriteVBRHeader;
  uint32_t bEnableVBR;
  int32_t nVBRQuality;
  uint32_t dwVbrAbr_bps;
  int32_t nVbrMethod;
  uint32_t bNoRes;
  uint32_t bStrictIso;
  uint16_t nQuality;
  uint8_t btReserved[237];
} BE_CONFIG;
#pragma pack(pop)

#ifdef __cplusplus
#define LAME_ENC_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define LAME_ENC_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif
LAME_ENC_STATIC_ASSERT(sizeof(BE_CONFIG) == 331, "BE_CONFIG is 331 bytes");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, dwConfig) == 0, "dwConfig");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, dwStructVersion) == 4, "dwStructVersion");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, dwStructSize) == 8, "dwStructSize");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, dwSampleRate) == 12, "dwSampleRate");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, dwReSampleRate) == 16, "dwReSampleRate");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, nMode) == 20, "nMode");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, dwBitrate) == 24, "dwBitrate");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, dwMaxBitrate) == 28, "dwMaxBitrate");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, nPreset) == 32, "nPreset");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, dwMpegVersion) == 36, "dwMpegVersion");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, dwPsyModel) == 40, "dwPsyModel");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, dwEmphasis) == 44, "dwEmphasis");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, bPrivate) == 48, "bPrivate");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, bCRC) == 52, "bCRC");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, bCopyright) == 56, "bCopyright");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, bOriginal) == 60, "bOriginal");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, bWriteVBRHeader) == 64, "bWriteVBRHeader");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, bEnableVBR) == 68, "bEnableVBR");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, nVBRQuality) == 72, "nVBRQuality");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, dwVbrAbr_bps) == 76, "dwVbrAbr_bps");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, nVbrMethod) == 80, "nVbrMethod");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, bNoRes) == 84, "bNoRes");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, bStrictIso) == 88, "bStrictIso");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, nQuality) == 92, "nQuality");
LAME_ENC_STATIC_ASSERT(offsetof(BE_CONFIG, btReserved) == 94, "btReserved");

#define BE_MAX_HOMEPAGE 128

#pragma pack(push, 1)
/* The classic version record: 265 bytes, packed. */
typedef struct BE_VERSION {
  uint8_t byDLLMajorVersion; /* this interface's own version */
  uint8_t byDLLMinorVersion;
  uint8_t byMajorVersion; /* libmp3lame's, as the copy in use reports it */
  uint8_t byMinorVersion;
  uint8_t byDay; /* the release date: not told by libmp3lame, 0 */
  uint8_t byMonth;
  uint16_t wYear;
  char zHomepage[BE_MAX_HOMEPAGE + 1]; /* libmp3lame's address, NUL-terminated */
  uint8_t byAlphaLevel;                /* 0 for a release */
  uint8_t byBetaLevel;                 /* 0 for a release */
  uint8_t byMMXEnabled;                /* 0: no such switch */
  uint8_t btReserved[125];
} BE_VERSION;
#pragma pack(pop)
LAME_ENC_STATIC_ASSERT(sizeof(BE_VERSION) == 265, "BE_VERSION is 265 bytes");
LAME_ENC_STATIC_ASSERT(offsetof(BE_VERSION, zHomepage) == 8, "zHomepage");
#undef LAME_ENC_STATIC_ASSERT

/* Opens a stream for the configuration. On success *dwSamples is the chunk
 * size in 16-bit values (one MPEG frame of every channel), *dwBufferSize the
 * output buffer in bytes that beEncodeChunk and beDeinitStream need, and
 * *phbeStream the new stream. */
LAME_ENC_EXPORT BE_ERR beInitStream(const BE_CONFIG* pbeConfig, uint32_t* dwSamples,
                                    uint32_t* dwBufferSize, HBE_STREAM* phbeStream);

/* Encodes nSamples values (at most one chunk; fewer are fine, and an odd value
 * of a stereo stream waits for its partner in the next call). The MP3 bytes
 * ready so far go to pOutput (dwBufferSize bytes), their number to *pdwOutput. */
LAME_ENC_EXPORT BE_ERR beEncodeChunk(HBE_STREAM hbeStream, uint32_t nSamples,
                                     const int16_t* pSamples, uint8_t* pOutput,
                                     uint32_t* pdwOutput);

/* Flushes the last frames into pOutput (dwBufferSize bytes); *pdwOutput gets
 * their number. No samples are accepted afterwards. */
LAME_ENC_EXPORT BE_ERR beDeinitStream(HBE_STREAM hbeStream, uint8_t* pOutput, uint32_t* pdwOutput);

/* Ends the stream and frees its handle. A flushed stream's header is kept for
 * beWriteVBRHeader on the calling thread, replacing any kept before. */
LAME_ENC_EXPORT BE_ERR beCloseStream(HBE_STREAM hbeStream);

/* Writes the header of the stream last closed on the calling thread into the
 * file at lpszFileName, over the frame that LAME reserved at the start of the
 * MP3 data (behind an ID3v2 tag, if the file begins with one). The file must
 * hold that stream: a file whose first frame differs is left untouched. */
LAME_ENC_EXPORT BE_ERR beWriteVBRHeader(const char* lpszFileName);

/* Fills *pbeVersion (zeroed first); a null pointer is ignored. */
LAME_ENC_EXPORT void beVersion(BE_VERSION* pbeVersion);

#ifdef __cplusplus
}
#endif

#endif /* LAME_ENC_LAME_ENC_H */
