/*
 * Parses a JSON object and writes its values through the pointers in the caller's field list.
 * decodeRecord looks up each key with fieldFor and checks the value's type before storing it. Text
 * that does not parse, or is not an object, leaves the targets untouched, whereas a wrong type is
 * reported only after all keys were visited.
 */
#include "client/json_record.h"

#include <cctype>

#include "base/json.h"
#include "base/text.h"

namespace xh {
namespace {

// Two passes let an exact match win over one that differs in case, wherever they stand in the
// list. "DeviceID" finds nothing in the first pass and deviceId in the second.
const RecordField* fieldFor(std::string_view key, std::initializer_list<RecordField> fields) {
    for (const auto& field : fields) {
        if (field.key == key) return &field;
    }
    for (const auto& field : fields) {
        if (equalsIgnoringAsciiCase(field.key, key)) return &field;
    }
    return nullptr;
}

const char* typeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: return "对象";
        case Json::value_t::array: return "数组";
        case Json::value_t::string: return "文本";
        case Json::value_t::boolean: return "布尔值";
        // Null never gets this far, because decodeRecord handles it earlier; what remains are the
        // number types.
        default: return "数字";
    }
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string readableParseError(const std::string& what) {
    auto close = what.find("] ");
    return what.rfind("[json.exception", 0) == 0 && close != std::string::npos ? what.substr(close + 2) : what;
}

}  // namespace

Status decodeRecord(std::string_view text, std::initializer_list<RecordField> fields) {
    Json parsed;
    try {
        // Empty text is a parse error too, so callers that accept a blank document test for it
        // beforehand.
        parsed = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return Error{readableParseError(e.what())};
    }
    if (parsed.is_null()) return {};
    if (!parsed.is_object()) return Error{std::string("JSON 顶层应为对象，实际为") + typeName(parsed)};

    std::optional<Error> firstMismatch;
    // Later keys overwrite earlier ones that land on the same field.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        const RecordField* field = fieldFor(it.key(), fields);
        // A null value counts as a missing key and not as a wrong type.
        if (field == nullptr || it.value().is_null()) continue;
        const Json& value = it.value();
        if (auto* text = std::get_if<std::string*>(&field->target)) {
            if (value.is_string()) {
                **text = value.get<std::string>();
                continue;
            }
        } else if (auto* flag = std::get_if<bool*>(&field->target)) {
            if (value.is_boolean()) {
                **flag = value.get<bool>();
                continue;
            }
        }
        // Values are not converted, so 1 or "true" does not fit a yes/no field. Only the first
        // mismatch is kept: {"hasUpdate":"yes","message":5} reports hasUpdate.
        if (!firstMismatch) {
            const char* wanted = std::holds_alternative<std::string*>(field->target) ? "文本" : "布尔值";
            firstMismatch = Error{"字段 " + it.key() + " 应为" + wanted + "，实际为" + typeName(value)};
        }
    }
    if (firstMismatch) return *firstMismatch;
    return {};
}

}  // namespace xh
