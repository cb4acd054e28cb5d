#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <functional>

namespace xh {
class App;
}

namespace xh::host {

class HostWindow;
class ResultStore;

// The one object the page sees on the web channel. Bound calls run on a
// background pool and answer through callFinished; window requests run on the
// GUI thread where the channel delivers them.
class HostBridge : public QObject {
    Q_OBJECT
    // Names of the bound operations, known to the page as soon as the channel is up.
    Q_PROPERTY(QStringList operations READ operations CONSTANT)
    // True only when the end-to-end harness started the program (XH_TEST_HOOKS=1 in its
    // environment); the page then offers its read-only test hooks, and never otherwise.
    Q_PROPERTY(bool testHooks READ testHooks CONSTANT)

public:
    // Results whose JSON text is larger than this go through the app scheme:
    // the channel's JSON path is several times slower for big strings.
    static constexpr qsizetype kChannelResultLimit = 64 * 1024;

    HostBridge(App& app, ResultStore& results, HostWindow& window, QObject* parent = nullptr);

    QStringList operations() const { return operations_; }
    bool testHooks() const { return testHooks_; }

    // Runs work on the bridge's pool (start-up uses it too).
    void runInBackground(std::function<void()> work);
    // Waits for running calls at exit; false if some are still running.
    bool waitForBackgroundWork(int msecs);

    // Callable from any thread: delivered to the page on the GUI thread.
    void sendEvent(const QString& name, const QString& payloadJson);
    void sendFileDrop(double x, double y, const QStringList& paths);
    // GUI thread: files and folders the program was asked to open (its start
    // arguments, a later start's). Held until the page listens for them.
    void openPaths(const QStringList& paths);

    // --- called by the page ---
    // argsJson is the JSON array of positional arguments.
    Q_INVOKABLE void call(int callId, const QString& name, const QString& argsJson);
    Q_INVOKABLE void setAlwaysOnTop(bool on);
    Q_INVOKABLE void toggleMaximise();
    Q_INVOKABLE bool isMaximised() const;
    Q_INVOKABLE void minimiseWindow();
    Q_INVOKABLE bool startWindowDrag();
    Q_INVOKABLE bool openExternalUrl(const QString& url);
    Q_INVOKABLE void quitApp();
    // The page listens for pathsOpened now: what waited is sent, later paths go at once.
    Q_INVOKABLE void acceptOpenedPaths();

signals:
    // ok: payload is the result's JSON text, or, when token is not empty, the
    // result waits at the app scheme under that token. Not ok: payload is the
    // error message.
    void callFinished(int callId, bool ok, const QString& payload, const QString& token);
    void backendEvent(const QString& name, const QString& payloadJson);
    void filesDropped(double x, double y, const QStringList& paths);
    void pathsOpened(const QStringList& paths);
    void maximisedChanged(bool maximised);

private:
    App& app_;
    ResultStore& results_;
    HostWindow& window_;
    QStringList operations_;
    bool testHooks_ = false;
    bool pageTakesPaths_ = false;
    QList<QStringList> waitingPaths_;
    QThreadPool pool_;
};

}  // namespace xh::host
