#include "cli/cli.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace xh::cli {
namespace {

constexpr int kMaxJobs = 64;

const char kToolUsage[] =
    "用法 / Usage:\n"
    "  xh-invoice-cli recognize [--jobs N] PATH...\n"
    "  xh-invoice-cli verify [--jobs N] PATH...\n"
    "  xh-invoice-cli compose PATH... -o OUT.pdf [--layout MODE] [--kind-layout KIND=MODE]... [--no-divider] [--scale S] [--summary]\n"
    "  xh-invoice-cli history [--team] [--number N] [--since YYYY-MM-DD]\n"
    "  xh-invoice-cli export [--template T] -o DIR PATH...\n"
    "  xh-invoice-cli <command> --help\n"
    "\n"
    "命令 / Commands:\n"
    "  recognize   识别每张发票的二维码，每条记录输出一行 JSON\n"
    "              read each invoice's QR code, one JSON line per record\n"
    "  verify      校验每个文件的电子签名，每个文件输出一行 JSON\n"
    "              check each file's digital signatures, one JSON line per file\n"
    "  compose     把发票排到 A4 纸上，保存为一个 PDF\n"
    "              lay the invoices out on A4 sheets and save one PDF\n"
    "  history     列出程序的打印记录（打印和下载过的发票），每条一行 JSON\n"
    "              list the program's print ledger (invoices printed or saved), one JSON line each\n"
    "  export      把发票文件按模板命名复制到文件夹\n"
    "              copy the invoice files into a folder, each named by a template\n"
    "\n"
    "PATH 是发票文件（.pdf .png .jpg .jpeg .ofd）、文件夹（只读其中一层）或 ZIP 压缩包\n"
    "（读其中的发票文件和第一层文件夹，名称为“压缩包名 › 文件名”）。\n"
    "PATH is an invoice file (.pdf .png .jpg .jpeg .ofd), a folder (its files only, no subfolders)\n"
    "or a ZIP archive (its invoice files and those one folder deep, named \"<archive> › <entry>\").\n"
    "\n"
    "退出状态 / Exit status: 0 成功 success, 1 处理失败 failure, 2 用法错误 usage error\n";

const char kRecognizeUsage[] =
    "用法 / Usage: xh-invoice-cli recognize [--jobs N] PATH...\n"
    "\n"
    "按程序的方式载入文件和文件夹，识别每条记录的发票二维码，按载入顺序每条记录输出一行 JSON：\n"
    "名称 \"name\"，然后是识别结果的字段；识别失败的记录带 \"error\"。\n"
    "无法载入的文件（包括文件夹中跳过的文件）在其位置单独输出一行：\"name\" 和 \"error\"。\n"
    "Loads the files and folders as the program does and reads each record's invoice QR code;\n"
    "prints one JSON line per record, in load order: \"name\", then the fields of the result,\n"
    "with \"error\" only where recognition failed. A file that cannot be loaded (or is skipped\n"
    "inside a folder) is a line of its own in its place: \"name\" and \"error\".\n"
    "PDF 和 OFD 的记录带 \"signature\"（电子签名的结论，见 verify --help），多个签名时另有\n"
    "\"signatures\"；二维码与页面文字不一致的字段列在 \"mismatches\" 中（记录保留二维码的值）。\n"
    "PDF and OFD records carry \"signature\" (what the digital signatures prove, see verify --help)\n"
    "and, with more than one, \"signatures\"; fields the QR code and the page text state differently\n"
    "are listed in \"mismatches\" (the record keeps the QR code's value).\n"
    "程序的打印记录中已有的发票带 \"printedBefore\"：上次打印或下载的日期（只读记录，从不写入）。\n"
    "An invoice the program's print ledger holds gets \"printedBefore\": the day it was last\n"
    "printed or saved (the ledger is only read, never written).\n"
    "压缩包中同一张发票的其他格式记在 \"otherFormats\"（如 [\"OFD\",\"XML\"]）。\n"
    "An archive's invoice kept in other formats too lists them in \"otherFormats\" ([\"OFD\",\"XML\"]).\n"
    "设置了环境变量 XH_TEAM_LEDGER（postgresql://用户@主机:端口/数据库?sslmode=...）时，在其他工位打印过的发票\n"
    "带 \"printedElsewhere\"：[{\"desk\", \"user\", \"time\"}]。密码取自 PGPASSWORD 或 ~/.pgpass。\n"
    "With XH_TEAM_LEDGER set, an invoice recorded at another desk of the shared team ledger gets\n"
    "\"printedElsewhere\"; the password comes from PGPASSWORD or ~/.pgpass.\n"
    "\n"
    "选项 / Options:\n"
    "  --jobs N     同时识别的数量 (1-64，默认 4) / recognitions at once (1-64, default 4)\n"
    "  -h, --help   显示本帮助 / show this help\n"
    "\n"
    "退出状态 / Exit status: 0 至少载入一个文件，或没有文件失败，无论识别结果 /\n"
    "  something loaded or nothing failed, whatever the recognitions said;\n"
    "  1 所有文件都载入失败 / every file failed to load; 2 用法错误 / usage error\n";

const char kVerifyUsage[] =
    "用法 / Usage: xh-invoice-cli verify [--jobs N] PATH...\n"
    "\n"
    "按程序的方式载入文件和文件夹，校验每个文件的电子签名，按载入顺序每个文件输出一行 JSON：\n"
    "{\"path\", \"signature\": {\"status\", \"signer\", \"signedAt\", \"algorithm\", \"covers\", \"reason\", \"format\"},\n"
    " \"signatures\": [...]（多个签名时，每个一项）}。\"signature\" 是最差的那个签名的结论。\n"
    "Loads the files and folders as the program does and checks each file's digital signatures;\n"
    "prints one JSON line per file, in load order. \"signature\" is the worst signature's verdict,\n"
    "\"signatures\" lists each one when there are several.\n"
    "\n"
    "status:\n"
    "  valid        签名有效：自签名以来文件未被改动（证书未向税务机关核验，不判断证书链）\n"
    "               unchanged since it was signed (the certificate chain is not judged)\n"
    "  modified     签名后被修改：签名覆盖的内容已改变 / what the signature covers has changed\n"
    "  invalid      签名无效：签名值不能通过验证 / the signature value does not verify\n"
    "  unsigned     无签名（图片总是无签名）/ no signature (images never have one)\n"
    "  unsupported  无法校验：算法或格式不支持 / an algorithm or format this program cannot check\n"
    "无法载入的文件（包括文件夹中跳过的文件）在其位置单独输出一行：\"name\" 和 \"error\"；\n"
    "载入后未能校验的文件输出 \"path\" 和 \"error\"。\n"
    "A file that cannot be loaded (or is skipped inside a folder) is a line of its own in its place:\n"
    "\"name\" and \"error\"; a loaded file whose check could not run: \"path\" and \"error\".\n"
    "\n"
    "选项 / Options:\n"
    "  --jobs N     同时校验的数量 (1-64，默认 4) / files checked at once (1-64, default 4)\n"
    "  -h, --help   显示本帮助 / show this help\n"
    "\n"
    "退出状态 / Exit status: 0 每个文件都是 valid、unsigned 或 unsupported（无法载入或未能校验的\n"
    "  文件不影响，与 recognize 相同）/ every file is valid, unsigned or unsupported (files that\n"
    "  cannot be loaded or checked do not count, as with recognize);\n"
    "  1 有文件为 modified 或 invalid，或所有文件都载入失败 / some file is modified or invalid, or\n"
    "  every file failed to load; 2 用法错误 / usage error\n";

const char kComposeUsage[] =
    "用法 / Usage: xh-invoice-cli compose PATH... -o OUT.pdf [--layout MODE] [--kind-layout KIND=MODE]... [--no-divider] [--scale S] [--summary]\n"
    "\n"
    "按程序的方式载入文件和文件夹，按载入顺序把每条记录排到 A4 纸上，写入 OUT.pdf。\n"
    "失败时不写任何文件，已有的 OUT.pdf 保持不变；排版失败时指出是哪个文件。\n"
    "Loads the files and folders as the program does, lays every record out on A4 sheets in\n"
    "load order and writes OUT.pdf. On failure nothing is written and an existing OUT.pdf stays;\n"
    "a failed composition names the file that made it fail.\n"
    "compose 不写入打印记录：它不是程序在打印，这些发票不会因此标为\"已打印\"。\n"
    "compose does not record anything in the print ledger: it is not the program printing, so\n"
    "these invoices are not marked as printed.\n"
    "\n"
    "选项 / Options:\n"
    "  -o, --output OUT.pdf   输出文件（必需）/ the PDF to write (required)\n"
    "  --layout MODE          dual 每张两份（默认）, single 每张一份, quad 每张四份, six 每张六份,\n"
    "                         eight 每张八份, by-kind 按种类分组（发票、火车票、机票、图片、其他，各自另起一页）\n"
    "                         dual two per sheet (default), single one, quad four, six, eight; by-kind: invoices,\n"
    "                         railway tickets, air itineraries, photos and the rest, each from a new sheet\n"
    "  --kind-layout KIND=MODE  按种类分组时某一种的排版，可重复；KIND 为 invoices（默认 dual）、railway\n"
    "                         （quad）、air（quad）、photos（single）、other（single）\n"
    "                         / a group's layout with by-kind, repeatable; defaults as listed\n"
    "  --no-divider           不画分割线 / no dashed divider lines\n"
    "  --summary              在发票前附报销汇总表（按输出顺序列出各张发票及合计）\n"
    "                         / a reimbursement summary sheet before the invoices\n"
    "  --scale S              内容缩放，0 到 1 之间有效（默认 1）/ content scale, used when 0 < S < 1 (default 1)\n"
    "  -h, --help             显示本帮助 / show this help\n"
    "\n"
    "退出状态 / Exit status: 0 已写入 / written; 1 载入、排版或写入失败 / load, composition or\n"
    "  writing failed; 2 用法错误 / usage error\n";

const char kHistoryUsage[] =
    "用法 / Usage: xh-invoice-cli history [--team] [--number N] [--since YYYY-MM-DD]\n"
    "\n"
    "按时间顺序列出程序的打印记录（每次打印或下载PDF时记下的每张发票），每条一行 JSON。\n"
    "只读取记录，从不修改；还没有记录时不输出任何内容。\n"
    "Lists the program's print ledger (each invoice of every print or PDF download), oldest\n"
    "first, one JSON line each. The ledger is only read; without one nothing is printed.\n"
    "\n"
    "选项 / Options:\n"
    "  --team                  列出共享记录（XH_TEAM_LEDGER 指定的服务器），每条带工位 \"desk\" 和用户 \"user\"\n"
    "                          / the shared team ledger of XH_TEAM_LEDGER, each line with \"desk\" and \"user\"\n"
    "  --number N              发票号码包含 N 的记录 / entries whose invoice number contains N\n"
    "  --since YYYY-MM-DD      该日及以后的记录 / entries recorded on or after that day\n"
    "  -h, --help              显示本帮助 / show this help\n"
    "\n"
    "退出状态 / Exit status: 0 成功 / success; 1 记录无法读取 / the ledger cannot be read;\n"
    "  2 用法错误 / usage error\n";

UsageError usageError(const std::string& message, const std::string& command) {
    std::string help = command.empty() ? "xh-invoice-cli --help" : "xh-invoice-cli " + command + " --help";
    return UsageError{message + "\n运行 \"" + help + "\" 查看用法。 / Run \"" + help + "\" for usage.\n"};
}

// One option of a command. `apply` takes the value (empty for a flag) and
// gives an error message when the value is not acceptable.
struct Option {
    std::vector<std::string_view> names;
    bool takesValue = false;
    std::function<std::optional<std::string>(const std::string& value)> apply;
};

// Options anywhere after the command, "--opt value" or "--opt=value";
// everything else, and everything after "--", is a path.
std::optional<Parsed> parseArguments(const std::string& command, const std::vector<std::string>& args,
                                     const std::vector<Option>& options, const char* help,
                                     std::vector<std::string>& paths, bool takesPaths = true) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            paths.insert(paths.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            paths.push_back(arg);
            continue;
        }
        if (arg == "-h" || arg == "--help") return ShowHelp{help};
        auto equals = arg.find('=');
        std::string name = arg.substr(0, arg.rfind("--", 0) == 0 ? equals : std::string::npos);
        const Option* option = nullptr;
        for (const auto& candidate : options) {
            for (auto n : candidate.names) {
                if (n == name) option = &candidate;
            }
        }
        if (!option) return usageError("未知选项: " + arg, command);
        std::string value;
        if (name.size() < arg.size()) {
            if (!option->takesValue) return usageError("选项 " + name + " 不带参数值", command);
            value = arg.substr(name.size() + 1);
        } else if (option->takesValue) {
            if (i + 1 >= args.size()) return usageError("选项 " + name + " 缺少参数值", command);
            value = args[++i];
        }
        if (auto problem = option->apply(value)) return usageError(*problem, command);
    }
    if (!takesPaths && !paths.empty()) return usageError("多余的参数: " + paths.front(), command);
    if (takesPaths && paths.empty()) return usageError("缺少要处理的文件或文件夹", command);
    return std::nullopt;
}

std::optional<int> parseJobs(const std::string& text) {
    int jobs = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (jobs < 1 || jobs > kMaxJobs) return std::nullopt;
    return jobs;
}

std::optional<double> parseNumber(const std::string& text) {
    double number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

// --jobs N: how many files are read at once.
Option jobsOption(int& jobs) {
    return {{"--jobs"}, true, [&jobs](const std::string& value) -> std::optional<std::string> {
                auto parsed = parseJobs(value);
                if (!parsed) return "--jobs 的值无效: \"" + value + "\"，应为 1 到 " + std::to_string(kMaxJobs) + " 的整数";
                jobs = *parsed;
                return std::nullopt;
            }};
}

Parsed parseRecognize(const std::vector<std::string>& args) {
    RecognizeCommand command;
    std::vector<Option> options = {jobsOption(command.jobs)};
    if (auto early = parseArguments("recognize", args, options, kRecognizeUsage, command.paths)) return *early;
    return command;
}

Parsed parseVerify(const std::vector<std::string>& args) {
    VerifyCommand command;
    std::vector<Option> options = {jobsOption(command.jobs)};
    if (auto early = parseArguments("verify", args, options, kVerifyUsage, command.paths)) return *early;
    return command;
}

Parsed parseCompose(const std::vector<std::string>& args) {
    ComposeCommand command;
    std::vector<Option> options = {
        {{"-o", "--output"}, true, [&](const std::string& value) -> std::optional<std::string> {
             if (value.empty()) return "输出文件名不能为空";
             command.output = value;
             return std::nullopt;
         }},
        {{"--layout"}, true, [&](const std::string& value) -> std::optional<std::string> {
             if (value == "by-kind") {
                 command.options.ByKind = true;
                 return std::nullopt;
             }
             if (!isLayoutModeName(value)) {
                 return "--layout 的值无效: \"" + value + "\"，应为 dual、single、quad、six、eight 或 by-kind";
             }
             command.options.ByKind = false;
             command.options.Layout = parseLayoutMode(value);
             return std::nullopt;
         }},
        {{"--kind-layout"}, true, [&](const std::string& value) -> std::optional<std::string> {
             auto equals = value.find('=');
             auto group = parseKindGroup(value.substr(0, equals));
             std::string layout = equals == std::string::npos ? "" : value.substr(equals + 1);
             if (!group || !isLayoutModeName(layout)) {
                 return "--kind-layout 的值无效: \"" + value +
                        "\"，应为 种类=排版，种类为 invoices、railway、air、photos 或 other，"
                        "排版为 dual、single、quad、six 或 eight";
             }
             command.options.Kinds.set(*group, parseLayoutMode(layout));
             return std::nullopt;
         }},
        {{"--no-divider"}, false, [&](const std::string&) -> std::optional<std::string> {
             command.options.ShowDivider = false;
             return std::nullopt;
         }},
        {{"--summary"}, false, [&](const std::string&) -> std::optional<std::string> {
             command.summary = true;
             return std::nullopt;
         }},
        {{"--scale"}, true, [&](const std::string& value) -> std::optional<std::string> {
             auto scale = parseNumber(value);
             if (!scale) return "--scale 的值无效: \"" + value + "\"，应为数字";
             command.options.ContentScale = *scale;
             return std::nullopt;
         }},
    };
    if (auto early = parseArguments("compose", args, options, kComposeUsage, command.paths)) return *early;
    if (command.output.empty()) return usageError("缺少输出文件：请用 -o OUT.pdf 指定", "compose");
    return command;
}

// A real calendar day written YYYY-MM-DD.
bool isDay(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    int year = std::stoi(text.substr(0, 4));
    int month = std::stoi(text.substr(5, 2));
    int day = std::stoi(text.substr(8, 2));
    if (month < 1 || month > 12 || day < 1) return false;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= (month == 2 && !leap ? 28 : kDays[month - 1]);
}

Parsed parseHistory(const std::vector<std::string>& args) {
    HistoryCommand command;
    std::vector<Option> options = {
        {{"--number"}, true, [&](const std::string& value) -> std::optional<std::string> {
             if (value.empty()) return "--number 的值不能为空";
             command.number = value;
             return std::nullopt;
         }},
        {{"--team"}, false, [&](const std::string&) -> std::optional<std::string> {
             command.team = true;
             return std::nullopt;
         }},
        {{"--since"}, true, [&](const std::string& value) -> std::optional<std::string> {
             if (!isDay(value)) return "--since 的值无效: \"" + value + "\"，应为 YYYY-MM-DD 格式的日期";
             command.since = value;
             return std::nullopt;
         }},
    };
    std::vector<std::string> extra;
    if (auto early = parseArguments("history", args, options, kHistoryUsage, extra, false)) return *early;
    return command;
}

const char* const kExportUsage =
    "用法 / Usage: xh-invoice-cli export [--template T] -o DIR PATH...\n"
    "\n"
    "把发票文件按顺序复制到文件夹，每个文件按模板命名（OFD 复制原文件），不覆盖已有文件。\n"
    "Copies the invoice files in order into DIR, each named by the template; nothing is overwritten.\n"
    "\n"
    "  -o, --output DIR   目标文件夹（必需）/ the folder (required)\n"
    "  --template T       文件名模板，字段 {序号} {日期} {种类} {号码} {销售方} {金额} {价税合计}\n"
    "                     （默认 {日期}_{销售方}_{价税合计}）/ the name template\n"
    "  -h, --help         显示本帮助 / show this help\n";

Parsed parseExport(const std::vector<std::string>& args) {
    ExportCommand command;
    std::vector<Option> options = {
        {{"-o", "--output"}, true, [&](const std::string& value) -> std::optional<std::string> {
             if (value.empty()) return "目标文件夹不能为空";
             command.output = value;
             return std::nullopt;
         }},
        {{"--template"}, true, [&](const std::string& value) -> std::optional<std::string> {
             command.nameTemplate = value;
             return std::nullopt;
         }},
    };
    if (auto early = parseArguments("export", args, options, kExportUsage, command.paths)) return *early;
    if (command.output.empty()) return usageError("缺少目标文件夹：请用 -o DIR 指定", "export");
    return command;
}

}  // namespace

Parsed parseCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError{kToolUsage};
    const std::string& command = args[0];
    if (command == "-h" || command == "--help") return ShowHelp{kToolUsage};
    if (command == "recognize") return parseRecognize(args);
    if (command == "verify") return parseVerify(args);
    if (command == "compose") return parseCompose(args);
    if (command == "history") return parseHistory(args);
    if (command == "export") return parseExport(args);
    if (command.rfind("-", 0) == 0) return usageError("未知选项: " + command, "");
    return usageError("未知命令: " + command, "");
}

int run(int argc, char** argv) {
    platform::useUtf8Console();
    Parsed parsed = parseCommandLine(platform::commandLineArguments(argc, argv));
    if (auto* help = std::get_if<ShowHelp>(&parsed)) {
        std::fputs(help->text.c_str(), stdout);
        return kExitSuccess;
    }
    if (auto* error = std::get_if<UsageError>(&parsed)) {
        std::fputs(error->text.c_str(), stderr);
        return kExitUsage;
    }
    if (auto* recognize = std::get_if<RecognizeCommand>(&parsed)) return runRecognize(*recognize);
    if (auto* verify = std::get_if<VerifyCommand>(&parsed)) return runVerify(*verify);
    if (auto* history = std::get_if<HistoryCommand>(&parsed)) return runHistory(*history);
    if (auto* exported = std::get_if<ExportCommand>(&parsed)) return runExport(*exported);
    return runCompose(std::get<ComposeCommand>(parsed));
}

}  // namespace xh::cli
