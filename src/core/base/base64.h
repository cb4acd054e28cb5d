#pragma once
#include <optional>
#include <string>

namespace xh {

// Standard base64 with padding.
std::string base64Encode(const std::string& bytes);
// Strict decoding; nothing on malformed input.
std::optional<std::string> base64Decode(const std::string& text);

}  // namespace xh
