// ID3 text conversion: the tag encodings to UTF-8 and back, and the small
// text helpers the readers and writers share.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "id3/ID3Internal.h"
#include "id3/modID3Tags.h"

namespace ortavo::id3 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Appends one decoded character under the line-break rule: CR vanishes, LF
// becomes CR LF.
void AppendMapped(std::string& out, char32_t cp) {
  if (cp == U'\r') return;
  if (cp == U'\n') {
    out += "\r\n";
    return;
  }
  AppendUtf8(out, cp);
}

std::string Utf16ToText(const uint8_t* bytes, size_t count, bool bigEndian, bool stopAtZero, bool exact = false) {
  std::string out;
  const auto append = [&out, exact](char32_t cp) { exact ? AppendUtf8(out, cp) : AppendMapped(out, cp); };
  auto unitAt = [&](size_t i) -> char32_t {
    return bigEndian ? (bytes[i] << 8) | bytes[i + 1] : (bytes[i + 1] << 8) | bytes[i];
  };
  for (size_t i = 0; count - i >= 2;) {
    char32_t unit = unitAt(i);
    i += 2;
    if (unit == 0 && stopAtZero) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && count - i >= 2) {
      const char32_t low = unitAt(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        append(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    append(unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  return out;
}

}  // namespace

// Decodes the UTF-8 sequence at bytes[i]; advances i. A malformed sequence
// (overlong, surrogate, beyond U+10FFFF, cut short) gives U+FFFD for its
// first byte only, so the next byte is tried on its own.
char32_t NextUtf8(const uint8_t* bytes, size_t count, size_t& i) {
  const uint8_t lead = bytes[i];
  size_t extra;
  char32_t cp;
  char32_t minimum;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (count - i - 1 < extra) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k <= extra; ++k) {
    const uint8_t b = bytes[i + k];
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return cp;
}

std::u32string ToCodePoints(const std::string& text) {
  std::u32string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) out += NextUtf8(bytes, text.size(), i);
  return out;
}

TextMeasure MeasureText(std::string_view text) {
  TextMeasure measure;
  ForEachChar(text, [&measure](char32_t cp) {
    ++measure.chars;
    measure.utf16Units += cp >= 0x10000 ? 2 : 1;
    // Percent-escaped UTF-8: three bytes for each of two, three or four.
    measure.urlBytes += cp <= 0xFF ? 1 : cp < 0x800 ? 6 : cp < 0x10000 ? 9 : 12;
    measure.latin1 = measure.latin1 && cp <= 0xFF;
  });
  return measure;
}

std::string_view TrimmedView(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string TrimSpaces(const std::string& text) { return std::string(TrimmedView(text)); }

// The first `n` characters (not bytes) of a UTF-8 text.
std::string FirstChars(const std::string& text, size_t n) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) NextUtf8(bytes, text.size(), i);
  return text.substr(0, i);
}

// A decimal number with optional sign, fraction and exponent, spaces around
// it allowed: what a user types as a track or a genre number. Hex, "inf" and
// "nan" are not numbers here.
std::optional<double> ParseNumber(const std::string& raw) {
  const std::string text = TrimSpaces(raw);
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const double value = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A number rounded half to even when it lies in [low, high].
std::optional<int> RoundedInRange(const std::string& text, int low, int high) {
  const std::optional<double> value = ParseNumber(text);
  if (!value) return std::nullopt;
  const double rounded = std::nearbyint(*value);
  if (rounded < low || rounded > high) return std::nullopt;
  return static_cast<int>(rounded);
}

std::string BytesToText(const uint8_t* bytes, size_t count, int encoding, bool stopAtZero) {
  std::string out;
  switch (encoding) {
    case kEncodingLatin1:
      for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0 && stopAtZero) break;
        AppendMapped(out, bytes[i]);
      }
      return out;
    case kEncodingUtf8:
      for (size_t i = 0; i < count;) {
        if (bytes[i] == 0 && stopAtZero) break;
        AppendMapped(out, NextUtf8(bytes, count, i));
      }
      return out;
    case kEncodingUtf16:
      // Writers that leave the mark out write little-endian.
      if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        return Utf16ToText(bytes + 2, count - 2, true, stopAtZero);
      if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return Utf16ToText(bytes + 2, count - 2, false, stopAtZero);
      return Utf16ToText(bytes, count, false, stopAtZero);
    case kEncodingUtf16BE:
      return Utf16ToText(bytes, count, true, stopAtZero);
    default:
      return out;
  }
}

std::string ExactText(const uint8_t* bytes, size_t count, int encoding) {
  std::string out;
  switch (encoding) {
    case kEncodingLatin1:
      for (size_t i = 0; i < count; ++i) AppendUtf8(out, bytes[i]);
      return out;
    case kEncodingUtf8:
      for (size_t i = 0; i < count;) AppendUtf8(out, NextUtf8(bytes, count, i));
      return out;
    case kEncodingUtf16:
      if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return Utf16ToText(bytes + 2, count - 2, true, false, true);
      if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return Utf16ToText(bytes + 2, count - 2, false, false, true);
      return Utf16ToText(bytes, count, false, false, true);
    case kEncodingUtf16BE:
      // Some writers put a mark in front all the same.
      if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return Utf16ToText(bytes + 2, count - 2, true, false, true);
      return Utf16ToText(bytes, count, true, false, true);
    default:
      return out;
  }
}

size_t TextToBytes(std::string_view text, int maxChars, uint8_t* dest, size_t capacity, bool appendZero) {
  // Only the characters that fit are read: a text may be far longer.
  const size_t most = maxChars > 0 ? std::min(static_cast<size_t>(maxChars), capacity) : capacity;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t written = 0;
  for (size_t i = 0; i < text.size() && written < most;) {
    const char32_t cp = NextUtf8(bytes, text.size(), i);
    dest[written++] = cp <= 0xFF ? static_cast<uint8_t>(cp) : '?';
  }
  if (appendZero && written < capacity) dest[written++] = 0;
  return written;
}

}  // namespace ortavo::id3
