#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Builders for the small byte arrays the parser tests feed in: numbers in
// either byte order, RIFF chunks and ID3v2 tags. They are written here from
// the formats' documents, not with the code under test, so that a fault in
// the parser cannot cancel out in its own fixture.
namespace ortavo::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes LE32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

inline Bytes BE32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// ID3v2.4 §6.2: seven bits a byte, the top bit clear.
inline Bytes Syncsafe32(uint32_t v) {
  return {static_cast<uint8_t>((v >> 21) & 0x7F), static_cast<uint8_t>((v >> 14) & 0x7F),
          static_cast<uint8_t>((v >> 7) & 0x7F), static_cast<uint8_t>(v & 0x7F)};
}

// A well-formed RIFF chunk: id, size, data, a pad byte when the size is odd.
inline Bytes Chunk(const char (&id)[5], const Bytes& data) {
  Bytes out = Concat({Bytes(id, id + 4), LE32(static_cast<uint32_t>(data.size())), data});
  if (data.size() % 2) out.push_back(0);
  return out;
}

// "RIFF", its size, "WAVE", then the subchunks.
inline Bytes Riff(const Bytes& subchunks) {
  return Concat({Str("RIFF"), LE32(static_cast<uint32_t>(4 + subchunks.size())), Str("WAVE"), subchunks});
}

// "ID3", version, revision 0, flags, syncsafe size.
inline Bytes ID3v2Header(uint8_t version, uint8_t flags, uint32_t size, const char* mark = "ID3") {
  return Concat({Str(mark), {version, 0, flags}, Syncsafe32(size)});
}

// An ID3v2.3/2.4 frame: identifier, size (syncsafe for 2.4), flags, body.
inline Bytes ID3v2Frame(const std::string& id, const Bytes& body, int version = 3, uint8_t format = 0) {
  const auto size = static_cast<uint32_t>(body.size());
  return Concat({Str(id), version == 4 ? Syncsafe32(size) : BE32(size), {0, format}, body});
}

// A text frame in ISO-8859-1 (encoding byte 0).
inline Bytes ID3v2TextFrame(const std::string& id, const std::string& latin1, int version = 3) {
  return ID3v2Frame(id, Concat({{0}, Str(latin1)}), version);
}

// A tag of exactly these frames, no padding.
inline Bytes ID3v2Tag(uint8_t version, const Bytes& frames, uint8_t flags = 0) {
  return Concat({ID3v2Header(version, flags, static_cast<uint32_t>(frames.size())), frames});
}

}  // namespace ortavo::test
