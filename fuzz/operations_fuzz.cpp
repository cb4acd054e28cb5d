// The page calls operations by name with a JSON array of arguments, and a
// page that misbehaves (or a script injected into it) can send anything.
// Input: the operation name on the first line, the arguments' JSON text
// after it. The App has no host context, as before start-up ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "app/app.h"
#include "isolation/worker_pool.h"

namespace {

// Operations whose effects leave this process (printers, dialogs, files the
// user keeps, the network, the settings and the print ledger on disk) or that
// read paths named in the arguments; they are not run here.
const std::set<std::string, std::less<>> kOutsideEffects = {
    "PrintPdfFile",    "SaveGeneratedFile", "OpenInvoiceFiles",        "StartAppUpdate",   "CheckAppUpdate",
    "SubmitWish",      "LoadInvoiceFiles",  "MarkQueueDragGuideDone",  "OpenPrintHistory", "LookupPrintHistory",
    "ListPrintHistory", "RemovePrintHistoryEntry", "ClearPrintHistory",
};

xh::App& app() {
    static xh::App* instance = [] {
        auto* created = new xh::App(std::make_shared<xh::FileCache>());
        // A worker that exits at once: calls that need one fail quickly
        // instead of starting this fuzzer as a worker.
        created->setWorkers(std::make_shared<xh::WorkerPool>(xh::WorkerCommand{"/bin/false", {}}));
        return created;
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string name(input.substr(0, newline));
    if (kOutsideEffects.count(name)) return 0;
    const std::string_view argsText = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
    xh::Json args = xh::Json::parse(argsText.begin(), argsText.end(), nullptr, false);
    if (args.is_discarded()) args = xh::Json::array();
    auto result = app().call(name, args);
    if (!result.ok && result.error.empty()) __builtin_trap();  // a failure must say why
    (void)result.value.dump(-1, ' ', false, xh::Json::error_handler_t::replace);
    return 0;
}
