/*
 * Performs HTTP exchanges with libcurl and streams each answer to the caller's handlers. Every
 * send() blocks, with its own easy handle and a Transfer on the stack that libcurl's callbacks
 * fill in. Header lines pass through onHeaderLine until finishHeaderBlock recognises the final
 * answer; onBody then hands over the body in pieces. Copies of a client point to the same Shared,
 * which holds the connection, DNS and TLS session caches with a mutex for each kind of data.
 */
#include "client/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "base/text.h"

namespace xh {
namespace {

// libcurl's global setup must come before its other calls. The Shared constructor runs this, so it
// is done before a client can send.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer, seen by libcurl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    const HttpHandlers* handlers = nullptr;
    std::size_t chunkSize = 0;
    HttpOutcome outcome;
    // Reset by each status line, so after the transfer it describes the last header block
    // received.
    bool locationInBlock = false;

    // A header block ends: decide whether it belongs to the final answer.
    bool finishHeaderBlock() {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        // Redirects are followed, so a 3xx with a Location is only a step on the way. For a 302
        // followed by a 200, the first block is passed over and onHeaders sees just the 200; a 304
        // without Location is final. The headersSeen test keeps a later block, such as trailers,
        // from calling onHeaders again.
        bool followed = code >= 300 && code < 400 && locationInBlock;
        // Code 0 is a proxy's answer to CONNECT; 1xx are interim answers.
        if (code < 200 || followed || outcome.headersSeen) return true;
        outcome.headersSeen = true;
        outcome.status = code;
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (handlers->onHeaders && handlers->onHeaders(code, static_cast<std::int64_t>(length)) == HttpStep::Stop) {
            outcome.stoppedByHandler = true;
            return false;
        }
        return true;
    }

    static std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::size_t length = size * count;
        // The line is not null-terminated, hence the view with an explicit length. Each answer
        // opens with a status line, which clears the Location noted for the previous one.
        if (startsWithIgnoringAsciiCase(std::string_view(data, length), "http/")) {
            self->locationInBlock = false;
        } else if (startsWithIgnoringAsciiCase(std::string_view(data, length), "location:")) {
            self->locationInBlock = true;
        } else if ((length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n')) {
            // Returning a count other than `length` makes libcurl abort the transfer;
            // stoppedByHandler lets send() tell this from a real failure.
            if (!self->finishHeaderBlock()) return 0;
        }
        return length;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::size_t length = size * count;
        // If body bytes arrive with no final headers recorded, the block is examined again first,
        // so that onHeaders can still run before onData.
        if (!self->outcome.headersSeen && !self->finishHeaderBlock()) return 0;
        for (std::size_t done = 0; done < length;) {
            // libcurl may deliver more than chunkSize at once: with a chunkSize of 500, 1200 bytes
            // go out as 500, 500 and 200.
            std::size_t piece = std::min(self->chunkSize, length - done);
            if (self->handlers->onData && self->handlers->onData(data + done, piece) == HttpStep::Stop) {
                self->outcome.stoppedByHandler = true;
                return 0;
            }
            done += piece;
        }
        return length;
    }
};

}  // namespace

// libcurl's share object, so requests reuse connections, DNS answers and
// TLS sessions. Its lock callbacks make it safe across threads.
struct HttpClient::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() {
        initialiseCurlOnce();
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // The destructor's body runs before the mutexes are destroyed, which matters because
    // curl_share_cleanup itself calls the lock callbacks.
    ~Shared() { curl_share_cleanup(share); }
    // libcurl holds `this` as the callbacks' user pointer, so the object must stay at one address.
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // The access kind is ignored: readers take the mutex exclusively too.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

HttpClient::HttpClient(Options options) : options_(options), shared_(std::make_shared<Shared>()) {
    // With a chunkSize of zero the loop in onBody would never advance.
    if (options_.chunkSize == 0) options_.chunkSize = 64 * 1024;
}

HttpOutcome HttpClient::send(const HttpRequest& request, const HttpHandlers& handlers) const {
    Transfer transfer;
    transfer.handlers = &handlers;
    transfer.chunkSize = options_.chunkSize;
    transfer.easy = curl_easy_init();
    if (transfer.easy == nullptr) {
        transfer.outcome.transportError = "无法创建网络连接";
        return transfer.outcome;
    }
    CURL* easy = transfer.easy;
    // Must outlive the easy handle's use of it. It starts out empty so that an untouched buffer
    // can be recognised after the transfer.
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    curl_slist* headers = nullptr;
    // libcurl would otherwise add "Accept: */*" and, for larger bodies, "Expect: 100-continue".
    headers = curl_slist_append(headers, "Accept:");
    headers = curl_slist_append(headers, "Expect:");
    // A header name with nothing after the colon removes the header; libcurl would otherwise label
    // even an empty POST as form data.
    headers = curl_slist_append(headers, request.body ? "Content-Type: application/json" : "Content-Type:");

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, options_.httpsRedirectsOnly ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // 1024 is the smallest buffer libcurl accepts; smaller pieces are cut in onBody.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(std::max<std::size_t>(options_.chunkSize, 1024)));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalLimit.count()));
    if (options_.stallLimit.count() > 0) {
        // Gives up when the rate stays below one byte per second for the whole stallLimit; a slow
        // but steady download goes on.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stallLimit.count()));
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    if (request.body) {
        // libcurl does not copy the body, so `request` must stay unchanged until the transfer
        // ends. The explicit size lets it contain zero bytes. Setting POSTFIELDS also selects
        // POST, which is why other methods are named separately.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "POST") {
        // Without these two options a bodiless POST would not be sent as one, since the branch
        // below handles only the remaining methods.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else if (request.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode rc = curl_easy_perform(easy);
    // A last chance to record the headers. The return value can be ignored because no transfer is
    // left to abort.
    if (rc == CURLE_OK && !transfer.outcome.headersSeen) transfer.finishHeaderBlock();
    if (rc != CURLE_OK && !transfer.outcome.stoppedByHandler) {
        // The buffer usually holds more detail than the general text for the code, so it is
        // preferred when filled.
        std::string reason = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
        // "Get", as Go's client names the method in its errors.
        std::string method = request.method.empty() ? std::string() : request.method.substr(0, 1) + asciiLower(request.method.substr(1));
        transfer.outcome.transportError = method + " \"" + request.url + "\": " + reason;
        // The same code also results when the request's own URL has a refused protocol; a Location
        // in the last block shows that a redirect was the cause.
        transfer.outcome.redirectRefused = rc == CURLE_UNSUPPORTED_PROTOCOL && transfer.locationInBlock;
    }
    // Without a final answer, status is the last code received, such as 302 after a refused
    // redirect, or 0 if there was none.
    if (!transfer.outcome.headersSeen) {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        transfer.outcome.status = code;
    }
    // libcurl only borrows the header list, so it is freed after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return transfer.outcome;
}

}  // namespace xh
