#pragma once
// Print composition: an ordered list of cached invoice files becomes one PDF
// of A4 sheets. This is the only header the rest of the program needs.
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/cached_file.h"
#include "compose/kind_layout.h"
#include "compose/layout.h"
#include "compose/summary_sheet.h"

namespace xh {

// How invoice pages go onto sheets.
struct ComposeOptions {
    // Sent as "layoutMode": "dual", "quad", "six", "eight", anything else
    // single; "by-kind" sets ByKind.
    LayoutMode Layout = LayoutMode::Single;
    // Dashed cutting guides between the cells; none on a one-invoice sheet.
    bool ShowDivider = false;
    // Shrinks every invoice's content about its centre, page size kept.
    // Used only when strictly between 0 and 1.
    double ContentScale = 0;
    // 按种类分组: the files are laid out group by group (kind_layout.h), each
    // group from a new sheet with its layout in KindLayouts; Layout is unused.
    bool ByKind = false;
    KindLayouts Kinds;
};

// A print request from the page.
struct GeneratePdfRequest {
    // Ids of the file cache in print order; a repeated id is printed again.
    std::vector<std::string> FileIDs;
    ComposeOptions options;
    // Each file's group, parallel to FileIDs; a file past its end is Other.
    // Read only with options.ByKind.
    std::vector<KindGroup> FileGroups;
    // A reimbursement summary (报销汇总表) on whole A4 sheets before the
    // invoice sheets, one row per invoice in print order.
    bool SummarySheet = false;
    std::vector<compose::SummaryRow> SummaryRows;
    // 按费用类别汇总: the summary's rows grouped by category with subtotals.
    bool SummaryByCategory = false;
};

// The positions of FileIDs in the order their pages are printed: as they are,
// or grouped by kind with options.ByKind.
GroupedOrder printOrder(const GeneratePdfRequest& request);

struct ComposedPdf {
    std::string bytes;
    // "岫禾发票打印助手-合并下载-<yyyy-mm-dd_hhmmss>.pdf"
    std::string suggestedName;
};

// The local date and time, read when the sheets are laid out.
using LocalClock = std::function<std::tm()>;

// Composes the request's files. Reads nothing but the lookup and writes
// nothing; a failure gives the Chinese message the page shows, for example
// "文件列表不能为空", "文件缓存不存在: <id>", "转换图片失败 <name>: <cause>",
// "读取PDF失败: <cause>" or "处理发票注释失败: <cause>". Freed memory goes
// back to the operating system afterwards, whatever the outcome.
Result<ComposedPdf> generatePdfBytes(const GeneratePdfRequest& request, const FileLookup& lookup,
                                     const LocalClock& localNow);

// generatePdfBytes, then the PDF written into the file at `path` (created or
// truncated); gives the suggested name. A failed write gives
// "<writeFailure>: <cause>" and may leave part of the file, which the caller
// removes. The program's outputs use this in a worker process, so the PDF
// goes from the worker to the disk without passing through the program.
Result<std::string> composePdfFile(const GeneratePdfRequest& request, const FileLookup& lookup,
                                   const LocalClock& localNow, const std::string& path,
                                   const std::string& writeFailure);

// "岫禾发票打印助手-合并下载-2026-01-03_090507.pdf" for 3 January 2026, 09:05:07.
std::string composedFileName(const std::tm& when);

}  // namespace xh
