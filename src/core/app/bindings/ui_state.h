#pragma once
#include <string>

#include "base/result.h"

namespace xh {

// The remembered UI facts: whether the drag-order guide was completed and
// whether the outputs carry the reimbursement summary (附报销汇总表, off
// until chosen), and the file-name template of "导出文件". Stored as "ui_state.json" in the configuration directory.
Result<std::string> uiStatePath(const std::string& configDir);
// Every failure reads as false.
bool loadUIState(const std::string& configDir);
// Always rewrites the whole record; a summary choice that is on stays on.
Status saveUIState(const std::string& configDir, bool queueDragGuideDone);

// The summary choice; every failure reads as off.
bool loadSummarySheetChoice(const std::string& configDir);
// Rewrites the whole record with the choice, keeping a completed guide.
Status saveSummarySheetChoice(const std::string& configDir, bool on);

// The file-name template of "导出文件"; the default when none was chosen
// or the stored one is unusable.
std::string loadExportTemplate(const std::string& configDir);
// Rewrites the whole record with the template, keeping the other choices;
// an empty template or the default is stored as no choice.
Status saveExportTemplate(const std::string& configDir, const std::string& tmpl);

}  // namespace xh
