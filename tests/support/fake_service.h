#pragma once
// A stand-in for the vendor service: a plain HTTP/1.1 server on 127.0.0.1,
// on a port of its own, run by a thread of the test process. It records every
// request and answers each one as the test's handler says.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace xh::test {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
};

struct FakeResponse {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Without a Content-Length the body ends when the connection closes.
    bool contentLength = true;
    // Declared length when it should differ from the body (a cut-off transfer).
    long long declaredLength = -1;
    // Waited before anything is sent; cut short when the service stops.
    std::chrono::milliseconds delay{0};
};

class FakeService {
public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;

    explicit FakeService(Handler handler);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;
    std::vector<RecordedRequest> requests() const;

private:
    void acceptLoop();
    void serve(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopSignal_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// The SHA-256 of some bytes as lowercase hex, for packages served in tests.
std::string sha256Hex(const std::string& bytes);

}  // namespace xh::test
