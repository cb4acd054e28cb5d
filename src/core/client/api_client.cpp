/*
 * Builds the service's JSON requests and turns what comes back into a Status or a filled record.
 * submitWish, recordDownload and checkAppUpdate prepare a body and pass it to
 * requestJSONWithContext, which forms and checks the URL, runs the exchange and sorts the outcome
 * into transport failure, success or refusal by the service. Decoded values travel back through
 * pointers to the caller's variables, so those must live until the call returns. The methods are
 * const and carry nothing over from one request to the next.
 */
#include "client/api_client.h"

#include <curl/curl.h>

#include <algorithm>

#include "base/text.h"

namespace xh {
namespace {

// Whether libcurl accepts the address; its own words for the problem otherwise.
std::optional<std::string> urlProblem(const std::string& url) {
    CURLU* parsed = curl_url();
    CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(parsed);
    if (rc == CURLUE_OK) return std::nullopt;
    return std::string("parse \"") + url + "\": " + curl_url_strerror(rc);
}

}  // namespace

Json UpdateCheckResult::toJson() const {
    Json out = Json::object();
    out["hasUpdate"] = hasUpdate;
    out["latestVersion"] = latestVersion;
    out["forceUpdate"] = forceUpdate;
    out["changelog"] = changelog;
    out["downloadUrl"] = downloadUrl;
    out["sha256"] = sha256;
    out["publishedAt"] = publishedAt;
    out["message"] = message;
    return out;
}

std::string resolveChannel(const std::string& version) {
    std::string trimmed = trimUnicodeSpace(version);
    // The size test comes first because size() - 3 would wrap around on a shorter string.
    // "1.4.0-rc" gives "beta", while "1.4.0-rc1" and "1.4.0-RC" give "stable".
    if (trimmed.size() >= 3 && trimmed.compare(trimmed.size() - 3, 3, "-rc") == 0) return "beta";
    return "stable";
}

APIClient::APIClient(ClientConfig config, HttpClient http) : config_(std::move(config)), http_(std::move(http)) {}

APIClient APIClient::withHTTPClient(HttpClient http) const { return APIClient(config_, std::move(http)); }

Status APIClient::requestJSONWithContext(const std::string& method, const std::string& path,
                                         const std::optional<Json>& body,
                                         std::initializer_list<RecordField> answer) const {
    std::string base = config_.serverURL;
    while (!base.empty() && base.back() == '/') base.pop_back();

    HttpRequest request;
    request.method = method;
    request.url = base + path;
    if (body) {
        try {
            // Invalid UTF-8 in a value is sent as U+FFFD rather than refused.
            request.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
        } catch (const std::exception& e) {
            return wrapError("序列化请求失败", e.what());
        }
    }
    // Checked before sending, so a malformed address is reported as a request that could not be
    // built and not as a network failure.
    if (auto problem = urlProblem(request.url)) return wrapError("创建请求失败", *problem);

    std::string received;
    HttpHandlers handlers;
    // Appends only what still fits: with 100 bytes of room, a piece of 500 adds 100 and returns
    // Stop. Since Stop comes as soon as the limit is reached, `room` cannot underflow on a later
    // call. A stopped transfer has no transportError, so the bytes kept so far go on to the status
    // check below.
    handlers.onData = [&received](const char* data, std::size_t size) {
        std::size_t room = kMaxAnswerBytes - received.size();
        received.append(data, std::min(size, room));
        return received.size() >= kMaxAnswerBytes ? HttpStep::Stop : HttpStep::Continue;
    };
    HttpOutcome outcome = http_.send(request, handlers);
    // headersSeen tells the two failures apart: once the final headers are in, the connection
    // worked and only reading the answer failed.
    if (outcome.failed()) {
        return wrapError(outcome.headersSeen ? "读取响应失败" : "网络请求失败", outcome.transportError);
    }

    if (outcome.status >= 200 && outcome.status <= 299) {
        // A blank answer with a 2xx status is a success even when fields were asked for; they keep
        // the values they had before the call.
        if (answer.size() == 0 || trimUnicodeSpace(received).empty()) return {};
        if (auto decoded = decodeRecord(received, answer); !decoded) return wrapError("解析响应失败", decoded.error());
        return {};
    }

    // For any other status the whole trimmed answer is the fallback message. The first non-blank
    // of msg, error and message replaces it: {"msg":" ","error":"busy"} gives "busy". If the
    // answer is not JSON, or one of these keys has a non-text value, decoding fails and the raw
    // answer stays.
    std::string message = trimUnicodeSpace(received);
    std::string msg, error, text;
    if (decodeRecord(received, {{"msg", &msg}, {"error", &error}, {"message", &text}})) {
        for (const std::string* candidate : {&msg, &error, &text}) {
            std::string trimmed = trimUnicodeSpace(*candidate);
            if (!trimmed.empty()) {
                message = trimmed;
                break;
            }
        }
    }
    // Reached with a blank answer, so that an Error never carries an empty text.
    if (message.empty()) message = "服务返回状态码 " + std::to_string(outcome.status);
    return Error{message};
}

Status APIClient::submitWish(const std::string& deviceId, const std::string& feature,
                             const std::string& phone) const {
    std::string wish = trimUnicodeSpace(feature);
    // Counts characters and not bytes: ten Chinese characters take 30 bytes in UTF-8 but count as
    // 10. Trimming comes first so that padding cannot reach the minimum.
    if (codePointCount(wish) < 10) return Error{"期望功能至少需要10个字"};
    std::string contact = trimUnicodeSpace(phone);
    Json body = Json::object();
    body["deviceId"] = deviceId;
    body["productCode"] = config_.productCode;
    body["feature"] = wish;
    if (!contact.empty()) body["phone"] = contact;
    return requestJSONWithContext("POST", "/api/v1/wish/submit", body, {});
}

Status APIClient::recordDownload(const std::string& deviceId, const std::string& productCode,
                                 const std::string& appVersion, const std::string& platform,
                                 const std::string& downloadUrl) const {
    Json body = Json::object();
    body["deviceId"] = deviceId;
    // The product code is the caller's argument here; the other two requests take theirs from
    // config_.
    body["productCode"] = productCode;
    body["appVersion"] = appVersion;
    body["platform"] = platform;
    body["downloadUrl"] = downloadUrl;
    return requestJSONWithContext("POST", "/api/v1/kv/download/record", body, {});
}

Result<UpdateCheckResult> APIClient::checkAppUpdate(const std::string& deviceId, const std::string& platform,
                                                    const std::string& arch) const {
    Json body = Json::object();
    body["deviceId"] = deviceId;
    body["productCode"] = config_.productCode;
    body["currentVersion"] = config_.currentVersion;
    body["lastSeenPublishedAt"] = "";
    body["platform"] = platform;
    body["arch"] = arch;
    body["channel"] = resolveChannel(config_.currentVersion);

    // Filled through the pointers below. decodeRecord may fill some fields and still fail, so on
    // an error `r` is dropped and a partial result never reaches the caller.
    UpdateCheckResult r;
    Status exchanged = requestJSONWithContext("POST", "/api/v1/client/update/check", body,
                                              {{"hasUpdate", &r.hasUpdate},
                                               {"latestVersion", &r.latestVersion},
                                               {"forceUpdate", &r.forceUpdate},
                                               {"changelog", &r.changelog},
                                               {"downloadUrl", &r.downloadUrl},
                                               {"sha256", &r.sha256},
                                               {"publishedAt", &r.publishedAt},
                                               {"message", &r.message}});
    if (!exchanged) return Error{exchanged.error()};
    // decodeRecord stores text exactly as received, so white space around each value is removed
    // here.
    for (std::string* text : {&r.latestVersion, &r.changelog, &r.downloadUrl, &r.sha256, &r.publishedAt, &r.message}) {
        *text = trimUnicodeSpace(*text);
    }
    return r;
}

}  // namespace xh
