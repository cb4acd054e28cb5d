#pragma once
// The commands of xh-invoice-cli. Both load the paths exactly as the
// program does (an App with its own file cache, never started: no service
// client, no configuration directory) and parse and compose in the program's
// worker processes, so a file that crashes a library fails only its own part.
// The print ledger in the configuration folder is only ever read: `history`
// lists it, `recognize` looks its invoices up when it exists, and `compose`
// records nothing (it is not the program printing).
#include <string>
#include <vector>

#include "compose/composition.h"

namespace xh::cli {

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the work failed: load, composition, writing
inline constexpr int kExitUsage = 2;    // the command line itself is wrong

struct RecognizeCommand {
    std::vector<std::string> paths;
    int jobs = 4;  // recognitions at once
};

struct VerifyCommand {
    std::vector<std::string> paths;
    int jobs = 4;  // files checked at once
};

struct HistoryCommand {
    std::string number;  // entries whose invoice number contains this; all when empty
    std::string since;   // entries recorded on or after this day (YYYY-MM-DD); all when empty
    bool team = false;   // the shared team ledger (XH_TEAM_LEDGER) instead of this machine's
};

struct ComposeCommand {
    std::vector<std::string> paths;
    std::string output;  // the PDF to write
    ComposeOptions options{
        .Layout = LayoutMode::Dual, .ShowDivider = true, .ContentScale = 1, .ByKind = false, .Kinds = {}};
    // --summary: the reimbursement summary (报销汇总表) before the invoices,
    // its rows from each file's recognition.
    bool summary = false;
};

struct ExportCommand {
    std::vector<std::string> paths;
    std::string output;  // the folder the copies go into (made when missing)
    std::string nameTemplate;  // empty: {日期}_{销售方}_{价税合计}
};

// Copies every loaded file (an OFD as the OFD) in load order into the folder,
// each named by the template from its recognition (compose/export_names.h),
// never over a file already there; prints each copy's path. kExitSuccess, or
// kExitFailure with the message on standard error.
int runExport(const ExportCommand& command);

// One JSON line per loaded record on standard output, in load order, each
// printed as soon as it and every one before it are done. A file that cannot
// be loaded, given directly or skipped inside a folder, is a line of its own
// in its place: {"name": ..., "error": ...}. A recognised invoice that the
// print ledger holds gets "printedBefore": the day it was last printed or
// saved; with XH_TEAM_LEDGER set, one recorded at another desk gets
// "printedElsewhere": [{"desk", "user", "time"}]. kExitFailure only when files
// failed and none loaded; kExitSuccess otherwise.
int runRecognize(const RecognizeCommand& command);

// What each loaded file's digital signatures prove, one JSON line per file in
// load order: {"path", "signature": {"status", "signer", ...}, "signatures":
// [...] (more than one)}; an image is unsigned; a file whose check could not
// run is {"path", "error"}, one that cannot be loaded {"name", "error"} in its
// place. kExitFailure when any file is modified or invalid, or when files
// failed to load and none loaded; kExitSuccess otherwise (unsigned and
// unsupported included).
int runVerify(const VerifyCommand& command);

// Composes every loaded record in load order and writes the PDF, or prints
// the message on standard error and leaves the output file as it was. A
// failed composition names the file that made it fail: "<name>: <message>".
// kExitSuccess or kExitFailure.
int runCompose(const ComposeCommand& command);

// The print ledger's entries, oldest first, one JSON line each (the fields of
// toJson(LedgerEntry); with `team`, the team ledger's, toJson(TeamEntry),
// which name the desk and the user). No ledger yet: nothing, kExitSuccess; a ledger that
// cannot be read: the message on standard error, kExitFailure.
int runHistory(const HistoryCommand& command);

}  // namespace xh::cli
