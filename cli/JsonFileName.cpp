/*
 * Writes a file name into a JSON object. When the name is not valid UTF-8, it also adds the raw
 * bytes in base64 under key + "_bytes".
 */
#include "JsonFileName.h"

namespace ortavo::cli {

namespace {

// The same test of UTF-8 as the dump that replaces what fails it.
bool IsUtf8(const std::string& text) {
  // nlohmann's default strict dump throws type_error on invalid UTF-8.
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::string Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // Each group of n input bytes yields n + 1 letters, padded with '=' to four. For example "M"
    // (0x4D) becomes TQ==.
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

}  // namespace

void PutFileName(nlohmann::ordered_json& object, const std::string& key, const std::string& name) {
  object[key] = name;
  if (!IsUtf8(name)) object[key + "_bytes"] = Base64(name);
}

}  // namespace ortavo::cli
