/*
 * Passes start arguments from a later start to the running program over a local socket. The sender
 * turns arguments into absolute paths, encodes them as one line and waits for a short answer. The
 * listener collects bytes per connection until the newline, checks the line, answers, and only
 * then emits the paths. Each socket carries its partial line and a done mark as properties, and a
 * shared stop flag makes the listener close connections unanswered.
 */
#include "single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <memory>

namespace xh::host {
namespace {

const QByteArray kAccepted = "ok\n";
// A later start waits this long for each step; the running program answers
// from its event loop at once unless it hangs.
constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 5000;
// A connection that has not sent a whole request by then is dropped.
constexpr int kRequestMs = 5000;

// Absolute as the file system sees it. Qt also calls ":name" absolute (its
// resources), which the loader would take relative to the working folder.
bool isAbsolutePath(const QString& path) { return std::filesystem::path(path.toStdU16String()).is_absolute(); }

}  // namespace

QByteArray encodeOpenRequest(const QStringList& paths) {
    // JSON escapes a newline inside a path, so the one added here is the only raw newline and
    // marks the end.
    return QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QStringList> decodeOpenRequest(const QByteArray& line) {
    QByteArray text = line;
    if (text.endsWith('\n')) text.chop(1);
    // The limit counts the newline even when the line came without it: 1048575 bytes of text pass,
    // 1048576 do not.
    if (text.size() + 1 > kMaxOpenRequestBytes || text.contains('\n')) return std::nullopt;
    // Qt's JSON reader would turn broken UTF-8 into replacement characters,
    // which name some other file; such a request is refused whole.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8(text));
    if (utf8.hasError()) return std::nullopt;

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // An empty array is valid and gives an empty list, which is how a start without files reaches
    // the window.
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QStringList paths;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString()) return std::nullopt;
        const QString path = value.toString();
        // One bad path refuses the whole request, so no part of it is loaded.
        if (path.isEmpty() || path.contains(QChar(u'\0')) || !isAbsolutePath(path)) return std::nullopt;
        paths.push_back(path);
    }
    return paths;
}

QStringList absolutePathsOf(const QStringList& arguments) {
    QStringList paths;
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) continue;
        QString local = argument;
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument);
            if (url.isLocalFile()) local = url.toLocalFile();
        }
        if (local.isEmpty()) continue;
        QString absolute = QFileInfo(local).absoluteFilePath();
        // For ":name" Qt returns the text unchanged as absolute; joining it to the working folder
        // gives "/work/:name" when that folder is /work.
        if (!isAbsolutePath(absolute)) absolute = QDir::currentPath() + QLatin1Char('/') + local;
        paths.push_back(QDir::toNativeSeparators(absolute));
    }
    return paths;
}

HandOff handOffToRunningInstance(const QString& name, const QStringList& paths) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kConnectMs)) return HandOff::NoneRunning;

    socket.write(encodeOpenRequest(paths));
    socket.waitForBytesWritten(kAnswerMs);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (answer.size() < kAccepted.size()) {
        // Buffered bytes are read before the state is looked at, so an answer followed at once by
        // a close still counts. The wait is cut into 100 ms steps so that the total time is
        // checked between them.
        if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(100)) {
            answer += socket.read(kAccepted.size() - answer.size());
        } else if (socket.state() != QLocalSocket::ConnectedState) {
            return HandOff::Refused;
        } else if (clock.elapsed() > kAnswerMs) {
            return HandOff::NoAnswer;
        }
    }
    socket.disconnectFromServer();
    return answer == kAccepted ? HandOff::Delivered : HandOff::Refused;
}

InstanceChannel::InstanceChannel(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)), server_(new QLocalServer(this)) {
    // Access options take effect when listening begins, so they are set before listen.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::accept);
}

InstanceChannel::~InstanceChannel() { server_->close(); }

bool InstanceChannel::listen(QString* error) {
    QLocalServer::removeServer(name_);
    if (server_->listen(name_)) return true;
    if (error != nullptr) *error = server_->errorString();
    return false;
}

void InstanceChannel::accept() {
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (*stopped_) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(kMaxOpenRequestBytes);
        // With the socket as context, the timer is dropped if the socket is deleted first.
        QTimer::singleShot(kRequestMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Bytes that came before the connect above raise no new signal, so they are read here.
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

void InstanceChannel::readFrom(QLocalSocket* socket) {
    // Anything sent after the first line is thrown away; a connection carries one request.
    if (socket->property("xhDone").toBool()) {
        socket->readAll();
        return;
    }
    // Never read more than a request may hold: a peer that streams without
    // a newline is cut off at the limit.
    QByteArray buffer = socket->property("xhBuffer").toByteArray();
    // The buffer kept between calls is always below the limit, so the count is at least 1.
    buffer += socket->read(kMaxOpenRequestBytes - buffer.size());
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) {
        if (buffer.size() >= kMaxOpenRequestBytes) {
            socket->abort();
            socket->deleteLater();
        } else {
            socket->setProperty("xhBuffer", buffer);
        }
        return;
    }
    socket->setProperty("xhDone", true);
    socket->setProperty("xhBuffer", QByteArray());
    // The flag is tested again because it may have been set after this connection was accepted.
    const auto paths = *stopped_ ? std::nullopt : decodeOpenRequest(buffer.left(end + 1));
    if (!paths) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->write(kAccepted);
    // The answer goes out before the signal, so the later start need not wait while the receivers
    // load the paths.
    socket->flush();
    socket->disconnectFromServer();
    emit pathsArrived(*paths);
}

}  // namespace xh::host
