// What both credential stores share: the checks before a store is asked and
// the wiping of secret copies.
#include "platform/credentials.h"

#include <string_view>

#include "base/text.h"

namespace xh::platform {
namespace {

bool isValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        CodePoint c = decodeUtf8At(text, pos);
        // A malformed sequence decodes to U+FFFD of length 1; the real
        // character U+FFFD takes three bytes.
        if (c.value == 0xFFFD && c.length == 1) return false;
        pos += c.length;
    }
    return true;
}

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

void wipeSecret(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
}

Status checkSecretKey(const std::string& service, const std::string& account) {
    if (service.empty() || account.empty()) return Error{"密码的用途和账户名都不能为空"};
    if (service.find(':') != std::string::npos) return Error{"密码的用途名称不能含有冒号"};
    if (hasNul(service) || hasNul(account) || !isValidUtf8(service) || !isValidUtf8(account)) {
        return Error{"密码的用途或账户名含有无效的字符"};
    }
    return Status::success();
}

Status checkSecretValue(const std::string& secret) {
    if (hasNul(secret) || !isValidUtf8(secret)) return Error{"密码含有无效的字符，无法保存"};
    return Status::success();
}

}  // namespace xh::platform
