#include "cli/commands.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/app.h"
#include "base/fileio.h"
#include "base/invoice_types.h"
#include "base/json_text.h"
#include "base/paths.h"
#include "base/signature_report.h"
#include "base/side_by_side.h"
#include "compose/export_files.h"
#include "compose/export_names.h"
#include "compose/summary_sheet.h"
#include "history/print_ledger.h"
#include "history/team_ledger.h"
#include "intake/invoice_files.h"
#include "isolation/worker_pool.h"
#include "platform/platform.h"

namespace xh::cli {
namespace {

namespace fs = std::filesystem;

// The kind a recognition record names ("invoiceKind"); Other when it names none.
InvoiceKind recordKind(const Json& meta) {
    const Json kind = meta.value("invoiceKind", Json());
    if (!kind.is_string()) return InvoiceKind::Other;
    for (int k = 0; k <= static_cast<int>(InvoiceKind::Other); ++k) {
        if (invoiceKindWireName(static_cast<InvoiceKind>(k)) == kind.get<std::string>()) return static_cast<InvoiceKind>(k);
    }
    return InvoiceKind::Other;
}

void printError(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

// An App of our own, never started: a file cache and a path map, the bound
// operations, and a worker pool of `workers` processes. No host context, no
// service client, nothing read from or written to the configuration folder.
std::unique_ptr<App> makeApp(std::size_t workers) {
    auto app = std::make_unique<App>(std::make_shared<FileCache>());
    WorkerLimits limits;
    limits.maxWorkers = workers;
    app->setWorkers(std::make_shared<WorkerPool>(WorkerCommand::thisExecutable(), limits));
    return app;
}

// Loads as LoadInvoiceFiles does: the records keep their ids and names, the
// bytes are in the cache.
Result<std::vector<InvoiceFileData>> load(App& app, const std::vector<std::string>& paths) {
    return loadAndCacheInvoiceFiles(app.files(), app.filePathCache(), app.readRecords(), paths, app.ofdRenderer(),
                                    &app.archiveScratch());
}

// Loads as the program does, but each file that cannot be loaded is listed
// with its reason instead of failing the whole run.
LoadReport loadReportingEach(App& app, const std::vector<std::string>& paths) {
    return loadAndCacheReportingEach(app.files(), app.filePathCache(), app.readRecords(), paths, app.ofdRenderer(),
                                     &app.archiveScratch());
}

std::string failureLine(const LoadFailure& failure) {
    Json line = Json::object();
    line["name"] = failure.name;
    line["error"] = failure.error;
    return jsonText(line) + "\n";
}

std::string ledgerPath(App& app) { return fromPath(toPath(app.configDir()) / kPrintLedgerFileName); }

// The program's print ledger, read-only, when there is one. One that cannot
// be read is reported and left alone; recognition goes on without it.
std::unique_ptr<PrintLedger> existingLedger(App& app) {
    std::string path = ledgerPath(app);
    std::error_code ec;
    if (!fs::exists(toPath(path), ec)) return nullptr;
    auto opened = PrintLedger::openReadOnly(path);
    if (!opened) {
        printError(opened.error());
        return nullptr;
    }
    return std::move(*opened);
}

// The day the ledger last saw the recognised invoice of a line, if ever.
std::optional<std::string> printedBefore(PrintLedger& ledger, const Json& line) {
    auto text = [&](const char* key) {
        auto it = line.find(key);
        return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string key = ledgerKey(text("invoiceCode"), text("invoiceNumber"));
    if (key.empty()) return std::nullopt;
    auto found = ledger.lookup({key});
    if (!found) {
        printError(found.error());
        return std::nullopt;
    }
    auto it = found->find(key);
    if (it == found->end()) return std::nullopt;
    return it->second.front().recordedAt.substr(0, 10);
}

// The shared team ledger when XH_TEAM_LEDGER names one; one that cannot be
// reached is reported (never with its password) and recognition goes on.
std::unique_ptr<TeamLedger> teamLedgerFromEnvironment() {
    auto settings = teamLedgerSettingsFromEnvironment();
    if (!settings) return nullptr;
    auto connected = TeamLedger::connect(*settings);
    if (!connected) {
        printError("共享记录不可用: " + connected.error());
        return nullptr;
    }
    return std::move(*connected);
}

// The entries of a line's invoice at other desks, as [{"desk","user","time"}].
std::optional<Json> printedElsewhere(TeamLedger& team, const Json& line) {
    auto text = [&](const char* key) {
        auto it = line.find(key);
        return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string key = ledgerKey(text("invoiceCode"), text("invoiceNumber"));
    if (key.empty()) return std::nullopt;
    auto found = team.lookup({key});
    if (!found) {
        printError(found.error());
        return std::nullopt;
    }
    auto it = found->find(key);
    if (it == found->end()) return std::nullopt;
    Json seen = Json::array();
    for (const auto& sighting : it->second) seen.push_back(toJson(sighting));
    return seen;
}

// {"name": ..., then ParseInvoiceMeta's record, key for key, without the
// page information the program's queue lays its preview out with, then
// "printedBefore" where the ledger has the invoice, "printedElsewhere" where
// another desk of the team ledger has it, "otherFormats" where its archive
// holds it in other formats too}.
std::string recognitionLine(App& app, const InvoiceFileData& record, PrintLedger* ledger, TeamLedger* team) {
    OperationResult result = app.call("ParseInvoiceMeta", Json::array({record.id}));
    Json line = Json::object();
    line["name"] = record.name;
    if (result.ok && result.value.is_object()) {
        for (auto& [key, value] : result.value.items()) {
            if (key != "pageInfo") line[key] = value;
        }
    } else {
        line["error"] = result.ok ? std::string("识别结果无效") : result.error;
    }
    if (ledger && !line.contains("error")) {
        if (auto day = printedBefore(*ledger, line)) line["printedBefore"] = *day;
    }
    if (!record.otherFormats.empty()) line["otherFormats"] = record.otherFormats;
    if (team && !line.contains("error")) {
        if (auto seen = printedElsewhere(*team, line)) line["printedElsewhere"] = std::move(*seen);
    }
    std::string text = jsonText(line);
    text += '\n';
    return text;
}

// The folder the output file goes into must exist, and the output must not
// be a folder itself: checked before the composition, which may take long.
Status checkOutputPlace(const fs::path& target) {
    std::error_code ec;
    if (!target.has_filename() || fs::is_directory(target, ec)) {
        return wrapError("保存PDF失败", "输出路径是文件夹: " + fromPath(target));
    }
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (!fs::is_directory(folder, ec)) return wrapError("保存PDF失败", "文件夹不存在: " + fromPath(folder));
    return {};
}

// Has the PDF written into a temporary file beside the target, then renames
// it over the target, so the target is either the complete new PDF or
// exactly what it was. An existing target keeps its permission bits.
Status composeInto(const fs::path& target, const std::function<Status(const std::string& path)>& compose) {
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    PartFile part(fromPath(folder), fromPath(target.filename()));
    if (auto composed = compose(part.path()); !composed) return composed;
    if (auto renamed = part.renameTo(fromPath(target)); !renamed) return wrapError("保存PDF失败", renamed.error());
    return {};
}

// Names the file that made a composition fail: the only one, or else the
// first that fails when composed alone (a worker that crashed says nothing
// of which file it was on). "<name>: <message>"; the message alone when every
// file composes by itself, as when only their layout together fails.
std::string culpritOf(const std::vector<InvoiceFileData>& records, const std::string& message,
                      const std::function<Status(const InvoiceFileData&, const std::string& path)>& composeAlone,
                      const fs::path& target) {
    if (records.size() == 1) return records.front().name + ": " + message;
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    for (const auto& record : records) {
        PartFile scratch(fromPath(folder), fromPath(target.filename()));
        if (auto alone = composeAlone(record, scratch.path()); !alone) return record.name + ": " + alone.error();
    }
    return message;
}

}  // namespace

namespace {

// One line per loaded record, made by `lineOf` up to `jobs` at once and each
// printed as soon as it and all before it are done, so a long folder streams
// in load order; a file that could not be loaded is a line of its own, in its
// place. One record that cannot be read is its own error line; the others
// still print.
void printInLoadOrder(const LoadReport& report, int jobs, const std::function<std::string(std::size_t)>& lineOf) {
    std::size_t failuresShown = 0;
    auto showFailuresBefore = [&](std::size_t position) {
        for (; failuresShown < report.failures.size() && report.failures[failuresShown].position <= position;
             ++failuresShown) {
            std::string line = failureLine(report.failures[failuresShown]);
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        std::fflush(stdout);
    };
    sideBySideStreaming(
        report.records.size(), static_cast<std::size_t>(jobs),
        [&](std::size_t i) {
            try {
                return lineOf(i);
            } catch (const std::exception& error) {
                return failureLine({i, report.records[i].name, std::string("识别失败: ") + error.what()});
            }
        },
        [&](std::size_t i, std::string line) {
            showFailuresBefore(i);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        });
    showFailuresBefore(SIZE_MAX);
}

// {"path", "signature", "signatures" (more than one)} of a loaded file, from
// the record the worker read; an image, which cannot carry a signature, is
// unsigned; a file whose check did not run is {"path", "error"}.
Json verifyLine(App& app, const InvoiceFileData& record) {
    Json line = Json::object();
    line["path"] = record.filePath;
    if (record.mimeType.rfind("image/", 0) == 0) {
        line["signature"] = toJson(SignatureCheck{});
        return line;
    }
    OperationResult result = app.call("ParseInvoiceMeta", Json::array({record.id}));
    const Json& meta = result.value;
    if (result.ok && meta.is_object() && meta.contains("signature")) {
        line["signature"] = meta["signature"];
        if (meta.contains("signatures")) line["signatures"] = meta["signatures"];
    } else {
        line["error"] = !result.ok                                  ? Json(result.error)
                        : meta.is_object() && meta.contains("error") ? meta["error"]
                                                                     : Json("未能校验签名");
    }
    return line;
}

}  // namespace

int runRecognize(const RecognizeCommand& command) {
    auto app = makeApp(static_cast<std::size_t>(command.jobs));
    LoadReport report = loadReportingEach(*app, command.paths);
    auto ledger = existingLedger(*app);
    auto team = teamLedgerFromEnvironment();
    printInLoadOrder(report, command.jobs, [&](std::size_t i) {
        return recognitionLine(*app, report.records[i], ledger.get(), team.get());
    });
    // Only a run that loaded nothing at all has failed as a whole.
    return report.records.empty() && !report.failures.empty() ? kExitFailure : kExitSuccess;
}

int runVerify(const VerifyCommand& command) {
    auto app = makeApp(static_cast<std::size_t>(command.jobs));
    LoadReport report = loadReportingEach(*app, command.paths);
    std::atomic<bool> anyFailed = false;
    printInLoadOrder(report, command.jobs, [&](std::size_t i) {
        Json line = verifyLine(*app, report.records[i]);
        SignatureStatus status = SignatureStatus::Unsigned;
        if (line.contains("signature") && signatureStatusFromName(line["signature"].value("status", ""), status) &&
            signatureFailed(status)) {
            anyFailed = true;
        }
        return jsonText(line) + "\n";
    });
    if (anyFailed) return kExitFailure;
    // As with recognize: files that cannot be loaded fail the run only when nothing loaded.
    return report.records.empty() && !report.failures.empty() ? kExitFailure : kExitSuccess;
}

int runCompose(const ComposeCommand& command) {
    fs::path target = toPath(command.output);
    if (auto place = checkOutputPlace(target); !place) {
        printError(place.error());
        return kExitFailure;
    }
    auto app = makeApp(1);
    auto records = load(*app, command.paths);
    if (!records) {
        printError(records.error());
        return kExitFailure;
    }

    GeneratePdfRequest request;
    for (const auto& record : *records) request.FileIDs.push_back(record.id);
    request.options = command.options;
    if (command.summary || command.options.ByKind) {
        // Each file is read as the program's queue reads it; one that is not
        // recognised is an empty row and, laid out by kind, goes with the rest.
        std::vector<compose::SummaryRow> rows;
        for (const auto& record : *records) {
            OperationResult meta = app->call("ParseInvoiceMeta", Json::array({record.id}));
            // A record without a number is no invoice read: its zero amount is no amount.
            bool read = meta.ok && meta.value.is_object() && meta.value.value("invoiceNumber", Json()).is_string() &&
                        !meta.value["invoiceNumber"].get<std::string>().empty();
            rows.push_back(read ? compose::summaryRowFromJson(meta.value) : compose::SummaryRow{});
            request.FileGroups.push_back(kindGroupOf(read ? recordKind(meta.value) : InvoiceKind::Other,
                                                     record.mimeType.rfind("image/", 0) == 0));
        }
        if (command.summary) {
            // Listed in print order, grouped when laid out by kind.
            request.SummarySheet = true;
            for (std::size_t i : printOrder(request).order) request.SummaryRows.push_back(rows[i]);
        }
    }
    FileLookup lookup = [&app](const std::string& id) { return app->files().get(id); };
    LocalClock localNow = [] { return platform::localTime(std::time(nullptr)); };
    auto composeAt = [&](const GeneratePdfRequest& what, const std::string& path) -> Status {
        auto name = app->workers()->composeToFile(what, lookup, localNow, path, "保存PDF失败");
        if (!name) return Error{name.error()};
        return {};
    };
    auto composed = composeInto(target, [&](const std::string& path) { return composeAt(request, path); });
    if (!composed) {
        printError(culpritOf(*records, composed.error(), [&](const InvoiceFileData& record, const std::string& path) {
            GeneratePdfRequest alone = request;
            alone.FileIDs = {record.id};
            if (request.options.ByKind) alone.FileGroups = {request.FileGroups[&record - records->data()]};
            return composeAt(alone, path);
        }, target));
        return kExitFailure;
    }
    std::error_code ec;
    fs::path shown = fs::absolute(target, ec);
    std::printf("%s\n", fromPath(ec ? target : shown).c_str());
    return kExitSuccess;
}

int runExport(const ExportCommand& command) {
    fs::path folder = toPath(command.output);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        printError("无法创建导出文件夹: " + command.output);
        return kExitFailure;
    }
    auto app = makeApp(1);
    auto records = load(*app, command.paths);
    if (!records) {
        printError(records.error());
        return kExitFailure;
    }
    std::vector<compose::ExportFields> fields;
    std::vector<std::string> extensions;
    for (std::size_t i = 0; i < records->size(); ++i) {
        const InvoiceFileData& record = (*records)[i];
        OperationResult meta = app->call("ParseInvoiceMeta", Json::array({record.id}));
        const Json& v = meta.value;
        bool read = meta.ok && v.is_object() && v.value("invoiceNumber", Json()).is_string() &&
                    !v["invoiceNumber"].get<std::string>().empty();
        compose::ExportFields f = compose::exportFieldsOf(i + 1, read ? v : Json::object());
        f.original = fromPath(toPath(record.filePath).stem());
        fields.push_back(std::move(f));
        extensions.push_back(fromPath(toPath(record.filePath).extension()));
    }
    auto names = compose::exportNames(command.nameTemplate, fields, extensions, [&](const std::string& name) {
        std::error_code err;
        return fs::exists(folder / toPath(name), err);
    });
    for (std::size_t i = 0; i < records->size(); ++i) {
        fs::path target = folder / toPath(names[i]);
        std::error_code err;
        // copy_options::none refuses a target that exists: nothing is overwritten.
        if (!fs::copy_file(toPath((*records)[i].filePath), target, fs::copy_options::none, err)) {
            printError((*records)[i].name + ": 复制文件失败: " + err.message());
            return kExitFailure;
        }
        std::printf("%s\n", fromPath(target).c_str());
    }
    return kExitSuccess;
}

namespace {

// Ledger entries (the local or the team one's, newest first as listed), one
// JSON line each, oldest first.
template <typename Entries>
void printOldestFirst(const Entries& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::string line = jsonText(toJson(*it)) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
}

// The team ledger's entries, oldest first, one JSON line each.
int runTeamHistory(const HistoryCommand& command) {
    auto settings = teamLedgerSettingsFromEnvironment();
    if (!settings) {
        printError(std::string("未设置共享记录：请用环境变量 ") + kTeamLedgerVariable +
                   " 指定服务器，例如 postgresql://user@host:5432/invoices?sslmode=verify-full");
        return kExitFailure;
    }
    auto team = TeamLedger::connect(*settings);
    if (!team) {
        printError(team.error());
        return kExitFailure;
    }
    auto entries = (*team)->list({command.number, command.since, 0});
    if (!entries) {
        printError(entries.error());
        return kExitFailure;
    }
    printOldestFirst(*entries);
    return kExitSuccess;
}

}  // namespace

int runHistory(const HistoryCommand& command) {
    if (command.team) return runTeamHistory(command);
    App app(std::make_shared<FileCache>());
    std::string path = ledgerPath(app);
    std::error_code ec;
    if (!fs::exists(toPath(path), ec)) return kExitSuccess;  // nothing printed yet
    auto ledger = PrintLedger::openReadOnly(path);
    if (!ledger) {
        printError(ledger.error());
        return kExitFailure;
    }
    auto entries = (*ledger)->list({command.number, command.since, 0});
    if (!entries) {
        printError(entries.error());
        return kExitFailure;
    }
    printOldestFirst(*entries);
    return kExitSuccess;
}

}  // namespace xh::cli
