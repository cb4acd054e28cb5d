#pragma once
// Compact JSON text of a result, written for speed on large strings: a batch
// of loaded invoices is mostly one long base64 string per file, which the
// general serializer escapes byte by byte.
#include <string>

#include "base/json.h"

namespace xh {

// The same text as value.dump() with invalid UTF-8 replaced by U+FFFD
// (Json::error_handler_t::replace), appended to out.
void appendJsonText(std::string& out, const Json& value);
std::string jsonText(const Json& value);

}  // namespace xh
