#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include "base/cached_file.h"

namespace xh::host {

class ResultStore;

// The page lives at app://host/, served from the files compiled into the
// executable; large call results are fetched from app://host/__host/result/<token>,
// and the bytes of a loaded invoice file from app://host/__host/file/<file id>.
inline constexpr char kSchemeName[] = "app";
inline constexpr char kSchemeHost[] = "host";
inline constexpr char kResultPathPrefix[] = "/__host/result/";
inline constexpr char kFilePathPrefix[] = "/__host/file/";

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
    // `files` finds a loaded file by its id (the file cache): only files the
    // cache holds are served, never anything named by a path.
    AppSchemeHandler(ResultStore& results, FileLookup files, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    ResultStore& results_;
    FileLookup files_;
};

}  // namespace xh::host
