#pragma once
#include <optional>
#include <string>

#include "app/result.h"

namespace xh {

// Reads a whole file. The error reads like the system's own: "open <path>: <reason>".
Result<std::string> readWholeFile(const std::string& path);

// Creates or truncates the file and writes all bytes; a new file gets 0644.
Status writeWholeFile(const std::string& path, const std::string& data);

// Creates the directory and any missing parents (0755).
Status makeDirectories(const std::string& path);

// Standard base64 with padding.
std::string base64Encode(const std::string& bytes);
// Strict decoding; nothing on malformed input.
std::optional<std::string> base64Decode(const std::string& text);

}  // namespace xh
