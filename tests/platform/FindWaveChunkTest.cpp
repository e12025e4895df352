#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/modMultimediaAPI.h"
#include "ByteBuilders.h"
#include "TestSupport.h"

namespace ortavo::platform {

// Found by argument-dependent lookup, so outside the unnamed namespace.
bool operator==(const ChunkLocation& a, const ChunkLocation& b) {
  return a.Offset == b.Offset && a.Size == b.Size;
}
std::ostream& operator<<(std::ostream& os, const ChunkLocation& c) {
  return os << "{Offset " << c.Offset << ", Size " << c.Size << "}";
}

namespace {

using test::Bytes;
using test::Concat;
using test::TempDir;

// "fmt " with a 16-byte record (the values do not matter to the search).
const Bytes kFmt = {'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0,
                    0x40, 0x1F, 0, 0, 1, 0, 8, 0};
// "data" with 4 bytes.
const Bytes kData4 = {'d', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4};

struct Case {
  const char* name;
  Bytes file;
  const char* id;
  ChunkLocation expected;
};

TEST(FindWaveChunk, Layouts) {
  const Bytes riffWave44 = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E'};  // fmt + data4
  const std::vector<Case> cases = {
      {"CanonicalFmt", Concat({riffWave44, kFmt, kData4}), "fmt ", {20, 16}},
      {"CanonicalData", Concat({riffWave44, kFmt, kData4}), "data", {44, 4}},
      {"FmtAfterData", Concat({riffWave44, kData4, kFmt}), "fmt ", {32, 16}},
      {"IdsAreCaseSensitive", Concat({riffWave44, kFmt, kData4}), "DATA", {0, 0}},
      {"FirstOfTwo",
       Concat({{'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'A', 'V', 'E'},
            {'d', 'a', 't', 'a', 2, 0, 0, 0, 9, 9},  // first "data", 2 bytes
            kData4}),
       "data", {20, 2}},
      {"OddChunkIsPadded",
       Concat({{'R', 'I', 'F', 'F', 28, 0, 0, 0, 'W', 'A', 'V', 'E'},
            {'n', 'o', 't', 'e', 3, 0, 0, 0, 'a', 'b', 'c', 0},  // 3 bytes and a pad byte
            kData4}),
       "data", {32, 4}},
      {"OtherTopLevelChunkFirst",
       Concat({{'j', 'u', 'n', 'k', 2, 0, 0, 0, 0, 0},              // stepped over
            {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'W', 'A', 'V', 'E'}, kData4}),
       "data", {30, 4}},
      {"RiffOfAnotherFormFirst",
       Concat({{'R', 'I', 'F', 'F', 16, 0, 0, 0, 'A', 'V', 'I', ' '}, kData4,  // not WAVE
            {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'W', 'A', 'V', 'E'}, kData4}),
       "data", {44, 4}},
      {"OnlyAnotherForm", Concat({{'R', 'I', 'F', 'F', 16, 0, 0, 0, 'A', 'V', 'I', ' '}, kData4}), "data", {0, 0}},
      {"ChunkBehindTheForm",
       Concat({{'R', 'I', 'F', 'F', 28, 0, 0, 0, 'W', 'A', 'V', 'E'}, kFmt, kData4}),  // form ends after fmt
       "data", {0, 0}},
      {"SizePastTheFileIsCut",
       Concat({{'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'},  // streaming writer
            {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}}),          // 3 bytes exist
       "data", {20, 3}},
      {"SizePastTheFormIsCut",
       Concat({{'R', 'I', 'F', 'F', 14, 0, 0, 0, 'W', 'A', 'V', 'E'},  // form holds 2 data bytes
            kData4}),
       "data", {20, 2}},
      {"UnskippableChunkHidesTheRest",
       Concat({{'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'},
            {'L', 'I', 'S', 'T', 0xF0, 0xFF, 0xFF, 0xFF},  // runs past the file
            kData4}),
       "data", {0, 0}},
      {"HeaderCutShort", Concat({riffWave44, {'d', 'a', 't', 'a', 4, 0, 0}}), "data", {0, 0}},
      {"TooShortForARiffHeader", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'}, "fmt ", {0, 0}},
      {"Empty", {}, "fmt ", {0, 0}},
      {"Mp3", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB, 0x90, 0x64, 0, 0}, "data", {0, 0}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    test::WriteFileBytes(dir.File("t.wav"), c.file);
    EXPECT_EQ(FindWaveChunk(dir.File("t.wav"), c.id), c.expected) << c.name;
    // The walk over the same bytes in memory finds the same place.
    const ChunkSpan inMemory = FindWaveChunkSpan(ByteReader(c.file.data(), c.file.size()), c.id);
    EXPECT_EQ((ChunkLocation{static_cast<int32_t>(inMemory.Offset), static_cast<int32_t>(inMemory.Size)}), c.expected)
        << c.name;
  }
}

TEST(FindWaveChunk, MissingOrUnreadablePathFindsNothing) {
  TempDir dir;
  EXPECT_EQ(FindWaveChunk(dir.File("missing.wav"), "data"), (ChunkLocation{0, 0}));
  EXPECT_EQ(FindWaveChunk(dir.path(), "data"), (ChunkLocation{0, 0}));
}

TEST(FindWaveChunk, ChunkWalkIsCapped) {
  TempDir dir;
  auto fileWithEmptyChunks = [](size_t count) {
    Bytes body = {'W', 'A', 'V', 'E'};
    for (size_t i = 0; i < count; ++i) body.insert(body.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
    body.insert(body.end(), kData4.begin(), kData4.end());
    const auto size = static_cast<uint32_t>(body.size());
    return Concat({{'R', 'I', 'F', 'F', static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                 static_cast<uint8_t>(size >> 16), 0},
                body});
  };
  test::WriteFileBytes(dir.File("few.wav"), fileWithEmptyChunks(1000));
  EXPECT_EQ(FindWaveChunk(dir.File("few.wav"), "data").Size, 4);
  test::WriteFileBytes(dir.File("many.wav"), fileWithEmptyChunks(100000));
  EXPECT_EQ(FindWaveChunk(dir.File("many.wav"), "data"), (ChunkLocation{0, 0}));
  const Bytes many = fileWithEmptyChunks(100000);
  EXPECT_EQ(FindWaveChunkSpan(ByteReader(many.data(), many.size()), "data").Offset, 0);
}

// Sparse files stand in for files of 2 GB and more.
TEST(FindWaveChunk, BeyondTwoGigabytesOnlyTheSpanReaches) {
  TempDir dir;
  auto sparse = [&](uint32_t junkSize, uint32_t dataSize, off_t fileSize) {
    const Bytes head = Concat({{'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'},
                            {'j', 'u', 'n', 'k', static_cast<uint8_t>(junkSize), static_cast<uint8_t>(junkSize >> 8),
                             static_cast<uint8_t>(junkSize >> 16), static_cast<uint8_t>(junkSize >> 24)}});
    const Bytes data = {'d', 'a', 't', 'a', static_cast<uint8_t>(dataSize), static_cast<uint8_t>(dataSize >> 8),
                        static_cast<uint8_t>(dataSize >> 16), static_cast<uint8_t>(dataSize >> 24)};
    const std::string path = dir.File("big.wav");
    test::WriteFileBytes(path, head);
    EXPECT_EQ(::truncate(path.c_str(), fileSize), 0);
    FILE* f = std::fopen(path.c_str(), "r+b");
    std::fseek(f, static_cast<long>(20 + junkSize), SEEK_SET);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
  };
  // Data at 0x7FFFFF1C: its size is cut so that the data end still fits.
  std::string path = sparse(0x7FFFFF00, 0x1000, 0x80001000);
  EXPECT_EQ(FindWaveChunk(path, "data"), (ChunkLocation{0x7FFFFF1C, 0x7FFFFFFF - 0x7FFFFF1C}));
  ChunkSpan span = FindWaveChunkSpan(path, "data");
  EXPECT_EQ(span.Offset, 0x7FFFFF1C);
  EXPECT_EQ(span.Size, 0x1000);
  // Data beyond 2^31 has no 32-bit place, but the 64-bit search finds it.
  path = sparse(0x80000000, 4, 0x80000100);
  EXPECT_EQ(FindWaveChunk(path, "data"), (ChunkLocation{0, 0}));
  span = FindWaveChunkSpan(path, "data");
  EXPECT_EQ(span.Offset, 0x8000001CLL);
  EXPECT_EQ(span.Size, 4);
}

// EBU Tech 3306: "RF64" (or BW64's "BW64") with size 0xFFFFFFFF, then "ds64":
// form size, data size, sample count (64 bits each), table length, table.
Bytes LE64(uint64_t v) { return Concat({test::LE32(static_cast<uint32_t>(v)), test::LE32(static_cast<uint32_t>(v >> 32))}); }
Bytes Ds64(uint64_t riffSize, uint64_t dataSize, const Bytes& table = {}, uint32_t entries = 0) {
  return test::Chunk("ds64", Concat({LE64(riffSize), LE64(dataSize), LE64(dataSize / 2), test::LE32(entries), table}));
}
const Bytes kSizeInDs64 = {0xFF, 0xFF, 0xFF, 0xFF};
Bytes Form(const char* id, const Bytes& subchunks) {
  return Concat({test::Str(id), kSizeInDs64, test::Str("WAVE"), subchunks});
}
const Bytes kData4InDs64 = Concat({test::Str("data"), kSizeInDs64, {1, 2, 3, 4}});

struct SpanCase {
  const char* name;
  Bytes file;
  const char* id;
  ChunkSpan expected;
};

// Offset, size within the form and the size declared, RF64 forms among them.
TEST(FindWaveChunk, DeclaredSizesAndRf64Forms) {
  // ds64 (8 + 28) and the 4-byte data chunk with its 8-byte header.
  const uint64_t form = 4 + 36 + 12;
  const Bytes junkInDs64 = Concat({test::Str("junk"), kSizeInDs64, {9, 9}});
  const std::vector<SpanCase> cases = {
      // The RIFF size says 2 data bytes; the chunk says 4 and they exist.
      {"RiffSizeShortOfData",
       Concat({{'R', 'I', 'F', 'F', 14, 0, 0, 0, 'W', 'A', 'V', 'E'}, kData4}), "data", {20, 2, 4}},
      {"Rf64DataSizeFromDs64", Form("RF64", Concat({Ds64(form, 4), kData4InDs64})), "data", {56, 4, 4}},
      {"Bw64DataSizeFromDs64", Form("BW64", Concat({Ds64(form, 4), kData4InDs64})), "data", {56, 4, 4}},
      {"Rf64Ds64SizeShortOfData", Form("RF64", Concat({Ds64(form, 3), kData4InDs64})), "data", {56, 3, 3}},
      {"Rf64Ds64SizePastTheFile", Form("RF64", Concat({Ds64(form, 1u << 20), kData4InDs64})), "data",
       {56, 4, 1 << 20}},
      {"Rf64FormSizeFromDs64",
       Form("RF64", Concat({Ds64(form, 4), kData4InDs64, kFmt})), "fmt ", {0, 0, 0}},  // fmt lies behind the form
      {"Rf64OtherChunkSizeFromTheTable",
       Form("RF64", Concat({Ds64(form + 22, 4, Concat({test::Str("junk"), LE64(2)}), 1), junkInDs64,
                            kData4InDs64})),
       "data", {78, 4, 4}},
      {"Rf64WithoutDs64", Form("RF64", kData4), "data", {0, 0, 0}},
      {"Rf64Ds64CutShort", Form("RF64", Concat({test::Str("ds64"), test::LE32(28), LE64(form)})), "data",
       {0, 0, 0}},
      {"Rf64OfAnotherForm", Concat({test::Str("RF64"), kSizeInDs64, test::Str("AVI "), Ds64(form, 4), kData4}),
       "data", {0, 0, 0}},
  };
  TempDir dir;
  for (const SpanCase& c : cases) {
    test::WriteFileBytes(dir.File("t.wav"), c.file);
    for (const ChunkSpan& got :
         {FindWaveChunkSpan(dir.File("t.wav"), c.id), FindWaveChunkSpan(ByteReader(c.file.data(), c.file.size()), c.id)}) {
      EXPECT_EQ(got.Offset, c.expected.Offset) << c.name;
      EXPECT_EQ(got.Size, c.expected.Size) << c.name;
      EXPECT_EQ(got.Declared, c.expected.Declared) << c.name;
    }
  }
}

// An RF64 file of more than 4 GiB, its data a hole.
TEST(FindWaveChunk, Rf64DataBeyondFourGigabytes) {
  TempDir dir;
  const uint64_t dataSize = 0x100001000ull;
  const Bytes head = Form("RF64", Concat({Ds64(4 + 36 + 8 + dataSize, dataSize), test::Str("data"), kSizeInDs64}));
  const std::string path = dir.File("big.wav");
  test::WriteFileBytes(path, head);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + dataSize)), 0);
  const ChunkSpan span = FindWaveChunkSpan(path, "data");
  EXPECT_EQ(span.Offset, static_cast<int64_t>(head.size()));
  EXPECT_EQ(span.Size, static_cast<int64_t>(dataSize));
  // No 32-bit place holds it.
  EXPECT_EQ(FindWaveChunk(path, "data"), (ChunkLocation{static_cast<int32_t>(head.size()),
                                                        static_cast<int32_t>(0x7FFFFFFF - head.size())}));
}

// The walk that opens a WAV source also finds its tag chunks, behind the
// audio too: the first LIST of form type INFO (an "adtl" list of cue labels
// before it is passed over) and the first "id3 " or "ID3 " chunk, whose
// size is cut to the file rather than to the form.
TEST(FindWaveChunks, TagChunksBeforeAndBehindTheAudio) {
  const Bytes adtl = test::Chunk("LIST", test::Str("adtlnote"));
  const Bytes info = test::Chunk("LIST", test::Str("INFOINAM"));
  const Bytes id3 = Concat({test::Str("id3 "), test::LE32(100), test::Str("ID3")});  // 3 of 100 bytes
  const Bytes file = test::Riff(Concat({kFmt, adtl, kData4, info, test::Chunk("ID3 ", {1, 2}), id3}));
  TempDir dir;
  test::WriteFileBytes(dir.File("t.wav"), file);
  FileRecord record = FileOpen(dir.File("t.wav"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  const WaveChunks chunks = FindWaveChunks(record, static_cast<int64_t>(file.size()));
  EXPECT_EQ(chunks.Data.Offset, 60);
  EXPECT_EQ(chunks.InfoList.Offset, 72);
  EXPECT_EQ(chunks.InfoList.Size, 8);
  EXPECT_EQ(chunks.Id3.Offset, 88);  // "ID3 ", the first of the two
  EXPECT_EQ(chunks.Id3.Size, 2);

  // A form that ends 2 bytes into the id3 chunk's data: the third byte,
  // which the file holds, is read too.
  const Bytes second =
      Concat({test::Str("RIFF"), test::LE32(4 + 24 + 12 + 8 + 2), test::Str("WAVE"), kFmt, kData4, id3});
  test::WriteFileBytes(dir.File("t.wav"), second);
  record = FileOpen(dir.File("t.wav"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  const WaveChunks cut = FindWaveChunks(record, static_cast<int64_t>(second.size()));
  EXPECT_EQ(cut.Id3.Offset, 56);
  EXPECT_EQ(cut.Data.Size, 4);
  EXPECT_EQ(cut.Id3.Size, 3);
  EXPECT_EQ(cut.Id3.Declared, 100);
  EXPECT_EQ(cut.InfoList.Offset, 0);
}

}  // namespace
}  // namespace ortavo::platform
