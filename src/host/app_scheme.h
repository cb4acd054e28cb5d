#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace xh::host {

class ResultStore;

// The page lives at app://host/, served from the files compiled into the
// executable; large call results are fetched from app://host/__host/result/<token>.
inline constexpr char kSchemeName[] = "app";
inline constexpr char kSchemeHost[] = "host";
inline constexpr char kResultPathPrefix[] = "/__host/result/";

// Must run before the QApplication exists.
void registerAppScheme();
QUrl pageEntryUrl();
// True when the executable carries the built page.
bool pageResourcesPresent();
// The Content-Type sent for a file of the page, by its extension.
QByteArray contentTypeFor(const QString& path);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AppSchemeHandler(ResultStore& results, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    ResultStore& results_;
};

}  // namespace xh::host
