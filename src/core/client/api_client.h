#pragma once
// The one client of the vendor service. Every exchange is a JSON document
// sent to a path under the service's base URL; every answer passes through
// one envelope that also turns failures into the user's Chinese messages.
// Nothing of an invoice is ever sent.
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "client/client_config.h"
#include "client/http_client.h"
#include "client/json_record.h"

namespace xh {

// Requests to the service are bounded as a whole by this limit.
inline constexpr std::chrono::seconds kServiceTimeLimit{8};
// Answers are read up to this size; the rest is never read.
inline constexpr std::size_t kMaxAnswerBytes = 2 * 1024 * 1024;

// The service's answer to the update check, handed to the page as it is.
struct UpdateCheckResult {
    bool hasUpdate = false;
    std::string latestVersion;
    bool forceUpdate = false;
    std::string changelog;
    std::string downloadUrl;
    std::string sha256;
    std::string publishedAt;
    std::string message;

    Json toJson() const;
};

// "beta" for a version ending in "-rc" (white space around it ignored),
// otherwise "stable".
std::string resolveChannel(const std::string& version);

class APIClient {
public:
    APIClient(ClientConfig config, HttpClient http);

    // A copy that talks through another HTTP client; this one is unchanged.
    APIClient withHTTPClient(HttpClient http) const;

    const ClientConfig& config() const { return config_; }

    // One exchange: `path` begins with "/" and may carry a query. The body,
    // when given, goes out as compact JSON with its keys in order. When
    // `answer` is given, a successful non-blank answer is decoded into it.
    Status requestJSONWithContext(const std::string& method, const std::string& path, const std::optional<Json>& body,
                       std::initializer_list<RecordField> answer) const;

    // Sends a feature wish; the feature must have at least 10 code points
    // after trimming, and an empty phone is left out of the request.
    Status submitWish(const std::string& deviceId, const std::string& feature, const std::string& phone) const;
    // Records a download of the application; all values go out as passed.
    Status recordDownload(const std::string& deviceId, const std::string& productCode,
                          const std::string& appVersion, const std::string& platform,
                          const std::string& downloadUrl) const;
    // Asks whether a newer version is offered. On failure the result is empty.
    Result<UpdateCheckResult> checkAppUpdate(const std::string& deviceId, const std::string& platform,
                                             const std::string& arch) const;

private:
    ClientConfig config_;
    HttpClient http_;
};

}  // namespace xh
