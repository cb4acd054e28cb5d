// The bound operations of the print ledger: the batch look-up the queue
// runs after recognition, the history dialog's list, removal and clearing,
// and the recording of every print and download.
#include "app/bindings/history_operations.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "app/app.h"
#include "app/bindings/bindings.h"
#include "base/log.h"
#include "platform/platform.h"

namespace xh {
namespace {

// Entries of one invoice the queue shows on hover; older ones stay in the dialog.
constexpr std::size_t kHistoryPerInvoice = 10;
constexpr int kDefaultListLimit = 200;
constexpr int kMaxListLimit = 5000;

std::string textField(const Json& object, const char* key, const char* list) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) throw ArgumentError(std::string(list) + " 的 \"" + key + "\" 无效");
    return it->get<std::string>();
}

Result<std::shared_ptr<PrintLedger>> ledgerOf(App& app) { return app.printLedger(); }

}  // namespace

std::map<std::string, LedgerInvoice> requestedInvoices(const Json& request) {
    std::map<std::string, LedgerInvoice> invoices;
    auto list = request.find("invoices");
    if (list == request.end() || list->is_null()) return invoices;
    const char* what = "打印请求";
    if (!list->is_array()) throw ArgumentError("打印请求的 \"invoices\" 无效");
    for (const auto& item : *list) {
        if (!item.is_object()) throw ArgumentError("打印请求的 \"invoices\" 无效");
        std::string id = textField(item, "fileId", what);
        if (id.empty()) throw ArgumentError("打印请求的 \"invoices\" 缺少 fileId");
        LedgerInvoice invoice;
        InvoiceRecord& record = invoice.record;
        record.InvoiceType = textField(item, "invoiceType", what);
        record.InvoiceCode = textField(item, "invoiceCode", what);
        record.InvoiceNumber = textField(item, "invoiceNumber", what);
        record.InvoiceDate = textField(item, "invoiceDate", what);
        record.InvoiceCheckCode = textField(item, "invoiceCheckCode", what);
        invoice.fileName = textField(item, "name", what);
        auto amount = item.find("invoiceAmount");
        if (amount != item.end() && !amount->is_null()) {
            if (!amount->is_number()) throw ArgumentError("打印请求的 \"invoiceAmount\" 无效");
            record.InvoiceAmount = amount->get<double>();
        }
        // The verdict the queue showed, kept with the print ({"status": ...} as in the record).
        if (auto signature = item.find("signature"); signature != item.end() && signature->is_object()) {
            SignatureStatus status;
            if (signatureStatusFromName(signature->value("status", ""), status)) {
                record.Signatures = SignatureReport{};
                if (status != SignatureStatus::Unsigned) record.Signatures->signatures.push_back(SignatureCheck{status});
            }
        }
        invoices[id] = std::move(invoice);
    }
    return invoices;
}

void recordOutput(App& app, const std::vector<std::string>& fileIds,
                  const std::map<std::string, LedgerInvoice>& invoices, LedgerAction action,
                  const std::string& outputPath) {
    std::vector<LedgerInvoice> batch;
    std::set<std::string> seen;
    for (const auto& id : fileIds) {
        auto it = invoices.find(id);
        if (it == invoices.end() || !seen.insert(id).second) continue;
        LedgerInvoice invoice = it->second;
        // The name the file was loaded under, where the cache still has it.
        if (auto cached = app.files().get(id)) invoice.fileName = cached->name;
        batch.push_back(std::move(invoice));
    }
    if (batch.empty()) return;
    auto ledger = ledgerOf(app);
    if (!ledger) return;  // logged where it was opened
    auto recorded = (*ledger)->record(batch, action, ledgerTime(platform::localTime(std::time(nullptr))), outputPath);
    if (!recorded) log::error(recorded.error());
}

void registerHistoryOperations(OperationTable& table) {
    // Opens the ledger (the page asks once at start): its path, and the
    // notice when a damaged file was moved aside.
    table.add("OpenPrintHistory", [](App& app, const Json&) {
        auto ledger = ledgerOf(app);
        if (!ledger) return OperationResult::failure(ledger.error());
        Json answer = {{"path", (*ledger)->path()}};
        if (std::string notice = app.takeLedgerNotice(); !notice.empty()) answer["notice"] = notice;
        return OperationResult::success(answer);
    });

    // [{invoiceType, invoiceCode, invoiceNumber}, ...] -> one answer per
    // item, in order: null when never printed, else {"lastPrinted": the day
    // of the latest entry, "history": the latest entries, newest first}.
    table.add("LookupPrintHistory", [](App& app, const Json& args) {
        if (args.empty() || !args[0].is_array()) throw ArgumentError("第 1 个参数应为发票列表");
        std::vector<std::string> keys;
        for (const auto& item : args[0]) {
            if (!item.is_object()) throw ArgumentError("第 1 个参数应为发票列表");
            const char* what = "发票";
            // Not the type: the same invoice may be read with two types.
            keys.push_back(ledgerKey(textField(item, "invoiceCode", what), textField(item, "invoiceNumber", what)));
        }
        auto ledger = ledgerOf(app);
        if (!ledger) return OperationResult::failure(ledger.error());
        auto found = (*ledger)->lookup(keys);
        if (!found) return OperationResult::failure(found.error());
        Json answers = Json::array();
        for (const auto& key : keys) {
            auto it = found->find(key);
            if (it == found->end()) {
                answers.push_back(nullptr);
                continue;
            }
            Json history = Json::array();
            for (std::size_t i = 0; i < it->second.size() && i < kHistoryPerInvoice; ++i) {
                history.push_back(toJson(it->second[i]));
            }
            answers.push_back({{"lastPrinted", it->second.front().recordedAt.substr(0, 10)},
                               {"count", it->second.size()},
                               {"history", std::move(history)}});
        }
        return OperationResult::success(answers);
    });

    // {"number": text searched within invoice numbers, "limit": N} -> the
    // latest entries, newest first.
    table.add("ListPrintHistory", [](App& app, const Json& args) {
        LedgerQuery query;
        query.limit = kDefaultListLimit;
        if (!args.empty() && !args[0].is_null()) {
            const Json& filter = objectArg(args, 0);
            query.number = textField(filter, "number", "查询条件");
            if (auto limit = filter.find("limit"); limit != filter.end() && !limit->is_null()) {
                if (!limit->is_number_integer()) throw ArgumentError("查询条件的 \"limit\" 无效");
                query.limit = static_cast<int>(std::clamp<std::int64_t>(limit->get<std::int64_t>(), 1, kMaxListLimit));
            }
        }
        auto ledger = ledgerOf(app);
        if (!ledger) return OperationResult::failure(ledger.error());
        auto entries = (*ledger)->list(query);
        if (!entries) return OperationResult::failure(entries.error());
        Json list = Json::array();
        for (const auto& entry : *entries) list.push_back(toJson(entry));
        return OperationResult::success(list);
    });

    table.add("RemovePrintHistoryEntry", [](App& app, const Json& args) {
        if (args.empty() || !args[0].is_number_integer()) throw ArgumentError("第 1 个参数应为记录编号");
        auto ledger = ledgerOf(app);
        if (!ledger) return OperationResult::failure(ledger.error());
        auto removed = (*ledger)->remove(args[0].get<std::int64_t>());
        if (!removed) return OperationResult::failure(removed.error());
        return OperationResult::success(*removed);
    });

    table.add("ClearPrintHistory", [](App& app, const Json&) {
        auto ledger = ledgerOf(app);
        if (!ledger) return OperationResult::failure(ledger.error());
        if (auto cleared = (*ledger)->clear(); !cleared) return OperationResult::failure(cleared.error());
        return OperationResult::success();
    });
}

}  // namespace xh
