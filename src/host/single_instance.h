#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace xh::host {

// One window per user. The first start listens on a local socket (a named
// pipe on Windows) that only the user can reach; a later start sends the
// paths it was given over it and ends, and the running window loads them as
// if they had been dropped on it.
//
// A request is one line: a compact JSON array of absolute paths, UTF-8, at
// most kMaxOpenRequestBytes with its newline. The running program answers a
// request it accepts with "ok\n" and closes every other connection without
// an answer. The peer is the same user, but the line is still checked
// before anything of it is used, and the paths only ever reach the same
// load a drop goes through.
inline constexpr qsizetype kMaxOpenRequestBytes = 1024 * 1024;

// The request line for these paths (already absolute), newline included.
QByteArray encodeOpenRequest(const QStringList& paths);
// The paths of one request line (with or without its newline); nothing when
// the line is not valid UTF-8, not a JSON array of strings, too long, or
// holds a path that is empty, relative or carries a NUL character.
std::optional<QStringList> decodeOpenRequest(const QByteArray& line);

// Start arguments as absolute paths: relative ones are taken against this
// process's working directory, file: URLs become their local paths, empty
// arguments are dropped.
QStringList absolutePathsOf(const QStringList& arguments);

enum class HandOff {
    Delivered,    // the running program took the paths
    NoneRunning,  // nobody listens (no socket, or one left behind by a crash)
    Refused,      // a program answered the connection but closed it: it is ending
    NoAnswer,     // connected, but no answer in time
};

// Offers the paths to a program already listening under `name`. Blocks for
// a few seconds at most; needs no event loop.
HandOff handOffToRunningInstance(const QString& name, const QStringList& paths);

// The listening side, living on the GUI thread.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannel(QString name, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Listens under the name, user-only. A socket file left by a program
    // that crashed is removed first: the caller has found that nobody
    // answers there. False (with Qt's reason in `error`) when it cannot.
    bool listen(QString* error = nullptr);

    // A function that, called from any thread and even after the channel is
    // gone, makes it answer no later start, so that those retry until this
    // program has ended (an update starts the new version while this one
    // still runs).
    std::function<void()> stopAnswering() const {
        return [stopped = stopped_] { *stopped = true; };
    }

signals:
    // A valid request arrived; the paths are absolute.
    void pathsArrived(const QStringList& paths);

private:
    void accept();
    void readFrom(QLocalSocket* socket);

    QString name_;
    QLocalServer* server_ = nullptr;
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace xh::host
