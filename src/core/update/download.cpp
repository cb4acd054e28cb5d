#include "update/download.h"

#include <curl/curl.h>

#include <QCryptographicHash>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "client/http_client.h"

namespace xh {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
// The package download has no overall limit (packages are large and lines
// slow), but a connection that delivers nothing for this long is dead.
constexpr std::chrono::seconds kStallLimit{120};


std::string errnoText() { return std::strerror(errno != 0 ? errno : EIO); }

// Integer division rounded to the nearest whole number, halves to even.
std::int64_t roundedQuotient(std::int64_t numerator, std::int64_t denominator) {
    std::int64_t q = numerator / denominator, r = numerator % denominator;
    if (r * 2 > denominator || (r * 2 == denominator && q % 2 != 0)) ++q;
    return q;
}

struct UrlParts {
    std::string scheme, host;
};

// Scheme and host in lower case, or a parse failure in curl's words.
Result<UrlParts> urlParts(const std::string& url) {
    CURLU* parsed = curl_url();
    CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    char* scheme = nullptr;
    char* host = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    if (rc == CURLUE_OK) {
        // "file:///..." has no host; its scheme alone refuses it.
        CURLUcode hostRc = curl_url_get(parsed, CURLUPART_HOST, &host, 0);
        if (hostRc != CURLUE_OK && hostRc != CURLUE_NO_HOST) rc = hostRc;
    }
    UrlParts parts{scheme != nullptr ? asciiLower(scheme) : "", host != nullptr ? asciiLower(host) : ""};
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    if (rc != CURLUE_OK) return Error{std::string("parse \"") + url + "\": " + curl_url_strerror(rc)};
    return parts;
}

}  // namespace

bool isLoopbackHttpUrl(const std::string& url) {
    auto parts = urlParts(url);
    return parts && parts->scheme == "http" && (parts->host == "127.0.0.1" || parts->host == "localhost");
}

Status checkDownloadUrl(const std::string& url, const DownloadPolicy& policy) {
    auto parts = urlParts(url);
    if (!parts) return wrapError("下载地址不合法", parts.error());
    if (parts->scheme == "https") return {};
    if (policy.allowLoopbackHttp && isLoopbackHttpUrl(url)) return {};
    return Error{"下载地址不安全，更新包只能通过 https 下载"};
}

Result<std::string> updateFileNameFromUrl(const std::string& url) {
    CURLU* parsed = curl_url();
    CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    char* scheme = nullptr;
    char* path = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    std::string schemeText = scheme != nullptr ? asciiLower(scheme) : "";
    if (rc == CURLUE_OK && curl_url_get(parsed, CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK) path = nullptr;
    std::string pathText = path != nullptr ? path : "";
    curl_free(scheme);
    curl_free(path);
    curl_url_cleanup(parsed);
    if (rc != CURLUE_OK) return wrapError("下载地址不合法", std::string("parse \"") + url + "\": " + curl_url_strerror(rc));
    if (schemeText != "http" && schemeText != "https") {
        return wrapError("下载地址不合法", "不支持的协议 \"" + schemeText + "\"");
    }

    while (!pathText.empty() && pathText.back() == '/') pathText.pop_back();
    // A decoded "%2F" or "%5C" must not reach into another directory.
    auto cut = pathText.find_last_of("/\\");
    std::string name = cut == std::string::npos ? pathText : pathText.substr(cut + 1);
    bool unusable = name.empty() || name == "." || name == ".." ||
                    std::any_of(name.begin(), name.end(),
                                [](unsigned char c) { return c < 0x20 || c == ':' || c == 0x7F; });
    return unusable ? std::string("update") : name;
}

Result<std::string> downloadUpdateFile(const std::string& url, const std::string& directory,
                                       const DownloadProgress& progress, const DownloadPolicy& policy) {
    if (auto allowed = checkDownloadUrl(url, policy); !allowed) return Error{allowed.error()};
    auto name = updateFileNameFromUrl(url);
    if (!name) return Error{name.error()};
    const std::string target = fromPath(toPath(directory) / toPath(*name));

    HttpClient::Options options;
    options.stallLimit = kStallLimit;
    options.chunkSize = kChunkSize;
    options.httpsRedirectsOnly = true;
    HttpClient http(options);
    const std::string tooLarge = "更新包超过 " + formatFileSize(policy.maxBytes) + " 的大小上限";

    std::ofstream file;
    std::optional<Error> failure;
    std::int64_t got = 0, total = -1;
    HttpHandlers handlers;
    handlers.onHeaders = [&](long status, std::int64_t length) {
        if (status != 200) {
            failure = Error{"服务返回状态码 " + std::to_string(status)};
            return HttpStep::Stop;
        }
        if (length > policy.maxBytes) {
            failure = Error{tooLarge};
            return HttpStep::Stop;
        }
        errno = 0;
        file.open(toPath(target), std::ios::binary | std::ios::out | std::ios::trunc);
        if (!file) {
            failure = wrapError("创建临时文件失败", "open " + target + ": " + errnoText());
            return HttpStep::Stop;
        }
        total = length;
        return HttpStep::Continue;
    };
    handlers.onData = [&](const char* data, std::size_t size) {
        // A server may send more than it declared, or declare nothing.
        if (static_cast<std::int64_t>(size) > policy.maxBytes - got) {
            failure = Error{tooLarge};
            return HttpStep::Stop;
        }
        errno = 0;
        file.write(data, static_cast<std::streamsize>(size));
        if (!file) {
            failure = wrapError("写入文件失败", "write " + target + ": " + errnoText());
            return HttpStep::Stop;
        }
        got += static_cast<std::int64_t>(size);
        if (progress && total > 0) progress(got, total);
        return HttpStep::Continue;
    };

    HttpOutcome outcome = http.send(HttpRequest{"GET", url, std::nullopt}, handlers);
    if (file.is_open()) file.close();
    if (failure) return *failure;
    if (outcome.redirectRefused) return Error{"下载地址不安全，更新包的下载被转向了非 https 地址"};
    if (outcome.failed()) return wrapError(outcome.headersSeen ? "下载中断" : "网络请求失败", outcome.transportError);
    if (!outcome.headersSeen) return Error{"服务返回状态码 " + std::to_string(outcome.status)};
    if (!file) return wrapError("写入文件失败", "close " + target + ": " + errnoText());
    return target;
}

Status verifyFileSHA256(const std::string& path, const std::string& expectedHex) {
    errno = 0;
    std::ifstream in(toPath(path), std::ios::binary);
    if (!in) return wrapError("打开文件失败", "open " + path + ": " + errnoText());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(kChunkSize);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.bad()) return wrapError("读取文件失败", "read " + path + ": " + errnoText());
        if (in.gcount() > 0) hash.addData(QByteArrayView(buffer.data(), static_cast<qsizetype>(in.gcount())));
    }
    std::string actual = hash.result().toHex().toStdString();
    if (actual != asciiLower(trimUnicodeSpace(expectedHex))) return Error{"SHA256 不匹配"};
    return {};
}

std::string formatFileSize(std::int64_t bytes) {
    constexpr std::int64_t kKiB = 1024, kMiB = 1024 * 1024;
    if (bytes < kKiB) return std::to_string(bytes) + " B";
    if (bytes < kMiB) return std::to_string(roundedQuotient(bytes, kKiB)) + " KB";
    // Tenths of a MiB, split so that large counts cannot overflow; whole * 10
    // is even, so the tie rule on the fractional part decides the parity.
    std::int64_t whole = bytes / kMiB, rest = bytes % kMiB;
    std::int64_t tenths = whole * 10 + roundedQuotient(rest * 10, kMiB);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

std::optional<Json> downloadProgressPayload(std::int64_t got, std::int64_t total) {
    if (total <= 0) return std::nullopt;
    std::int64_t percentage = std::clamp<std::int64_t>(5 + (got * 85) / total, 5, 90);
    Json payload = Json::object();
    payload["percentage"] = percentage;
    payload["message"] = "正在下载 " + formatFileSize(got) + " / " + formatFileSize(total);
    return payload;
}

}  // namespace xh
