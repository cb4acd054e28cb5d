#pragma once
// Decoding of the vendor service's JSON answers and of the client state file
// into flat records of text and yes/no fields. Keys match their fields
// exactly or else without regard to letter case, so "DeviceID" still fills
// deviceId; unknown keys are ignored and missing keys leave a field as it was.
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace xh {

struct RecordField {
    std::string_view key;
    std::variant<std::string*, bool*> target;
};

// Fails on text that is not JSON, on a JSON value that is not an object (null
// is accepted and changes nothing), and on a key whose value has the wrong
// type. The other fields are still filled in that last case.
Status decodeRecord(std::string_view text, std::initializer_list<RecordField> fields);

}  // namespace xh
