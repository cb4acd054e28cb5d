#include "app/app.h"

#include "app/bindings/bindings.h"
#include "base/log.h"
#include "app/version.h"
#include "client/api_client.h"
#include "history/print_ledger.h"
#include "isolation/worker_pool.h"
#include "platform/platform.h"
#include "update/backup.h"

namespace xh {

App::App(std::shared_ptr<FileCache> files) : files_(std::move(files)), archiveScratch_(platform::tempDir()) {
    registerAllOperations(operations_);
}

void App::startup(std::shared_ptr<HostContext> ctx) {
    {
        std::lock_guard lock(startupMutex_);
        ctx_ = std::move(ctx);
    }
    HttpClient::Options http;
    http.totalLimit = kServiceTimeLimit;
    setApiClient(std::make_shared<APIClient>(builtInClientConfig(currentAppVersion()), HttpClient(http)));
    cleanupUpdateBackup(platform::executablePath());
}

void App::shutdown() {
    archiveScratch_.removeAll();
    log::info("应用退出");
}

OperationResult App::call(const std::string& name, const Json& args) { return operations_.call(*this, name, args); }

std::shared_ptr<HostContext> App::ctx() const {
    std::lock_guard lock(startupMutex_);
    return ctx_;
}

std::shared_ptr<APIClient> App::apiClient() const {
    std::lock_guard lock(startupMutex_);
    return apiClient_;
}

void App::setContextForTesting(std::shared_ptr<HostContext> ctx) {
    std::lock_guard lock(startupMutex_);
    ctx_ = std::move(ctx);
}

void App::setApiClient(std::shared_ptr<APIClient> client) {
    std::lock_guard lock(startupMutex_);
    apiClient_ = std::move(client);
}

DirEnvironment App::dirEnvironment() const {
    std::lock_guard lock(startupMutex_);
    if (dirEnvironment_) return *dirEnvironment_;
    return {platform::userConfigDir(), platform::homeDir(), platform::workingDir()};
}

std::string App::configDir() const { return xh::configDir(dirEnvironment()); }

std::string App::downloadDir() const { return xh::downloadDir(dirEnvironment()); }

void App::setDirEnvironmentForTesting(DirEnvironment env) {
    std::lock_guard lock(startupMutex_);
    dirEnvironment_ = std::move(env);
}

std::shared_ptr<WorkerPool> App::workers() {
    std::lock_guard lock(workersMutex_);
    if (!workers_) workers_ = std::make_shared<WorkerPool>(WorkerCommand::thisExecutable());
    return workers_;
}

OfdRenderer App::ofdRenderer() {
    return [workers = workers()](const std::string& path) -> Result<RenderedOfd> {
        auto rendered = workers->renderOfd(path);
        if (!rendered) return Error{rendered.error()};
        return RenderedOfd{std::move(rendered->pdf), std::move(rendered->meta)};
    };
}

void App::setWorkers(std::shared_ptr<WorkerPool> workers) {
    std::lock_guard lock(workersMutex_);
    workers_ = std::move(workers);
}

Result<std::shared_ptr<PrintLedger>> App::printLedger() {
    std::lock_guard lock(ledgerMutex_);
    if (ledger_) return ledger_;
    std::string path = fromPath(toPath(configDir()) / kPrintLedgerFileName);
    auto opened = PrintLedger::open(path, ledgerStamp(platform::localTime(std::time(nullptr))));
    if (!opened) {
        log::error(opened.error());
        return Error{opened.error()};
    }
    ledger_ = std::move(*opened);
    if (!ledger_->movedAside().empty()) {
        std::string kept = fromPath(toPath(ledger_->movedAside()).filename());
        ledgerNotice_ = "打印记录文件已损坏，已另存为 " + kept + "，并重新开始记录";
        log::error(ledgerNotice_ + ": " + ledger_->movedAside());
    }
    return ledger_;
}

std::string App::takeLedgerNotice() {
    std::lock_guard lock(ledgerMutex_);
    return std::exchange(ledgerNotice_, std::string());
}

void registerAppOperations(OperationTable& table) {
    table.add("GetAppVersion", [](App&, const Json&) { return OperationResult::success(currentAppVersion()); });
}

}  // namespace xh
