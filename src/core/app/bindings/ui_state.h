#pragma once
#include <string>

#include "base/result.h"
#include "compose/kind_layout.h"

namespace xh {

// The remembered UI facts: whether the drag-order guide was completed and
// whether the outputs carry the reimbursement summary (附报销汇总表, off
// until chosen) and the layouts of 按种类分组's groups. Stored as "ui_state.json" in the configuration directory.
Result<std::string> uiStatePath(const std::string& configDir);
// Every failure reads as false.
bool loadUIState(const std::string& configDir);
// Always rewrites the whole record; a summary choice that is on stays on.
Status saveUIState(const std::string& configDir, bool queueDragGuideDone);

// The summary choice; every failure reads as off.
bool loadSummarySheetChoice(const std::string& configDir);
// Rewrites the whole record with the choice, keeping a completed guide.
Status saveSummarySheetChoice(const std::string& configDir, bool on);

// The layout of each group when laid out by kind ("kindLayouts"); a group
// stored without a valid layout, and every failure, gives its default.
KindLayouts loadKindLayouts(const std::string& configDir);
// Rewrites the whole record with the layouts, keeping the other choices.
Status saveKindLayouts(const std::string& configDir, const KindLayouts& layouts);

}  // namespace xh
