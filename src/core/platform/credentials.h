#pragma once
// Passwords kept in the operating system's credential store: the freedesktop
// secret service (libsecret) on Linux, the Credential Manager on Windows.
// Nothing here writes a secret anywhere else, logs it or puts it into an
// error message. The calls block (a locked keyring asks the user to unlock
// it), so callers run them away from the interface thread.
#include <optional>
#include <string>

#include "base/result.h"

namespace xh::platform {

// `service` names what the secret is for ("岫禾发票打印助手/共享打印记录"),
// `account` whose it is ("user@host:port/db"). Both are non-empty UTF-8 and
// the service holds no ':' (on Windows the two are joined into one target
// name "<service>:<account>"). The secret is UTF-8 without NUL bytes.
// Storing again under the same pair replaces the secret.
Status storeSecret(const std::string& service, const std::string& account, const std::string& secret);
// Nothing when no secret is stored for the pair; an error
// ("无法访问系统的密码存储: …") when the store cannot be reached.
Result<std::optional<std::string>> loadSecret(const std::string& service, const std::string& account);
// Removing a pair that holds no secret succeeds.
Status deleteSecret(const std::string& service, const std::string& account);

// Overwrites the string's bytes in a way the compiler does not drop, then
// empties it: for copies of a secret that are no longer needed.
void wipeSecret(std::string& secret);

// The checks every store makes before it is asked (shared by both systems).
// An error names what is wrong, never the secret.
Status checkSecretKey(const std::string& service, const std::string& account);
Status checkSecretValue(const std::string& secret);

}  // namespace xh::platform
