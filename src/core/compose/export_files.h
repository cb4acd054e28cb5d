#pragma once
// "导出文件": the invoices' own files copied into a folder the user chose,
// each under the name its template gives (see export_names.h).
#include <string>
#include <vector>

#include "base/json.h"
#include "compose/export_names.h"

namespace xh::compose {

// The template's fields of one invoice from the fields of its recognition
// record as the page keeps them (the names summaryRowFromJson reads, and a
// ticket's "invoiceKind", "departure" and "arrival": its 销售方 is the trip
// "南京-上海虹桥" when both are known, else the seller, else for a railway
// ticket 中国铁路); a field the record lacks stays empty. `index` is its place
// in the list, from 1.
ExportFields exportFieldsOf(std::size_t index, const Json& record);

struct ExportSource {
    std::string name;  // the file's name in the list, for the failure notice
    std::string path;  // the original file: an OFD as the OFD, never its rendered PDF
    ExportFields fields;
};

struct ExportFailure {
    std::string name;
    std::string error;  // in Chinese
};

struct ExportReport {
    std::vector<std::string> written;  // full paths, in list order
    std::vector<ExportFailure> failed;
};

// Copies every source into `folder` under its template name with the
// source's own extension. A file already there is never replaced: the name
// gets a number instead. A file that cannot be copied is listed with its
// reason and the rest are still copied; nothing half-copied stays behind.
ExportReport exportFiles(const std::string& folder, const std::string& nameTemplate,
                         const std::vector<ExportSource>& sources);

}  // namespace xh::compose
