// Secrets in the Windows Credential Manager: one generic credential per pair,
// named "<service>:<account>", kept for this user on this machine only (it
// does not roam with a domain profile). The secret is stored as UTF-16, as
// Windows' own tools store passwords. Plain Win32, no Qt.
#include <windows.h>
#include <wincred.h>

#include "base/log.h"
#include "platform/credentials.h"
#include "platform/windows_text.h"

namespace xh::platform {
namespace {

const char kUnreachable[] = "无法访问系统的密码存储";
// The largest secret Windows keeps since Windows 7 (5 * 512 bytes); mingw's
// wincred.h still names the older 512.
constexpr std::size_t kMaxSecretBytes = 5 * 512;

std::wstring targetName(const std::string& service, const std::string& account) {
    return toWide(service + ":" + account);
}

void wipeWide(std::wstring& text) {
    SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

Error storeError(DWORD code, const char* action) {
    log::error(std::string("credential manager: ") + action + " failed with error " + std::to_string(code));
    if (code == ERROR_NO_SUCH_LOGON_SESSION) return wrapError(kUnreachable, "这个登录会话不能保存凭据");
    return wrapError(kUnreachable, "凭据管理器拒绝了请求（错误 " + std::to_string(code) + "）");
}

}  // namespace

Status storeSecret(const std::string& service, const std::string& account, const std::string& secret) {
    if (Status key = checkSecretKey(service, account); !key) return key;
    if (Status value = checkSecretValue(secret); !value) return value;
    std::wstring wideSecret = toWide(secret);
    const std::size_t blobSize = wideSecret.size() * sizeof(wchar_t);
    if (blobSize > kMaxSecretBytes) {
        wipeWide(wideSecret);
        return Error{"密码太长，系统的密码存储放不下"};
    }
    std::wstring target = targetName(service, account);
    std::wstring user = toWide(account);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blobSize);
    credential.CredentialBlob = blobSize == 0 ? nullptr : reinterpret_cast<LPBYTE>(wideSecret.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // Writing a credential of the same target and type replaces it.
    BOOL written = CredWriteW(&credential, 0);
    DWORD code = written ? ERROR_SUCCESS : GetLastError();
    wipeWide(wideSecret);
    if (!written) return storeError(code, "write");
    return Status::success();
}

Result<std::optional<std::string>> loadSecret(const std::string& service, const std::string& account) {
    if (Status key = checkSecretKey(service, account); !key) return Error{key.error()};
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(targetName(service, account).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) return std::optional<std::string>{};
        return storeError(code, "read");
    }
    std::wstring wideSecret(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                            credential->CredentialBlobSize / sizeof(wchar_t));
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    std::optional<std::string> secret{toUtf8(wideSecret)};
    wipeWide(wideSecret);
    return secret;
}

Status deleteSecret(const std::string& service, const std::string& account) {
    if (Status key = checkSecretKey(service, account); !key) return key;
    if (CredDeleteW(targetName(service, account).c_str(), CRED_TYPE_GENERIC, 0)) return Status::success();
    DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return Status::success();
    return storeError(code, "delete");
}

}  // namespace xh::platform
