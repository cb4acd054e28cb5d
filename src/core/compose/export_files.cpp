#include "compose/export_files.h"

#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "compose/summary_sheet.h"

namespace fs = std::filesystem;

namespace xh::compose {

ExportFields exportFieldsOf(std::size_t index, const Json& record) {
    ExportFields f;
    f.index = std::to_string(index);
    SummaryRow row = summaryRowFromJson(record);
    f.date = row.date;
    f.kind = row.kind;
    f.category = row.category;
    f.number = row.number;
    f.seller = row.seller;
    // A ticket names no seller worth a file name: its trip says more, else its carrier.
    auto text = [&](const char* key) {
        auto it = record.find(key);
        return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string kind = text("invoiceKind");
    if (kind == "railway" || kind == "air") {
        const std::string from = text("departure"), to = text("arrival");
        if (!from.empty() && !to.empty()) {
            f.seller = from + "-" + to;
        } else if (f.seller.empty() && kind == "railway") {
            f.seller = "中国铁路";
        }
    }
    if (row.amountExclTax) f.amount = amountText(toCents(*row.amountExclTax));
    if (row.totalAmount) f.total = amountText(toCents(*row.totalAmount));
    return f;
}

ExportReport exportFiles(const std::string& folder, const std::string& nameTemplate,
                         const std::vector<ExportSource>& sources) {
    ExportReport report;
    fs::path dir = toPath(folder);
    std::vector<ExportFields> fields;
    std::vector<std::string> extensions;
    for (const auto& source : sources) {
        fields.push_back(source.fields);
        if (fields.back().original.empty()) {
            fields.back().original = fromPath(toPath(source.path.empty() ? source.name : source.path).stem());
        }
        extensions.push_back(fromPath(toPath(source.path).extension()));
    }
    auto names = exportNames(nameTemplate, fields, extensions, [&](const std::string& name) {
        std::error_code ec;
        return fs::exists(dir / toPath(name), ec);
    });
    for (std::size_t i = 0; i < sources.size(); ++i) {
        fs::path target = dir / toPath(names[i]);
        std::error_code ec;
        if (sources[i].path.empty()) {
            report.failed.push_back({sources[i].name, "找不到原文件"});
            continue;
        }
        // copy_options::none refuses a target that appeared since the names
        // were chosen: nothing is overwritten.
        if (fs::copy_file(toPath(sources[i].path), target, fs::copy_options::none, ec)) {
            report.written.push_back(fromPath(target));
            continue;
        }
        if (ec != std::errc::file_exists) {
            std::error_code ignored;
            fs::remove(target, ignored);  // a partial copy of our own
        }
        report.failed.push_back({sources[i].name, "复制文件失败: " + ec.message()});
    }
    return report;
}

}  // namespace xh::compose
