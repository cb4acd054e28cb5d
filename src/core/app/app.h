#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "app/host_context.h"
#include "base/json.h"
#include "app/operations.h"
#include "base/paths.h"
#include "base/result.h"
#include "intake/archive_scratch.h"
#include "intake/file_cache.h"
#include "intake/invoice_files.h"

namespace xh {

class APIClient;
class PrintLedger;
class WorkerPool;

// The backend object whose operations the page calls.
class App {
public:
    explicit App(std::shared_ptr<FileCache> files);

    // Called once by the host, on a background task, after the window exists.
    void startup(std::shared_ptr<HostContext> ctx);
    void shutdown();

    // Runs a bound operation by name (what the host's bridge calls).
    OperationResult call(const std::string& name, const Json& args);
    // The names call() knows, sorted.
    std::vector<std::string> operationNames() const { return operations_.names(); }

    // Absent until startup has run; set once, then read from any thread.
    std::shared_ptr<HostContext> ctx() const;
    std::shared_ptr<APIClient> apiClient() const;

    FileCache& files() { return *files_; }
    PathMap& filePathCache() { return filePathCache_; }
    // The invoices read with their files at load (OFDs), by file id.
    RecordCache& readRecords() { return readRecords_; }
    // Where the entries of dropped ZIP archives are unpacked; emptied with the
    // items they belong to and removed at shutdown.
    ArchiveScratch& archiveScratch() { return archiveScratch_; }

    // The worker processes that parse invoice files and compose PDFs,
    // this executable started in worker mode, on first use.
    std::shared_ptr<WorkerPool> workers();
    // A pool of other limits or another worker in place of the default one,
    // set before the first call that uses it (the command-line tool's
    // --jobs, the tests' misbehaving worker).
    void setWorkers(std::shared_ptr<WorkerPool> workers);
    // The loader's OFD renderer: each OFD rendered by these workers.
    OfdRenderer ofdRenderer();

    // The print ledger in the configuration folder, opened on first use (and
    // tried again on the next use after a failure). A damaged file is moved
    // aside on the way; takeLedgerNotice() then gives the user's notice once.
    Result<std::shared_ptr<PrintLedger>> printLedger();
    std::string takeLedgerNotice();

    // Per-user directories, computed on each use from the environment.
    std::string configDir() const;
    std::string downloadDir() const;

    // Test seams: install a context or client without a full start-up.
    void setContextForTesting(std::shared_ptr<HostContext> ctx);
    void setApiClient(std::shared_ptr<APIClient> client);
    void setDirEnvironmentForTesting(DirEnvironment env);

private:
    mutable std::mutex startupMutex_;  // publishes ctx_ and apiClient_ to later calls
    std::shared_ptr<APIClient> apiClient_;
    std::shared_ptr<HostContext> ctx_;
    std::shared_ptr<FileCache> files_;
    PathMap filePathCache_;
    RecordCache readRecords_;
    ArchiveScratch archiveScratch_;
    OperationTable operations_;
    DirEnvironment dirEnvironment() const;
    std::optional<DirEnvironment> dirEnvironment_;  // set only by tests
    std::mutex workersMutex_;
    std::shared_ptr<WorkerPool> workers_;
    std::mutex ledgerMutex_;
    std::shared_ptr<PrintLedger> ledger_;
    std::string ledgerNotice_;
};

}  // namespace xh
