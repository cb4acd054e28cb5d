#include "app_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "result_store.h"

namespace xh::host {
namespace {

constexpr char kResourceRoot[] = ":/page";

// Serves a parked result or a cached file without copying it into a
// QByteArray first; a cached file's bytes are shared with the cache, so a
// clear meanwhile does not cut the answer short.
class StringDevice : public QIODevice {
public:
    StringDevice(std::shared_ptr<const std::string> text, QObject* parent)
        : QIODevice(parent), text_(std::move(text)) {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return qint64(text_->size()); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 available = qint64(text_->size()) - pos();
        const qint64 count = std::min(maxSize, available);
        if (count <= 0) return available == 0 ? -1 : 0;
        std::memcpy(data, text_->data() + pos(), std::size_t(count));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::shared_ptr<const std::string> text_;
};

void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& contentType, QByteArray body) {
    // The job owns the buffer, so it lives exactly as long as the engine reads it.
    auto* buffer = new QBuffer(job);
    buffer->setData(std::move(body));
    buffer->open(QIODevice::ReadOnly);
    job->reply(contentType, buffer);
}

}  // namespace

void registerAppScheme() {
    QWebEngineUrlScheme scheme(kSchemeName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure: the page needs a secure context; CORS lets its modules, workers
    // and XMLHttpRequest reach the same scheme. No local access: it would
    // override the view's settings and let the page read file:// addresses.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl pageEntryUrl() { return QUrl(QStringLiteral("%1://%2/index.html").arg(kSchemeName, kSchemeHost)); }

bool pageResourcesPresent() { return QFile::exists(QStringLiteral("%1/index.html").arg(kResourceRoot)); }

QByteArray contentTypeFor(const QString& path) {
    static const QHash<QString, QByteArray> types = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"wasm", "application/wasm"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"pfb", "application/x-font-type1"},
        {"bcmap", "application/octet-stream"},
        {"icc", "application/vnd.iccprofile"},
    };
    const qsizetype dot = path.lastIndexOf('.');
    const qsizetype slash = path.lastIndexOf('/');
    if (dot < 0 || dot < slash) return "application/octet-stream";
    return types.value(path.mid(dot + 1).toLower(), "application/octet-stream");
}

AppSchemeHandler::AppSchemeHandler(ResultStore& results, FileLookup files, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), results_(results), files_(std::move(files)) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET" || url.host() != QLatin1String(kSchemeHost)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString path = url.path();

    if (path.startsWith(QLatin1String(kResultPathPrefix))) {
        auto text = results_.take(path.mid(qsizetype(sizeof kResultPathPrefix) - 1));
        if (!text) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The job owns the device, so it lives exactly as long as the engine reads it.
        job->reply("application/json", new StringDevice(std::make_shared<const std::string>(std::move(*text)), job));
        return;
    }

    if (path.startsWith(QLatin1String(kFilePathPrefix))) {
        const std::string id = path.mid(qsizetype(sizeof kFilePathPrefix) - 1).toStdString();
        auto cached = id.empty() || !files_ ? std::nullopt : files_(id);
        if (!cached || !cached->data) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // Plain bytes whatever the file is: the page reads them and never
        // has them shown by the engine as a document.
        job->reply("application/octet-stream", new StringDevice(cached->data, job));
        return;
    }

    // Only plain relative names inside the page's folder; the resource tree
    // has nothing else, but a ".." must not even be looked up.
    QString relative = path == QLatin1String("/") ? QStringLiteral("index.html") : path.mid(1);
    if (relative.isEmpty() || relative.split('/').contains(QStringLiteral(".."))) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QFile file(QStringLiteral("%1/%2").arg(kResourceRoot, relative));
    if (!file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    replyWith(job, contentTypeFor(relative), file.readAll());
}

}  // namespace xh::host
