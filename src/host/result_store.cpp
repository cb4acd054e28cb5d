/*
 * Keeps texts in a hash under random tokens until they are taken or expire. There is no timer: put
 * and take each sweep out old entries first, under the mutex that guards the hash.
 */
#include "result_store.h"

#include <QMutexLocker>
#include <array>
#include <cstdint>

#include "platform/platform.h"

namespace xh::host {
namespace {

QString randomToken() {
    std::array<std::uint8_t, 16> raw{};
    // 16 random bytes become a token of 32 hex digits.
    platform::secureRandom(raw.data(), raw.size());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw.data()), raw.size()).toHex());
}

}  // namespace

QString ResultStore::put(std::string text) {
    const auto now = Clock::now();
    QString token = randomToken();
    QMutexLocker lock(&mutex_);
    dropExpired(now);
    entries_.insert(token, Entry{std::move(text), now});
    return token;
}

std::optional<std::string> ResultStore::take(const QString& token) {
    QMutexLocker lock(&mutex_);
    dropExpired(Clock::now());
    auto it = entries_.find(token);
    if (it == entries_.end()) return std::nullopt;
    std::string text = std::move(it->text);
    // Erased under the same lock as the lookup, so two callers with one token cannot both get the
    // text.
    entries_.erase(it);
    return text;
}

void ResultStore::dropExpired(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now - it->parkedAt > kLifetime) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace xh::host
