#pragma once
#include <string>

#include "base/result.h"
#include "compose/kind_layout.h"

namespace xh {

// The remembered UI facts: whether the drag-order guide was completed and
// whether the outputs carry the reimbursement summary (附报销汇总表, off
// until chosen) grouped by expense category or not, the layouts of 按种类分组's groups and the file-name template
// of "导出文件". Stored as "ui_state.json" in the configuration directory;
// each save changes its one choice and keeps the others as stored.
Result<std::string> uiStatePath(const std::string& configDir);
// Every failure reads as false.
bool loadUIState(const std::string& configDir);
// Keeps the other choices.
Status saveUIState(const std::string& configDir, bool queueDragGuideDone);

// The summary choice; every failure reads as off.
bool loadSummarySheetChoice(const std::string& configDir);
// Keeps the other choices.
Status saveSummarySheetChoice(const std::string& configDir, bool on);
// 按费用类别汇总 ("summaryByCategory"); every failure reads as off.
bool loadSummaryByCategoryChoice(const std::string& configDir);
// Keeps the other choices.
Status saveSummaryByCategoryChoice(const std::string& configDir, bool on);

// The layout of each group when laid out by kind ("kindLayouts"); a group
// stored without a valid layout, and every failure, gives its default.
KindLayouts loadKindLayouts(const std::string& configDir);
// Keeps the other choices.
Status saveKindLayouts(const std::string& configDir, const KindLayouts& layouts);

// The file-name template of "导出文件"; the default when none was chosen
// or the stored one is unusable.
std::string loadExportTemplate(const std::string& configDir);
// Keeps the other choices;
// an empty template or the default is stored as no choice.
Status saveExportTemplate(const std::string& configDir, const std::string& tmpl);

}  // namespace xh
