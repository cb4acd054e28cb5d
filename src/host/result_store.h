#pragma once
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <chrono>
#include <optional>

namespace xh::host {

// Large call results waiting for the page to fetch them through the app
// scheme. Each one is handed out once under a random token; results the page
// never claims (a reload mid-call) are dropped after a while so they cannot
// pile up in memory.
class ResultStore {
public:
    using Clock = std::chrono::steady_clock;

    // Parks the bytes and returns the token that fetches them.
    QString put(QByteArray bytes);
    // The bytes under the token, removed from the store; nothing when the
    // token is unknown, already used or expired.
    std::optional<QByteArray> take(const QString& token);

    static constexpr std::chrono::minutes kLifetime{5};

private:
    struct Entry {
        QByteArray bytes;
        Clock::time_point parkedAt;
    };
    void dropExpired(Clock::time_point now);

    QMutex mutex_;
    QHash<QString, Entry> entries_;
};

}  // namespace xh::host
