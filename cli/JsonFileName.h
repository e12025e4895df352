#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace ortavo::cli {

// Puts a file name into a JSON Lines object as `key`. JSON holds Unicode but
// a name is bytes: a name that is not UTF-8 prints with U+FFFD in its text,
// so it also goes out as `key`_bytes, its bytes in base64 (RFC 4648 §4), by
// which two such names can be told apart and the file found again.
void PutFileName(nlohmann::ordered_json& object, const std::string& key, const std::string& name);

}  // namespace ortavo::cli
