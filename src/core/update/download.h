#pragma once
// Fetching and checking an update package.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace xh {

// Called after every chunk written, with the bytes so far and the declared
// total (-1 when the server gives none).
using DownloadProgress = std::function<void(std::int64_t got, std::int64_t total)>;

// The largest package accepted. Today's packages (the program alone or a ZIP
// holding it) are some tens of MB; a thousand MB leaves room for many years
// of growth while a service that went wrong cannot fill the disk of the
// temporary folder with an endless download.
inline constexpr std::int64_t kMaxUpdatePackageBytes = std::int64_t{1} << 30;

// Where a package may come from and how large it may be.
struct DownloadPolicy {
    // Plain http to 127.0.0.1 or localhost, for a build whose vendor
    // service runs there too (the tests' fake service); every other address
    // must be https. Redirects must stay on https in either case.
    bool allowLoopbackHttp = false;
    std::int64_t maxBytes = kMaxUpdatePackageBytes;
};

// True for "http://127.0.0.1[:port]/..." and "http://localhost[:port]/...".
bool isLoopbackHttpUrl(const std::string& url);

// Refuses an address the policy does not allow, with the reason in Chinese.
Status checkDownloadUrl(const std::string& url, const DownloadPolicy& policy);

// The file name a package gets from its address: the last element of the
// URL's path, or "update" when there is none.
Result<std::string> updateFileNameFromUrl(const std::string& url);

// Streams the package at `url` into `directory` in chunks of at most 64 KiB,
// without a time limit, and returns the file's path. The address must pass
// checkDownloadUrl, a redirect may lead to https only, and a package
// declaring or delivering more than policy.maxBytes is abandoned.
Result<std::string> downloadUpdateFile(const std::string& url, const std::string& directory,
                                       const DownloadProgress& progress, const DownloadPolicy& policy);

// Compares the file's SHA-256 with the expected hex digest (white space
// around it and letter case ignored). An empty expectation matches nothing.
Status verifyFileSHA256(const std::string& path, const std::string& expectedHex);

// "512 B", "2 KB", "1.5 MB"; halves round to the even neighbour.
std::string formatFileSize(std::int64_t bytes);

// The progress event payload for a download step, or nothing while the
// total is unknown: 5 to 90 percent with "正在下载 <got> / <total>".
std::optional<Json> downloadProgressPayload(std::int64_t got, std::int64_t total);

}  // namespace xh
