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

// The file name a package gets from its address: the last element of the
// URL's path, or "update" when there is none.
Result<std::string> updateFileNameFromUrl(const std::string& url);

// Streams the package at `url` into `directory` in chunks of at most 64 KiB,
// without a time limit, and returns the file's path.
Result<std::string> downloadUpdateFile(const std::string& url, const std::string& directory,
                                       const DownloadProgress& progress);

// Compares the file's SHA-256 with the expected hex digest (white space
// around it and letter case ignored). An empty expectation matches nothing.
Status verifyFileSHA256(const std::string& path, const std::string& expectedHex);

// "512 B", "2 KB", "1.5 MB"; halves round to the even neighbour.
std::string formatFileSize(std::int64_t bytes);

// The progress event payload for a download step, or nothing while the
// total is unknown: 5 to 90 percent with "正在下载 <got> / <total>".
std::optional<Json> downloadProgressPayload(std::int64_t got, std::int64_t total);

}  // namespace xh
