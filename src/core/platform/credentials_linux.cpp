// Secrets in the freedesktop secret service (GNOME Keyring, KWallet's
// service) through libsecret, as items of our own schema in the default
// collection, found by two attributes: service and account.
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/credentials.h"

namespace xh::platform {
namespace {

const char kUnreachable[] = "无法访问系统的密码存储";
// Long enough for the user to type the keyring's password when the service
// asks to unlock it; a service that does not answer at all ends here.
constexpr std::chrono::seconds kAnswerLimit{60};

const SecretSchema* credentialSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "cn.xiuhe.InvoicePrinter.Password";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// GLib finds the session bus by DBUS_SESSION_BUS_ADDRESS or the user bus
// socket in XDG_RUNTIME_DIR; failing both it would try to launch a bus of its
// own (dbus-launch), which on a machine without a desktop session can start
// stray daemons or wait. No session bus means no secret service.
bool sessionBusNamed() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat info {};
    std::string socket = std::string(runtime) + "/bus";
    return stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Cancels the call in progress when the service has not answered in time.
class AnswerDeadline {
public:
    AnswerDeadline() : cancellable_(g_cancellable_new()), watcher_([this] { watch(); }) {}
    ~AnswerDeadline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        wake_.notify_one();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    AnswerDeadline(const AnswerDeadline&) = delete;
    AnswerDeadline& operator=(const AnswerDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!wake_.wait_for(lock, kAnswerLimit, [this] { return finished_; })) g_cancellable_cancel(cancellable_);
    }

    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread watcher_;
};

Error storeError(GError* error, const AnswerDeadline& deadline, const char* action) {
    std::string reason;
    if (deadline.expired()) {
        reason = "密码服务在 " + std::to_string(kAnswerLimit.count()) + " 秒内没有回应";
    } else if (error == nullptr) {
        reason = "密钥环没有解锁";
    } else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        reason = "密钥环没有解锁";
    } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
        reason = "连接不上桌面的密码服务（Secret Service）";
    } else {
        reason = "密码服务报告了错误";
    }
    // GLib's own words help whoever reads the log; they never hold the secret.
    log::error(std::string("secret service: ") + action + " failed: " + (error ? error->message : "no answer"));
    if (error != nullptr) g_error_free(error);
    return wrapError(kUnreachable, reason);
}

Status checkReachable() {
    if (sessionBusNamed()) return Status::success();
    return wrapError(kUnreachable, "这个会话没有 D-Bus 会话总线，找不到桌面的密码服务");
}

}  // namespace

Status storeSecret(const std::string& service, const std::string& account, const std::string& secret) {
    if (Status key = checkSecretKey(service, account); !key) return key;
    if (Status value = checkSecretValue(secret); !value) return value;
    if (Status reachable = checkReachable(); !reachable) return reachable;
    const std::string label = service + " " + account;
    AnswerDeadline deadline;
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(credentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 secret.c_str(), deadline.cancellable(), &error, "service",
                                                 service.c_str(), "account", account.c_str(), nullptr);
    if (!stored) return storeError(error, deadline, "store");
    return Status::success();
}

Result<std::optional<std::string>> loadSecret(const std::string& service, const std::string& account) {
    if (Status key = checkSecretKey(service, account); !key) return Error{key.error()};
    if (Status reachable = checkReachable(); !reachable) return Error{reachable.error()};
    AnswerDeadline deadline;
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(credentialSchema(), deadline.cancellable(), &error, "service",
                                               service.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr || deadline.expired()) {
        if (found != nullptr) secret_password_free(found);
        return storeError(error, deadline, "lookup");
    }
    if (found == nullptr) return std::optional<std::string>{};
    std::optional<std::string> secret{std::string(found)};
    secret_password_free(found);  // wipes libsecret's copy
    return secret;
}

Status deleteSecret(const std::string& service, const std::string& account) {
    if (Status key = checkSecretKey(service, account); !key) return key;
    if (Status reachable = checkReachable(); !reachable) return reachable;
    AnswerDeadline deadline;
    GError* error = nullptr;
    // False without an error means nothing was stored: already gone.
    secret_password_clear_sync(credentialSchema(), deadline.cancellable(), &error, "service", service.c_str(),
                               "account", account.c_str(), nullptr);
    if (error != nullptr || deadline.expired()) return storeError(error, deadline, "clear");
    return Status::success();
}

}  // namespace xh::platform
