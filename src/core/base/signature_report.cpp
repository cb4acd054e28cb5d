#include "base/signature_report.h"

#include <optional>

namespace xh {

SignatureCheck SignatureReport::overall() const {
    SignatureCheck worst;
    bool any = false;
    for (const SignatureCheck& check : signatures) {
        if (!any || static_cast<int>(check.status) > static_cast<int>(worst.status)) worst = check;
        any = true;
    }
    return worst;
}

const char* signatureStatusName(SignatureStatus status) {
    switch (status) {
        case SignatureStatus::Valid: return "valid";
        case SignatureStatus::Unsigned: return "unsigned";
        case SignatureStatus::Unsupported: return "unsupported";
        case SignatureStatus::Modified: return "modified";
        case SignatureStatus::Invalid: return "invalid";
    }
    return "unsupported";
}

const char* signatureStatusLabel(SignatureStatus status) {
    switch (status) {
        case SignatureStatus::Valid: return "签名有效";
        case SignatureStatus::Unsigned: return "无签名";
        case SignatureStatus::Unsupported: return "无法校验";
        case SignatureStatus::Modified: return "签名后被修改";
        case SignatureStatus::Invalid: return "签名无效";
    }
    return "无法校验";
}

bool signatureStatusFromName(const std::string& name, SignatureStatus& out) {
    for (SignatureStatus s : {SignatureStatus::Valid, SignatureStatus::Unsigned, SignatureStatus::Unsupported,
                              SignatureStatus::Modified, SignatureStatus::Invalid}) {
        if (name == signatureStatusName(s)) {
            out = s;
            return true;
        }
    }
    return false;
}

Json toJson(const SignatureCheck& check) {
    Json out = Json::object();
    out["status"] = signatureStatusName(check.status);
    const auto put = [&](const char* key, const std::string& value) {
        if (!value.empty()) out[key] = value;
    };
    put("signer", check.signer);
    put("signedAt", check.signedAt);
    put("algorithm", check.algorithm);
    put("covers", check.covers);
    put("reason", check.reason);
    put("format", check.format);
    return out;
}

std::optional<SignatureCheck> signatureCheckFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto status = json.find("status");
    if (status == json.end() || !status->is_string()) return std::nullopt;
    SignatureCheck check;
    if (!signatureStatusFromName(status->get<std::string>(), check.status)) return std::nullopt;
    const auto get = [&](const char* key, std::string& into) {
        auto it = json.find(key);
        if (it != json.end() && it->is_string()) into = it->get<std::string>();
    };
    get("signer", check.signer);
    get("signedAt", check.signedAt);
    get("algorithm", check.algorithm);
    get("covers", check.covers);
    get("reason", check.reason);
    get("format", check.format);
    return check;
}

}  // namespace xh
