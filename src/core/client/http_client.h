#pragma once
// The one way this program speaks HTTP(S), built on libcurl.
//
// Security settings that never change: TLS peer and host verification are
// always on against the operating system's trusted certificates; a proxy is
// used only when the environment names one (libcurl's http_proxy,
// https_proxy, all_proxy and no_proxy); only http and https are spoken, on
// redirects too (https alone when Options::httpsRedirectsOnly asks for it). Connections are shared between requests and threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace xh {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // With a body, "Content-Type: application/json" is sent; without one no
    // Content-Type header at all. The client adds no other header of its own.
    std::optional<std::string> body;
};

// What a handler tells the transfer after seeing a piece of the answer.
enum class HttpStep { Continue, Stop };

struct HttpHandlers {
    // The final answer's status and declared length (-1 when the server gives
    // none), once its headers are complete and before any body bytes.
    std::function<HttpStep(long status, std::int64_t contentLength)> onHeaders;
    // Body bytes as they arrive, in pieces of at most `chunkSize`.
    std::function<HttpStep(const char* data, std::size_t size)> onData;
};

struct HttpOutcome {
    bool headersSeen = false;      // the final answer's headers arrived
    bool stoppedByHandler = false;  // a handler said Stop; not an error
    std::string transportError;    // empty unless the transfer itself failed
    bool redirectRefused = false;  // a redirect named a protocol not allowed
    long status = 0;
    bool failed() const { return !transportError.empty(); }
};

class HttpClient {
public:
    struct Options {
        // Limit for the whole exchange (connecting, redirects, reading the
        // answer); zero means none.
        std::chrono::milliseconds totalLimit{0};
        // Without a total limit, a connection that delivers nothing for this
        // long is given up instead of hanging forever; zero disables it.
        std::chrono::seconds stallLimit{0};
        std::size_t chunkSize = 64 * 1024;
        // Redirects are followed to https addresses only (the update
        // download: whatever a redirect names, it stays encrypted).
        bool httpsRedirectsOnly = false;
    };

    explicit HttpClient(Options options);

    // Runs one exchange, streaming the answer to the handlers. Safe to call
    // from several threads at once.
    HttpOutcome send(const HttpRequest& request, const HttpHandlers& handlers) const;

    const Options& options() const { return options_; }

private:
    struct Shared;
    Options options_;
    std::shared_ptr<Shared> shared_;  // the connection cache, shared by copies
};

}  // namespace xh
