#pragma once
#include <QHash>
#include <QMutex>
#include <QString>
#include <chrono>
#include <optional>
#include <string>

namespace xh::host {

// Large call results waiting for the page to fetch them through the app
// scheme. Each one is handed out once under a random token; results the page
// never claims (a reload mid-call) are dropped after a while so they cannot
// pile up in memory.
class ResultStore {
public:
    using Clock = std::chrono::steady_clock;

    // Parks the result's JSON text and returns the token that fetches it.
    QString put(std::string text);
    // The text under the token, removed from the store; nothing when the
    // token is unknown, already used or expired.
    std::optional<std::string> take(const QString& token);

    static constexpr std::chrono::minutes kLifetime{5};

private:
    struct Entry {
        std::string text;
        Clock::time_point parkedAt;
    };
    void dropExpired(Clock::time_point now);

    QMutex mutex_;
    QHash<QString, Entry> entries_;
};

}  // namespace xh::host
